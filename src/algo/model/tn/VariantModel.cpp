// VariantModel.cpp: the interface's defaults (a model ignores the feed it
// does not serve).
#include "algo/model/tn/VariantModel.h"

namespace model {

VariantModel::Result::~Result() = default;
VariantModel::~VariantModel() = default;

void VariantModel::addEvent(int, const VCFCache::Event&) {}
void VariantModel::apply(const VCFCache::Event&, VCFRecord&) {}
void VariantModel::reset() {}
std::unique_ptr<VariantModel::Result> VariantModel::getResult() { return nullptr; }
void VariantModel::mergeResult(const Shard&, const Result*) {}
std::string VariantModel::summary() const { return std::string(); }

}  // namespace model
