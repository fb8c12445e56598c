// RawData.h: the combiners of raw gVCF annotation values: each adds up, or
// collects, one key's raw text over the input records of a merged site and
// formats the combined text.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"

// An allele map has one entry per allele of the combined record (REF first):
// the position of that allele in the input record's own allele list, or -1
// when the input record lacks it. All calls on one combiner pass maps of one
// length. A combiner is used by one thread at a time.
class Annotator::RawData {
 public:
  explicit RawData(std::string key) : key_(std::move(key)) {}
  virtual ~RawData();
  RawData(const RawData&) = delete;
  RawData& operator=(const RawData&) = delete;

  // Forgets everything accumulated.
  virtual void reset() = 0;
  // Adds one record's raw text (`len` bytes, no terminator needed); false when
  // the text is rejected. An allele-specific text rejected part-way keeps
  // what it added for earlier alleles.
  virtual bool accumulate(const std::vector<std::int32_t>& alleleMap, const char* text,
                          std::size_t len) = 0;
  // The key and the combined value; false, outputs untouched, when nothing
  // was accumulated.
  virtual bool format(std::string& key, std::string& value) const = 0;

  const std::string& key() const { return key_; }

 protected:
  std::string key_;
};

// The sum of plain numbers; written as an integer while every text seen was
// digits only, else with three decimals.
class SumRawData : public Annotator::RawData {
 public:
  explicit SumRawData(std::string key) : RawData(std::move(key)) {}
  void reset() override;
  bool accumulate(const std::vector<std::int32_t>& alleleMap, const char* text,
                  std::size_t len) override;
  bool format(std::string& key, std::string& value) const override;

  std::int32_t isInt = -1;  // -1 nothing seen, 1 digits only so far, 0 otherwise
  double total = 0;
};

// The median (the upper one of an even count) of plain numbers.
class MedianRawData : public Annotator::RawData {
 public:
  explicit MedianRawData(std::string key) : RawData(std::move(key)) {}
  void reset() override;
  bool accumulate(const std::vector<std::int32_t>& alleleMap, const char* text,
                  std::size_t len) override;
  bool format(std::string& key, std::string& value) const override;

  std::int32_t isInt = -1;
  std::vector<double> values;
};

// Per-allele sums of `dim` numbers per allele ("12,10|3,4|0,1" for dim 2), T
// std::int64_t or double.
template <class T>
class ASSumRawData : public Annotator::RawData {
 public:
  ASSumRawData(std::string key, std::int32_t dim) : RawData(std::move(key)), dim(dim) {}
  void reset() override { values.clear(); }
  bool accumulate(const std::vector<std::int32_t>& alleleMap, const char* text,
                  std::size_t len) override;
  bool format(std::string& key, std::string& value) const override;

  std::int32_t dim;
  std::vector<T> values;  // allele-major: number k of allele i at i * dim + k
};

// Per-allele histograms given as value,count pairs ("20,4,30,2|25,1").
template <class K, class V>
class ASKVRawData : public Annotator::RawData {
 public:
  explicit ASKVRawData(std::string key) : RawData(std::move(key)) {}
  void reset() override { maps.clear(); }
  bool accumulate(const std::vector<std::int32_t>& alleleMap, const char* text,
                  std::size_t len) override;
  bool format(std::string& key, std::string& value) const override;

  std::vector<std::map<K, V>> maps;  // one per allele
};

// The fallback combiner of a key no builder combines for the joint genotyper.
std::unique_ptr<Annotator::RawData> newMedianRawData(const std::string& key);
