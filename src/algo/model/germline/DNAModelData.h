// DNAModelData.h: one germline call described by the germline model's fixed
// feature set: values read from its VCF line, values derived from them,
// features of the calls around it, and category codes; then laid out as a
// named vector from which model input rows are cut.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/model/germline/Encoder.h"

class VCFHeader;
class VCFRecord;

namespace model {

struct IndelEncoders;
struct SnpEncoders;

// A value type, copied freely. Missing inputs read as the sentinel -999
// (0 for the AD values, NaN for QUAL); divisions follow IEEE rules, so a
// zero divisor leaves an infinity or NaN as the feature's value.
//
// Per window of an engine: extractFeatures on each line into a vector of
// one contig in position order, setDBPresent and computeNeighborFeatures on
// the whole vector, then encode (once) and appendFeatureRow for the records
// the window owns. Encoders are only read; records belong to one thread.
struct DNAModelData {
  template <class T>
  using Encoder = model::Encoder<T>;

  std::int32_t DB_present = 0;  // the input header declares INFO DB
  std::int32_t label = -1;      // training label, not a feature
  std::int32_t isIndel = 0;     // 1 when REF or an ALT is not one base long
  std::string chrom;
  std::int32_t pos = 0;  // 0-based
  double QUAL = 0;       // NaN when missing
  double MQRankSum = -999, FS = -999, MQ = -999, SOR = -999;
  std::int32_t DP = -999;
  double QD = -999, NBQ = -999;
  std::int32_t GQ = -999, formatDP = -999;  // first sample's FORMAT values
  std::int32_t UDP = -999;
  bool DB = false;
  double ReadPosEndDist = -999, Entropy = -999;
  std::string AC;         // INFO AC values joined by ","
  std::string mleafCode;  // "[0.5, 0.5]", "[0.5]" or "[1.0]"
  std::string REF, ALT, RU;  // indels: categories after encode
  std::string refAlt, acMleaf;  // SNPs, set by encode
  std::int32_t AD_0 = 0, AD_1 = 0, AD_2 = 0;
  std::int32_t PL_0 = -999, PL_1 = -999, PL_2 = -999, PL_3 = -999, PL_4 = -999, PL_5 = -999;
  double PL_1_r = 0, PL_2_r = 0, PL_3_r = 0, PL_4_r = 0, PL_5_r = 0;
  double PLdiff = 0, PLdiffOverDP = 0, DPdiffratio = 0, AD_1_r = 0, AD_2_r = 0, AD_diff_DP = 0,
         PL_12_diff_r = 0, PL_12_diff_DP = 0, PL_23_diff_DP = 0, PL_13_diff_DP = 0;
  std::int32_t AD_12_diff = 0;
  double MQ_by_NBQ = 0, MQRS_by_DP = 0, UDP_r = 0, GQ_by_DP = 0, PL_34_diff_r = 0, PL_35_diff_r = 0;
  std::int32_t PL_01_diff = 0, PL_02_diff = 0, UDP_diff = 0;
  // Set by computeNeighborFeatures.
  double mq_prev_diff_r = 0, mq_after_diff_r = 0, pos_dist_mean = 0, mq_diff_mean = 0,
         qual_prev_diff_r = 0, qual_after_diff_r = 0;
  std::int32_t NB_20 = 0, NB_100 = 0, NB_200 = 0, NB_1000 = 0;
  // Window means over 100, 200 and 1000 bases.
  double NB_QUAL_MEAN[3] = {}, NB_MQ_MEAN[3] = {}, NB_NBQ_MEAN[3] = {}, NB_GQ_MEAN[3] = {},
         NB_ReadPosEndDist_MEAN[3] = {}, NB_AD_diff_DP_MEAN[3] = {};
  // Set by encode (indels).
  std::int32_t ruLength = 0;
  double RU_A_r = 0, RU_C_r = 0, RU_G_r = 0, RU_T_r = 0;
  std::int32_t acCode = 0, dbCode = 0, refCode = 0, altCode = 0, acMleafCode = 0, refAltCode = 0,
               ruCode = 0;
  double GC = -999;
  // Filled by collectValues: the feature values in feature order, their
  // names, and each name's position.
  std::map<std::string, std::size_t> nameIndex;
  std::vector<double> values;
  std::vector<std::string> names;

  // Derives the category texts and repeat-unit composition, sets the codes
  // and calls collectValues. Once per record: it rewrites an indel's REF,
  // ALT and RU as categories.
  void encode(const SnpEncoders& snp, const IndelEncoders& indel);
  // encode without collectValues, for callers that take the values through
  // appendValues.
  void encodeCategories(const SnpEncoders& snp, const IndelEncoders& indel);
  // Rebuilds values, names and nameIndex: 71 shared features, then 2 of a
  // SNP or 5 of an indel.
  void collectValues();
  // Appends what collectValues puts in `values`, without the names.
  void appendValues(std::vector<double>& out) const;
  // The names collectValues gives every SNP (indel false) or every indel.
  static const std::vector<std::string>& featureNames(bool indel);

 private:
  // Calls put(name, value) for each feature in collectValues' order.
  template <class Put>
  void forEachValue(Put&& put) const;
};

// Fills every field from isIndel to GC that one line gives (not the
// neighbour features, categories or codes). FORMAT values are those of the
// header's first sample. Values "." and "" count as missing. A value
// without a leading number throws std::invalid_argument ("stod" or
// "stol"); one out of range std::out_of_range.
void extractFeatures(const VCFRecord& record, const VCFHeader& header, DNAModelData& data);

void setDBPresent(std::vector<DNAModelData>& records, std::int32_t flag);

// The features that depend on nearby records: previous and next record (at
// most 1000 bases away), counts within 20, 100, 200 and 1000 bases, and
// window means within 100, 200 and 1000 bases. `records` holds one contig
// in non-decreasing position order; margins around a window take part.
void computeNeighborFeatures(std::vector<DNAModelData>& records);

// The positions in appendValues' order of a model's features, in the model's
// order; all of them when the model names none. Throws std::invalid_argument
// for a name no record offers (a model from another software version).
std::vector<std::size_t> featureColumns(const std::vector<std::string>& features, bool indel);

// Appends the encoded record's values named by `featureNames`, in that
// order, as one row of the row-major `matrix`. An empty list is first
// filled with all the record's names. Throws std::invalid_argument when the
// record does not offer a name (a model from another software version).
void appendFeatureRow(const DNAModelData& data, std::vector<double>& matrix,
                      std::vector<std::string>& featureNames);

}  // namespace model
