// DNAModelData.cpp: reading, deriving, neighbour features, codes and rows
// of the germline model's features.
#include "algo/model/germline/DNAModelData.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "algo/model/germline/GermlineEncoders.h"
#include "algo/model/germline/VcfAccess.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace model {

namespace {

// Turns parsed VCF records into the numeric columns that the boosters read. Each record first goes
// through extractFeatures; setDBPresent and computeNeighborFeatures then work on the whole list,
// which must be in position order, and encodeCategories finally replaces text by codes. The single
// ordered list in forEachValue yields both names and values, so a column number from
// featureColumns fits any row of the same kind. Absent numbers are mostly carried as -999 and
// enter the derived features as that number.
constexpr std::int32_t kMissing = -999;
// Greatest gap, inclusive, at which the adjacent record still counts as the previous or next
// neighbour. The window radii further down are separate numbers.
constexpr std::int64_t kNeighbourDistance = 1000;

// A key without values gives null just like an absent key, so callers can read element 0 after a
// null check alone.
const VCFRecord::Values* infoValues(const VCFRecord& r, const char* key) {
  auto it = r.info.find(key);
  return it == r.info.end() || it->second.empty() ? nullptr : &it->second;
}

// The fallback covers an absent key, an index past the last value and text that does not parse.
double infoDouble(const VCFRecord& r, const char* key, double fallback, std::size_t index = 0) {
  const VCFRecord::Values* v = infoValues(r, key);
  double out;
  return v != nullptr && index < v->size() && parseFeatureDouble((*v)[index], out) ? out : fallback;
}

std::int32_t infoInt(const VCFRecord& r, const char* key) {
  const VCFRecord::Values* v = infoValues(r, key);
  std::int32_t out;
  return v != nullptr && parseFeatureInt((*v)[0], out) ? out : kMissing;
}

std::string infoJoined(const VCFRecord& r, const char* key) {
  const VCFRecord::Values* v = infoValues(r, key);
  std::string out;
  if (v == nullptr) return out;
  for (std::size_t i = 0; i < v->size(); ++i) out += (i ? "," : "") + (*v)[i];
  return out;
}

// Dividing as doubles means a zero denominator gives an infinity or NaN instead of an integer
// division fault; PL_0 can well be 0.
double ratio(std::int64_t a, std::int64_t b) { return static_cast<double>(a) / static_cast<double>(b); }

// A neighbour's value truncated toward zero to a 32-bit integer; -999, or a
// value with no integer (NaN, infinite, out of range), counts as none.
bool truncatedValue(double x, std::int32_t& out) {
  // The bounds lie one outside the 32-bit range because truncation pulls toward zero:
  // -2147483648.5 still fits. NaN fails both comparisons, so the negated form rejects it too.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return false;
  out = static_cast<std::int32_t>(x);
  return out != kMissing;
}

// Sum of values scaled to millionths and truncated, exact in 64 bits.
// Values with no such integer (NaN, infinities, beyond +-9.2e12) are
// counted apart so that the mean follows IEEE rules for them.
struct ScaledSum {
  // An integer sum lets a record that leaves the window be subtracted exactly. A floating-point
  // sum would keep rounding residue as the window slides.
  std::int64_t sum = 0;
  int nan = 0, posInf = 0, negInf = 0;

  // Just below 2^63, about 9.223e18, so the cast to a 64-bit integer in add stays defined.
  static constexpr double kLimit = 9.2e18;

  // A sign of 1 enters a value and -1 takes it out again. Removal must pass the same x, so that it
  // lands in the same counter or cancels the same integer: 37.1234567 is 37123456 both times.
  void add(double x, int sign) {
    double scaled = x * 1000 * 1000;
    if (std::isnan(scaled)) {
      nan += sign;
    } else if (scaled >= kLimit) {
      posInf += sign;
    } else if (scaled <= -kLimit) {
      negInf += sign;
    } else {
      sum += sign * static_cast<std::int64_t>(scaled);
    }
  }

  // Infinities of both signs give NaN, as adding them would. The caller must pass n above zero.
  double mean(std::size_t n) const {
    if (nan > 0 || (posInf > 0 && negInf > 0)) return std::nan("");
    if (posInf > 0) return HUGE_VAL;
    if (negInf > 0) return -HUGE_VAL;
    return static_cast<double>(sum) / static_cast<double>(n) / 1000 / 1000;
  }
};

}  // namespace

void extractFeatures(const VCFRecord& record, const VCFHeader& header, DNAModelData& d) {
  std::vector<std::string> alts;
  for (const Allele& a : record.alts) alts.push_back(a.str());
  const std::string ref = record.ref.str();
  // A record is a SNP only if REF and all ALTs are one character long. A to G,T qualifies; A to AT
  // does not, and neither does AC to GT despite its equal lengths.
  d.isIndel = ref.size() != 1;
  for (const std::string& a : alts)
    if (a.size() != 1) d.isIndel = 1;

  d.chrom = record.chrom;
  d.pos = record.pos;
  d.QUAL = record.qual;

  d.MQRankSum = infoDouble(record, "MQRankSum", kMissing);
  d.FS = infoDouble(record, "FS", kMissing);
  d.MQ = infoDouble(record, "MQ", kMissing);
  d.SOR = infoDouble(record, "SOR", kMissing);
  d.QD = infoDouble(record, "QD", kMissing);
  d.NBQ = infoDouble(record, "NBQ", kMissing);
  d.ReadPosEndDist = infoDouble(record, "ReadPosEndDist", kMissing);
  d.Entropy = infoDouble(record, "Entropy", kMissing);
  d.GC = infoDouble(record, "GC", kMissing);
  d.DP = infoInt(record, "DP");
  d.UDP = infoInt(record, "UDP");
  const std::string sample = header.samples.empty() ? std::string() : header.samples[0];
  d.GQ = getFormatInt(record, sample, "GQ", 0, kMissing);
  d.formatDP = getFormatInt(record, sample, "DP", 0, kMissing);

  // Tested by presence, since a flag can stand in INFO without a value.
  d.DB = record.info.count("DB") > 0;
  d.AC = infoJoined(record, "AC");

  // A missing second value reads as 0, so the difference tells the cases apart: "0.5,0.5" gives 0,
  // "0.5" gives 0.5 and "1.0" gives 1. An absent MLEAF also gives 0, and any other difference
  // falls into "[1.0]".
  const double mleafDiff = infoDouble(record, "MLEAF", 0, 0) - infoDouble(record, "MLEAF", 0, 1);
  d.mleafCode = mleafDiff == 0 ? "[0.5, 0.5]" : mleafDiff == 0.5 ? "[0.5]" : "[1.0]";

  d.REF = ref;
  d.ALT.clear();
  for (std::size_t i = 0; i < alts.size(); ++i) d.ALT += (i ? "," : "") + alts[i];
  d.RU = infoJoined(record, "RU");

  // Missing allele depths count as 0 reads, unlike the -999 used for the other numbers, so the +1
  // ratios below stay meaningful for records with fewer alleles.
  d.AD_0 = getFormatInt(record, sample, "AD", 0, 0);
  d.AD_1 = getFormatInt(record, sample, "AD", 1, 0);
  d.AD_2 = getFormatInt(record, sample, "AD", 2, 0);
  // A diploid call with one ALT has three likelihoods and one with two ALTs has six; those not
  // given become -999.
  std::int32_t* pl[] = {&d.PL_0, &d.PL_1, &d.PL_2, &d.PL_3, &d.PL_4, &d.PL_5};
  for (std::size_t i = 0; i < 6; ++i) *pl[i] = getFormatInt(record, sample, "PL", i, kMissing);

  // Integer differences are formed exactly (64 bits), then divided as doubles.
  const std::int64_t pl0 = d.PL_0, pl1 = d.PL_1, pl2 = d.PL_2, pl3 = d.PL_3;
  const std::int64_t dp = d.DP, ad0 = d.AD_0, ad1 = d.AD_1, ad2 = d.AD_2;
  d.PL_1_r = ratio(pl1, pl0);
  d.PL_2_r = ratio(pl2, pl0);
  d.PL_3_r = ratio(pl3, pl0);
  d.PL_4_r = ratio(d.PL_4, pl0);
  d.PL_5_r = ratio(d.PL_5, pl0);
  // The sum less the largest and the smallest leaves the middle value: for 0, 30 and 400 that is
  // 430 - 400 - 0 = 30.
  d.PLdiff = static_cast<double>(pl0 + pl1 + pl2 - std::max({pl0, pl1, pl2}) - std::min({pl0, pl1, pl2}));
  // The added 1 keeps a depth of 0 from dividing by zero. The features divided by plain dp have no
  // such guard and can be infinite or NaN.
  d.PLdiffOverDP = d.PLdiff / static_cast<double>(dp + 1);
  d.DPdiffratio = ratio((dp - d.formatDP) * 100, dp + 1);
  d.AD_1_r = ratio(ad1 + 1, ad0 + 1);
  d.AD_2_r = ratio(ad2 + 1, ad0 + 1);
  d.AD_diff_DP = ratio(std::max(ad1, ad2) - ad0, dp);
  d.PL_12_diff_r = d.PL_1_r - d.PL_2_r;
  d.AD_12_diff = static_cast<std::int32_t>(ad1 - ad2);
  d.PL_12_diff_DP = ratio(pl1 - pl2, dp);
  d.MQ_by_NBQ = (d.MQ + 1) / (d.NBQ + 1);
  d.MQRS_by_DP = (d.MQRankSum + 1) / static_cast<double>(dp + 1);
  d.UDP_r = ratio(dp, d.UDP);
  d.GQ_by_DP = ratio(static_cast<std::int64_t>(d.GQ) + 1, dp + 1);
  d.PL_34_diff_r = d.PL_3_r - d.PL_4_r;
  d.PL_35_diff_r = d.PL_3_r - d.PL_5_r;
  d.PL_01_diff = static_cast<std::int32_t>(pl1 - pl0);
  d.PL_02_diff = static_cast<std::int32_t>(pl2 - pl0);
  d.PL_23_diff_DP = ratio(pl2 - pl3, dp);
  d.PL_13_diff_DP = ratio(pl1 - pl3, dp);
  d.UDP_diff = static_cast<std::int32_t>(static_cast<std::int64_t>(d.UDP) - dp);
}

// The flag is one value for the whole input, while DB is set per record. With both, a record
// lacking DB can be told from an input that does not declare it.
void setDBPresent(std::vector<DNAModelData>& records, std::int32_t flag) {
  for (DNAModelData& d : records) d.DB_present = flag;
}

// Expects the records of one chromosome in ascending position, as only positions are compared.
// Records near the ends need their surroundings in the list too, or their counts and means come
// out short.
void computeNeighborFeatures(std::vector<DNAModelData>& records) {
  const std::size_t n = records.size();
  for (std::size_t i = 0; i < n; ++i) {
    DNAModelData& d = records[i];
    const DNAModelData* prev =
        i > 0 && d.pos - static_cast<std::int64_t>(records[i - 1].pos) <= kNeighbourDistance ? &records[i - 1]
                                                                                             : nullptr;
    const DNAModelData* next =
        i + 1 < n && records[i + 1].pos - static_cast<std::int64_t>(d.pos) <= kNeighbourDistance
            ? &records[i + 1]
            : nullptr;
    // A missing neighbour puts -999 into the mean: with one 200 bases before and none after,
    // pos_dist_mean is (200 - 999) / 2 = -399.5.
    const std::int64_t dPrev = prev ? d.pos - static_cast<std::int64_t>(prev->pos) : kMissing;
    const std::int64_t dNext = next ? next->pos - static_cast<std::int64_t>(d.pos) : kMissing;
    d.pos_dist_mean = static_cast<double>(dPrev + dNext) / 2;

    std::int32_t m;
    // Only the neighbour's value is truncated: 60 against 58.7 gives 60 - 58 = 2. Trained models
    // depend on such details, so both sides must stay as they are.
    const double hPrev = prev && truncatedValue(prev->MQ, m) ? d.MQ - m : kMissing;
    const double hNext = next && truncatedValue(next->MQ, m) ? d.MQ - m : kMissing;
    d.mq_diff_mean = (hPrev + hNext) / 2;
    d.mq_prev_diff_r = hPrev / d.MQ;
    d.mq_after_diff_r = hNext / d.MQ;

    std::int32_t q;
    // The -999 is divided by QUAL like a real difference, so the result for a missing neighbour
    // varies with the record.
    d.qual_prev_diff_r = (prev && truncatedValue(prev->QUAL, q) ? d.QUAL - q : kMissing) / d.QUAL;
    d.qual_after_diff_r = (next && truncatedValue(next->QUAL, q) ? d.QUAL - q : kMissing) / d.QUAL;
  }

  const std::int64_t radii[] = {20, 100, 200, 1000};
  for (int r = 0; r < 4; ++r) {
    const std::int64_t t = radii[r];
    // Members of record i's window are [lo, hi): positions within t of it.
    std::size_t lo = 0, hi = 0;
    // Declared inside the radius loop, so the sums start empty together with lo and hi.
    ScaledSum qual, mq, nbq, readPos, adDiff;
    std::int64_t gq = 0;
    // Entering and leaving share this one function, so a sum added here is automatically kept
    // right in both directions.
    auto move = [&](const DNAModelData& m, int sign) {
      qual.add(m.QUAL, sign);
      mq.add(m.MQ, sign);
      nbq.add(m.NBQ, sign);
      readPos.add(m.ReadPosEndDist, sign);
      adDiff.add(m.AD_diff_DP, sign);
      gq += sign * static_cast<std::int64_t>(m.GQ);
    };
    // Both ends only move forward, so a record enters once and leaves at most once per radius, and
    // the work stays linear in n.
    for (std::size_t i = 0; i < n; ++i) {
      DNAModelData& d = records[i];
      while (hi < n && records[hi].pos <= d.pos + t) move(records[hi++], 1);
      while (records[lo].pos < d.pos - t) move(records[lo++], -1);
      // At least 1, because the record lies in its own window; the means therefore have no zero
      // divisor.
      const std::size_t size = hi - lo;
      // The record itself is not counted. With positions 100, 110 and 125 and radius 20, the
      // window of 110 holds all three and NB_20 is 2, while that of 100 holds two and gives 1.
      std::int32_t* counts[] = {&d.NB_20, &d.NB_100, &d.NB_200, &d.NB_1000};
      *counts[r] = static_cast<std::int32_t>(size - 1);
      // The smallest radius has a count but no means, hence the r - 1 below. The means do include
      // the record itself.
      if (r == 0) continue;
      d.NB_QUAL_MEAN[r - 1] = qual.mean(size);
      d.NB_MQ_MEAN[r - 1] = mq.mean(size);
      d.NB_NBQ_MEAN[r - 1] = nbq.mean(size);
      d.NB_GQ_MEAN[r - 1] = static_cast<double>(gq) / static_cast<double>(size);
      d.NB_ReadPosEndDist_MEAN[r - 1] = readPos.mean(size);
      d.NB_AD_diff_DP_MEAN[r - 1] = adDiff.mean(size);
    }
  }
}

// The form for appendFeatureRow, which looks values up by name. Callers that use column numbers
// need just encodeCategories and appendValues.
void DNAModelData::encode(const SnpEncoders& snp, const IndelEncoders& indel) {
  encodeCategories(snp, indel);
  collectValues();
}

// Run it once per record: the indel branch overwrites RU, REF and ALT with their groups. A second
// run would take "multi" for a repeat unit of length 5.
void DNAModelData::encodeCategories(const SnpEncoders& snp, const IndelEncoders& indel) {
  if (!isIndel) {
    refAlt = REF + "_" + ALT;
    acMleaf = AC + "_" + mleafCode;
    acCode = snp.ac.lookup(AC);
    dbCode = snp.db.lookup(DB);
    refCode = snp.ref.lookup(REF);
    altCode = snp.alt.lookup(ALT);
    acMleafCode = snp.acMleaf.lookup(acMleaf);
    refAltCode = snp.refAlt.lookup(refAlt);
  } else {
    // Length and base shares come first, while RU still holds the sequence.
    ruLength = static_cast<std::int32_t>(RU.size());
    const auto share = [&](char base) {
      // The 0.25 per base and the 1 in the divisor keep an empty RU defined, at 0.25 for each
      // base. For "AAT" the share of A is 2.25 / 4 = 0.5625 and that of C is 0.0625.
      return (static_cast<double>(std::count(RU.begin(), RU.end(), base)) + 0.25) / (ruLength + 1);
    };
    RU_A_r = share('A');
    RU_C_r = share('C');
    RU_G_r = share('G');
    RU_T_r = share('T');
    // Units under 4 characters keep their sequence, those of 4 to 14 become their length, so
    // "ATATAT" is looked up as "6", and longer ones share one group.
    if (ruLength >= 15)
      RU = "multi";
    else if (ruLength >= 4)
      RU = std::to_string(ruLength);
    if (REF.size() > 3) REF = "multi";
    // ALT is the joined list, so commas count: "A,AT" has four characters and becomes "multi".
    if (ALT.size() > 3) ALT = "multi";
    acCode = indel.ac.lookup(AC);
    dbCode = indel.db.lookup(DB);
    refCode = indel.ref.lookup(REF);
    altCode = indel.alt.lookup(ALT);
    ruCode = indel.ru.lookup(RU);
  }
}

// Passes each name and value to put in a fixed order. That order is the column order for names,
// rows and column lookup alike, so an entry added here reaches them all. The names must match the
// feature names stored in a model.
template <class Put>
void DNAModelData::forEachValue(Put&& put) const {
  put("QUAL", QUAL);
  put("MQRankSum", MQRankSum);
  put("FS", FS);
  put("MQ", MQ);
  put("SOR", SOR);
  put("DP", DP);
  put("QD", QD);
  put("NBQ", NBQ);
  put("GQ", GQ);
  put("Entropy", Entropy);
  put("ReadPosEndDist", ReadPosEndDist);
  put("AC", acCode);
  put("DB", dbCode);
  put("REF", refCode);
  put("ALT", altCode);
  put("AD_0", AD_0);
  put("AD_2", AD_2);
  put("PL_1", PL_1);
  put("PL_2", PL_2);
  put("PL_3", PL_3);
  put("PL_1_r", PL_1_r);
  put("PL_5_r", PL_5_r);
  put("PLdiffOverDP", PLdiffOverDP);
  put("DPdiffratio", DPdiffratio);
  put("AD_1_r", AD_1_r);
  put("AD_2_r", AD_2_r);
  put("AD_diff_DP", AD_diff_DP);
  put("PL_12_diff_r", PL_12_diff_r);
  put("AD_12_diff", AD_12_diff);
  put("PL_12_diff_DP", PL_12_diff_DP);
  put("MQ_by_NBQ", MQ_by_NBQ);
  put("MQRS_by_DP", MQRS_by_DP);
  put("UDP_r", UDP_r);
  put("GQ_by_DP", GQ_by_DP);
  put("PL_34_diff_r", PL_34_diff_r);
  put("PL_35_diff_r", PL_35_diff_r);
  put("PL_01_diff", PL_01_diff);
  put("PL_02_diff", PL_02_diff);
  put("PL_23_diff_DP", PL_23_diff_DP);
  put("PL_13_diff_DP", PL_13_diff_DP);
  put("mq_prev_diff_r", mq_prev_diff_r);
  put("mq_after_diff_r", mq_after_diff_r);
  put("pos_dist_mean", pos_dist_mean);
  put("mq_diff_mean", mq_diff_mean);
  put("qual_prev_diff_r", qual_prev_diff_r);
  put("qual_after_diff_r", qual_after_diff_r);
  put("UDP_diff", UDP_diff);
  put("NB_20", NB_20);
  put("NB_100", NB_100);
  put("NB_200", NB_200);
  put("NB_1000", NB_1000);
  // The names are made once: this runs for every record.
  static const std::vector<std::string> meanNames = [] {
    std::vector<std::string> out;
    for (const char* what : {"QUAL", "MQ", "NBQ", "GQ", "ReadPosEndDist", "AD_diff_DP"})
      for (const char* radius : {"100", "200", "1000"}) out.push_back(std::string("NB_") + what + "_MEAN_" + radius);
    return out;
  }();
  // Must keep the order of the name list above, since both are addressed by m and r: m = 1 and r =
  // 2 is entry 5, NB_MQ_MEAN_1000.
  const double* means[] = {NB_QUAL_MEAN, NB_MQ_MEAN, NB_NBQ_MEAN, NB_GQ_MEAN, NB_ReadPosEndDist_MEAN, NB_AD_diff_DP_MEAN};
  for (std::size_t m = 0; m < 6; ++m)
    for (std::size_t r = 0; r < 3; ++r) put(meanNames[m * 3 + r], means[m][r]);
  put("GC", GC);
  put("DB_present", DB_present);
  // The two kinds end in different columns, so rows of SNPs and indels cannot share a matrix.
  if (!isIndel) {
    put("REF_ALT_inter", refAltCode);
    put("AC_MLEAF_inter", acMleafCode);
  } else {
    put("RU_A_r", RU_A_r);
    put("RU_C_r", RU_C_r);
    put("RU_G_r", RU_G_r);
    put("RU_T_r", RU_T_r);
    put("RU", ruCode);
  }
}

void DNAModelData::collectValues() {
  values.clear();
  names.clear();
  nameIndex.clear();
  forEachValue([&](std::string_view name, double value) {
    // Stored before the push, when the size is still the index the value is about to get.
    nameIndex[std::string(name)] = values.size();
    names.emplace_back(name);
    values.push_back(value);
  });
}

// Appends without clearing, so the caller empties out first if it wants a single row.
void DNAModelData::appendValues(std::vector<double>& out) const {
  forEachValue([&](std::string_view, double value) { out.push_back(value); });
}

namespace {

[[noreturn]] void modelFromAnotherVersion() {
  throw std::invalid_argument(
      "DNAModel: model file does not match the software version. You may want to use a newer "
      "software version.");
}

}  // namespace

// Lets an otherwise unfilled object list its columns; its values are ignored. Both lists are built
// at the first call, which C++ makes safe across threads, and the returned reference stays valid
// afterwards.
const std::vector<std::string>& DNAModelData::featureNames(bool indel) {
  const auto namesOf = [](std::int32_t isIndel) {
    DNAModelData d;
    d.isIndel = isIndel;
    d.collectValues();
    return d.names;
  };
  static const std::vector<std::string> snps = namesOf(0), indels = namesOf(1);
  return indel ? indels : snps;
}

std::vector<std::size_t> featureColumns(const std::vector<std::string>& features, bool indel) {
  const std::vector<std::string>& names = DNAModelData::featureNames(indel);
  std::vector<std::size_t> out;
  // A model without a feature list takes all the columns in their natural order.
  if (features.empty()) {
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back(i);
    return out;
  }
  // The result follows the model's order, not ours, because the booster finds its features by
  // position in the row.
  for (const std::string& name : features) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) modelFromAnotherVersion();
    out.push_back(static_cast<std::size_t>(it - names.begin()));
  }
  return out;
}

void appendFeatureRow(const DNAModelData& data, std::vector<double>& matrix,
                      std::vector<std::string>& featureNames) {
  // The first row fixes the columns; later rows are matched to them by name.
  if (featureNames.empty()) featureNames = data.names;
  // Built aside, so that an unknown name throws before the matrix has received part of a row.
  std::vector<double> row;
  row.reserve(featureNames.size());
  for (const std::string& name : featureNames) {
    auto it = data.nameIndex.find(name);
    if (it == data.nameIndex.end()) modelFromAnotherVersion();
    row.push_back(data.values[it->second]);
  }
  matrix.insert(matrix.end(), row.begin(), row.end());
}

}  // namespace model
