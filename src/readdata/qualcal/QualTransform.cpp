// QualTransform.cpp: read groups mapped to tables, recalibration with an
// optional OQ copy of the old qualities, and restoring qualities from OQ.
#include "readdata/qualcal/QualTransform.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/qualcal/QualCalFilter.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/record/BamRecord.h"

namespace {

BamRecordPtr copyOf(Read& read) {
  BamRecordPtr record(newBamRecord());
  read.toBam(record.get());
  return record;
}

// The read over `record`, its own copy with a field added or changed. A read
// of the cache is made over it in place, so that it keeps what the cache gave
// it: the thread's reference, which "=" bases are read through, and its marks
// (Read::malFormed).
std::unique_ptr<Read> remade(std::unique_ptr<Read> read, const bam1_t* record, bool withIndelQuals) {
  const std::uint8_t status = read->status;
  if (auto* bam = dynamic_cast<BAMRead*>(read.get()))
    bam->assign(record, read->readGroup, withIndelQuals, read->inputIndex);
  else
    read = std::make_unique<BAMRead>(record, read->readGroup, withIndelQuals, read->inputIndex);
  read->status = status;
  return read;
}

}  // namespace

QualTransform::QualTransform(const InputHeaderSet* headerSet) : ReadFilter("QualTransform"), headerSet_(headerSet) {
  entries_.resize(headerSet ? headerSet->readGroups().size() : 0);
}

QualTransform::~QualTransform() = default;

void QualTransform::setTables(const std::vector<QualCalTable*>& tables, const std::vector<std::int32_t>& flags) {
  tables_ = tables;
  tableFlags_ = flags;
  entries_.assign(headerSet_ ? headerSet_->readGroups().size() : 0, {});
  int conflicts = 0, applicable = 0;
  if (headerSet_) {
    for (const ReadGroup& g : headerSet_->readGroups()) {
      QualReadGroupEntry& e = entries_[static_cast<std::size_t>(g.index)];
      e.tableIndex = -1;
      if (!g.id.empty() && g.platform && !tables_.empty()) {
        for (std::size_t t = 0; t < tables_.size(); ++t) {
          if (!tables_[t] || tables_[t]->mapReadGroup(g.id.c_str(), nullptr) < 0) continue;
          if (e.tableIndex >= 0) {
            std::fprintf(stderr, "Error: read group %s is in more than one QualCal tables\n", g.id.c_str());
            ++conflicts;
          }
          e.tableIndex = static_cast<std::int32_t>(t);
        }
      }
      if (e.tableIndex >= 0) {
        e.groupIndex = tables_[static_cast<std::size_t>(e.tableIndex)]->mapReadGroup(g.id.c_str(), g.platform);
        if (e.groupIndex < 0) {
          std::fprintf(stderr,
                       "Warning: read group %s has an unknown platform %s, quality correction will not be applied\n",
                       g.id.c_str(), g.platform);
          e = {};
        } else {
          ++applicable;
        }
      } else {
        e.groupIndex = -1;
      }
    }
  }
  if (conflicts > 0) throw std::invalid_argument(lookupErrorFormat("Conflicting QualCal tables"));
  for (std::int32_t f : tableFlags_)
    if (f & QualCalFilter::kUseOq) {
      useOq_ = true;
      removeBiBd_ = f & QualCalFilter::kRemoveBiBd;
      removeOq_ = f & QualCalFilter::kRemoveOq;
      break;
    }
  bool anyTable = false;
  for (QualCalTable* t : tables_) anyTable = anyTable || t;
  if (anyTable && applicable == 0)
    std::fprintf(stderr, "Warning: none of the QualCal tables is applicable to the input BAM files\n");
}

bool QualTransform::wantsIndelQuals(const ReadGroup* group) const {
  if (!group || group->index < 0 || static_cast<std::size_t>(group->index) >= entries_.size()) return false;
  const QualReadGroupEntry& e = entries_[static_cast<std::size_t>(group->index)];
  if (e.tableIndex < 0) return false;
  return !(tableFlags_[static_cast<std::size_t>(e.tableIndex)] & QualCalFilter::kNoIndel);
}

std::unique_ptr<Read> QualTransform::apply(std::unique_ptr<Read> read) const {
  // A read stored without qualities has none to recalibrate or restore: it
  // keeps them absent, and the callers weigh it at the stated quality. One
  // stored without bases has neither, and gets no BI/BD fields either.
  if (read->qualsAbsent || read->lacksBases()) return read;
  const ReadGroup* g = read->readGroup;
  if (!g || g->index < 0 || static_cast<std::size_t>(g->index) >= entries_.size()) return read;
  const QualReadGroupEntry& e = entries_[static_cast<std::size_t>(g->index)];
  if (e.tableIndex >= 0 && tables_[static_cast<std::size_t>(e.tableIndex)]) return recalibrate(std::move(read), e);
  if (useOq_) return restore(std::move(read));
  return read;
}

std::unique_ptr<Read> QualTransform::recalibrate(std::unique_ptr<Read> read, const QualReadGroupEntry& e) const {
  const std::int32_t f = tableFlags_[static_cast<std::size_t>(e.tableIndex)];
  const QualCalTable& table = *tables_[static_cast<std::size_t>(e.tableIndex)];
  const int len = read->len > 0 ? read->len : 0;
  std::string saved;
  if (f & QualCalFilter::kKeepOq) {
    const std::uint8_t* quals = read->getQuals();
    saved.resize(static_cast<std::size_t>(len));
    for (int i = 0; i < len; ++i) saved[static_cast<std::size_t>(i)] = static_cast<char>(quals[i] + 33);
  }
  // The qualities and the BI/BD texts are rewritten where the record holds
  // them. A BI or BD field too short for the read is not the record's text
  // (the read hands out a shared default), so that event is left alone.
  auto* quals = const_cast<std::uint8_t*>(read->getQuals());
  char* ins = nullptr;
  char* del = nullptr;
  if (!(f & QualCalFilter::kNoIndel)) {
    read->addIndelQuals();
    quals = const_cast<std::uint8_t*>(read->getQuals());
    if (auto* bam = dynamic_cast<BAMRead*>(read.get())) {
      if (bam->insQualOffset) ins = const_cast<char*>(read->getInsQuals());
      if (bam->delQualOffset) del = const_cast<char*>(read->getDelQuals());
    }
  }
  table.recalibrateRead(*read, quals, ins, del, e);
  if (!(f & QualCalFilter::kKeepOq)) return read;

  // An OQ from an earlier recalibration is never overwritten.
  BamRecordPtr record = copyOf(*read);
  if (findAuxTag(record.get(), "OQ")) return read;
  if (appendAuxTag(record.get(), "OQ", 'Z', len + 1, reinterpret_cast<const std::uint8_t*>(saved.c_str())) < 0)
    throw std::runtime_error(std::string("Out of memory adding OQ to read ") + read->name);
  return remade(std::move(read), record.get(), !(f & QualCalFilter::kNoIndel));
}

std::unique_ptr<Read> QualTransform::restore(std::unique_ptr<Read> read) const {
  BamRecordPtr record = copyOf(*read);
  std::uint8_t* oq = findAuxTag(record.get(), "OQ");
  if (!oq) return read;
  // A 'Z' value's size counts its NUL; a text without one ends the record.
  const std::int64_t size = auxValueSize(oq, record->data + record->data_len);
  const std::size_t len = read->len > 0 ? static_cast<std::size_t>(read->len) : 0;
  if (*oq != 'Z' || size < 1 || static_cast<std::size_t>(size - 1) != len) {
    if (!warnedOq_.exchange(true))
      std::fprintf(stderr,
                   "Warning: read %s has an OQ field that does not hold one quality per base; reads like it keep "
                   "their qualities\n",
                   read->name);
    return read;
  }
  std::uint8_t* quals = bamQual(record.get());
  const auto* text = oq + 1;
  for (std::size_t i = 0; i < len; ++i) quals[i] = static_cast<std::uint8_t>(text[i] - 33);
  bool keptIndel = false;
  for (const char* tag : {"BI", "BD"}) {
    std::uint8_t* field = findAuxTag(record.get(), tag);
    if (!field) continue;
    if (removeBiBd_) deleteAuxTag(record.get(), field);
    else keptIndel = true;
  }
  if (removeOq_) deleteAuxTag(record.get(), findAuxTag(record.get(), "OQ"));
  return remade(std::move(read), record.get(), keptIndel);
}
