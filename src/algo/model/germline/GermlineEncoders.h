// GermlineEncoders.h: the built-in category tables of the germline model's
// categorical features, one set for SNP records and one for indel records.
// Model bundles carry no tables: a model trained here always sees these codes.
#pragma once
#include <string>

#include "algo/model/germline/Encoder.h"

namespace model {

// Built once by each germline model algorithm; engines share them read-only.
struct SnpEncoders {
  SnpEncoders();
  Encoder<std::string> ac;       // "1,1", "1", "2"
  Encoder<bool> db;              // false, true
  Encoder<std::string> ref;      // the four bases
  Encoder<std::string> alt;      // a base, or two different bases
  Encoder<std::string> refAlt;   // REF "_" ALT, the ALT bases other than REF
  Encoder<std::string> acMleaf;  // AC "_" MLEAF category
};

struct IndelEncoders {
  IndelEncoders();
  Encoder<std::string> ac;
  Encoder<bool> db;
  Encoder<std::string> ref;  // short allele texts, then "multi"
  Encoder<std::string> alt;  // the same list as ref
  Encoder<std::string> ru;   // repeat-unit categories, then "multi"
};

}  // namespace model
