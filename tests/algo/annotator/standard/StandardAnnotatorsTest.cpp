// StandardAnnotatorsTest.cpp: the standard annotators are registered (they
// survive linking) under every key with its header definition, and the
// raw-data combiner each key gets for joint calling.
#include <gtest/gtest.h>

#include <typeinfo>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"

namespace {

// One expected registration: the test looks the id up in a registry and compares the descriptor
// row and raw-data class it finds with the other fields.
struct Key {
  // 1 selects the INFO registry and 2 the FORMAT registry; the descriptor's own kind must hold the
  // same number.
  int kind;
  const char* id;
  const char* number;
  const char* type;
  // FORMAT rows hold "-" here, which is not compared with anything.
  const char* combiner;  // "sum", "median", "as-sum", "histogram" or "none"
};

// For example, {1, "FS", "1", "Float", "median"} requires an INFO builder for FS, a descriptor
// with Number 1 and Type Float, and raw data that casts to MedianRawData. A key missing from this
// table goes unchecked by the loop below.
const Key kKeys[] = {
    {1, "AN", "1", "Integer", "none"},        {1, "AC", "A", "Integer", "none"},
    {1, "AF", "A", "Float", "none"},          {1, "MLEAC", "A", "Integer", "none"},
    {1, "MLEAF", "A", "Float", "none"},       {1, "DP", "1", "Integer", "sum"},
    {1, "UDP", "1", "Integer", "sum"},        {1, "MQ", "1", "Float", "median"},
    {1, "RAW_MQ", "1", "Float", "sum"},       {1, "QD", "1", "Float", "none"},
    {1, "AS_MQ", "A", "Float", "median"},     {1, "AS_RAW_MQ", "1", "String", "as-sum"},
    {1, "AS_QD", "A", "Float", "none"},       {2, "MIN_DP", "1", "Integer", "-"},
    {1, "CCC", "1", "Integer", "none"},       {1, "NCC", "1", "Integer", "none"},
    {1, "GQ_MEAN", "1", "Float", "none"},     {1, "GQ_STDDEV", "1", "Float", "none"},
    {1, "InbreedingCoeff", "1", "Float", "none"}, {1, "AS_InbreedingCoeff", "A", "Float", "none"},
    {1, "ExcessHet", "1", "Float", "none"},   {1, "MQ0", "1", "Integer", "sum"},
    {1, "BaseQRankSum", "1", "Float", "median"}, {1, "ClippingRankSum", "1", "Float", "median"},
    {1, "MQRankSum", "1", "Float", "median"}, {1, "ReadPosRankSum", "1", "Float", "median"},
    {1, "ReadPosEndDist", "1", "Float", "median"}, {1, "NBQ", "1", "Float", "median"},
    {1, "AS_BaseQRankSum", "A", "Float", "median"}, {1, "AS_MQRankSum", "A", "Float", "median"},
    {1, "AS_ReadPosRankSum", "A", "Float", "median"},
    {1, "AS_RAW_BaseQRankSum", "1", "String", "histogram"},
    {1, "AS_RAW_MQRankSum", "1", "String", "histogram"},
    {1, "AS_RAW_ReadPosRankSum", "1", "String", "histogram"},
    {1, "FS", "1", "Float", "median"},        {1, "SOR", "1", "Float", "median"},
    {1, "AS_FS", "A", "Float", "median"},     {1, "AS_SOR", "A", "Float", "median"},
    {1, "AS_SB_TABLE", "1", "String", "as-sum"}, {2, "SB", "4", "Integer", "-"},
    {2, "SAC", ".", "Integer", "-"},          {1, "RPA", ".", "Integer", "none"},
    {1, "RU", "1", "String", "none"},         {1, "STR", "0", "Flag", "none"},
    {1, "GC", "1", "Float", "none"},          {2, "MBQ", "A", "Integer", "-"},
    {2, "MPOS", "A", "Integer", "-"},         {2, "MFRL", "R", "Integer", "-"},
    {2, "MMQ", "A", "Integer", "-"},         {1, "Entropy", "1", "Float", "sum"},
};

// Names the combiner by its dynamic type, in the words the table uses. A null pointer is a valid
// answer: the key has no raw data to combine.
std::string kindOf(const Annotator::RawData* d) {
  if (d == nullptr) return "none";
  if (dynamic_cast<const SumRawData*>(d)) return "sum";
  if (dynamic_cast<const MedianRawData*>(d)) return "median";
  // Both element types give the same word, so the table does not tell an integer sum from a
  // floating-point one.
  if (dynamic_cast<const ASSumRawData<std::int64_t>*>(d) || dynamic_cast<const ASSumRawData<double>*>(d))
    return "as-sum";
  if (dynamic_cast<const ASKVRawData<std::int64_t, std::int64_t>*>(d)) return "histogram";
  // No table row holds this word, so a combiner of another class fails the comparison.
  return "other";
}

}  // namespace

TEST(StandardAnnotatorsTest, EveryKeyIsRegisteredWithItsDefinition) {
  for (const Key& k : kKeys) {
    SCOPED_TRACE(k.id);
    const AnnotatorRegistry& registry = k.kind == 1 ? annotationInfoRegistry() : annotationFormatRegistry();
    AnnotatorBuilder* b = chooseAnnotatorBuilder(registry, k.id, nullptr);
    // A failed ASSERT leaves the whole test, so the keys after this one are not checked in that
    // run.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->priority(nullptr), 1);
    // The descriptor array ends with a null id. The walk stops there if the key is absent, and the
    // assertion after it reports that before the row's other fields are read.
    const AnnotationDescriptor* row = b->descriptors;
    while (row->id != nullptr && std::string(row->id) != k.id) ++row;
    ASSERT_NE(row->id, nullptr);
    EXPECT_EQ(row->kind, k.kind);
    // These are C strings, so their text has to be compared; EXPECT_EQ would compare the pointers.
    EXPECT_STREQ(row->number, k.number);
    EXPECT_STREQ(row->type, k.type);
    const std::string d = row->description;
    // The description carries its own double quotes, with at least one character between them.
    EXPECT_TRUE(d.size() > 2 && d.front() == '"' && d.back() == '"');
    // Without this guard the FORMAT rows would fail, since kindOf does not return "-".
    if (k.kind == 1) {
      EXPECT_EQ(kindOf(b->newRawData(k.id).get()), k.combiner);
    }
    std::unique_ptr<Annotator> a = b->create(true);
    EXPECT_TRUE(a->gvcfMode);
    // Pointer equality: the annotator must refer to its builder's own descriptor array, not to an
    // equal copy.
    EXPECT_EQ(a->descriptors, b->descriptors);
  }
  // One builder per class: the keys of a class share theirs.
  auto builder = [](const char* key) { return chooseAnnotatorBuilder(annotationInfoRegistry(), key, nullptr); };
  // FS and SB sit in different registries yet must lead to the same builder object.
  EXPECT_EQ(builder("FS"), chooseAnnotatorBuilder(annotationFormatRegistry(), "SB", nullptr));
  EXPECT_EQ(builder("DP"), builder("AS_QD"));
  EXPECT_NE(builder("DP"), builder("MQ0"));
  EXPECT_EQ(annotationInfoRegistry().count("FS"), 1u);
}
