// ModelFuzzBodies.h: feeds bytes to the model readers at both of their levels:
// a model file's text through the envelope (header lines, base64, sealed key,
// cipher, inflate), and a payload once opened: the tumor-normal model JSON
// with its forest documents, a forest document alone, or a LightGBM model
// text, each followed, when taken, by the predictions a run makes with it.
// Shared by the libFuzzer targets and the deterministic mutation test.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "algo/model/ModelFile.h"
#include "algo/model/forest/RandomForest.h"
#include "algo/model/gbdt/GbdtModel.h"
#include "algo/model/gbdt/GbdtPredictor.h"
#include "algo/model/tn/TNModel.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace modeltest {

// The text of a model file: whether it opened. The codec reports to stderr.
inline bool exerciseModelText(const std::uint8_t* data, std::size_t size) {
  std::string header, payload;
  return openModelText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.model", header, payload);
}

// The kinds of payload, by the first byte of the input.
enum PayloadKind : std::uint8_t { kTnModelJson = 0, kForestDocument = 1, kGbdtText = 2 };

// The header the tumor-normal payloads' features are compiled against.
inline const VCFHeader& tnHeader() {
  static const VCFHeader h = [] {
    VCFHeader v;
    v.addInfo("DP", "1", "Integer", "\"depth\"");
    v.addInfo("QD", "1", "Float", "\"quality by depth\"");
    v.addFormat("AD", "R", "Integer", "\"allele depths\"");
    v.addFormat("AF", "A", "Float", "\"allele fraction\"");
    v.addSample("NORMAL");
    v.addSample("TUMOR");
    return v;
  }();
  return h;
}

// A payload: its kind byte, then its text. Whether the payload was taken.
inline bool exerciseModelPayload(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return false;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case kTnModelJson: {
        std::vector<const VCFHeader*> inputs{&tnHeader()};
        model::TNModel m(inputs);
        m.loadPayload(text);
        for (const char* line : {"chr1\t100\t.\tA\tC\t30\tPASS\tDP=40;QD=2.5\tAD:AF\t20,0:0\t10,10:0.5",
                                 "chr1\t200\t.\tAT\tA\t.\t.\t.\tAD:AF\t.:.\t3,4:nan"}) {
          std::string copy = line;
          VCFCache::Event e;
          if (VCFCache::Event::parse(&e, copy.data()) != 0) continue;
          VCFRecord record;
          const float p = m.apply(e, record);
          if (!(p >= 0 && p <= 1)) std::abort();  // a share of trees voting
        }
        return true;
      }
      case kForestDocument: {
        model::RandomForest forest;
        model::readForestDocument(text, forest);
        std::vector<float> row(static_cast<std::size_t>(forest.varCount()), 0.f);
        (void)forest.predictProb(row.data(), nullptr);
        for (float& v : row) v = NAN;
        (void)forest.predictProb(row.data(), nullptr);
        std::vector<float> rows(row.size() * 3, 1.f), probs(3);
        forest.predictProbs(rows.data(), 3, probs.data());
        return true;
      }
      default: {
        const gbdt::GbdtModel model = gbdt::GbdtModel::parse(text);
        const gbdt::GbdtPredictor predictor(model);
        std::vector<double> rows(static_cast<std::size_t>(predictor.numFeatures()) * 2, 0.0);
        for (std::size_t i = predictor.numFeatures(); i < rows.size(); ++i) rows[i] = NAN;
        std::vector<double> out(2 * static_cast<std::size_t>(predictor.numClass()));
        predictor.predictProbabilities(rows.data(), 2, out.data());
        return true;
      }
    }
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace modeltest
