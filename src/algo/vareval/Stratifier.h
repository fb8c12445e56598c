// Stratifier.h: the four ways the evaluation splits its pairs into strata:
// by comp track, by eval track, by expression (always "none") and by novelty.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "algo/vareval/SiteRecord.h"

namespace vareval {

// Read-only once made; shared by every engine thread.
class Stratifier {
 public:
  virtual ~Stratifier();
  // Also the stratifier's column header in the report.
  virtual const char* name() const = 0;
  // Held by the stratifier or the program, never by the caller.
  virtual const std::vector<std::string>& values() const = 0;
  // Resizes `marks` to values().size(); true where the value applies.
  virtual void classify(const SitePair& pair, std::vector<char>& marks) const = 0;
};

// By the comp half's track. `names` must outlive the stratifier.
class CompRod : public Stratifier {
 public:
  explicit CompRod(const std::vector<std::string>* names) : names_(names) {}
  const char* name() const override { return "CompRod"; }
  const std::vector<std::string>& values() const override { return *names_; }
  void classify(const SitePair& pair, std::vector<char>& marks) const override;

 private:
  const std::vector<std::string>* names_;
};

// By the eval half's track. `names` must outlive the stratifier.
class EvalRod : public Stratifier {
 public:
  explicit EvalRod(const std::vector<std::string>* names) : names_(names) {}
  const char* name() const override { return "EvalRod"; }
  const std::vector<std::string>& values() const override { return *names_; }
  void classify(const SitePair& pair, std::vector<char>& marks) const override;

 private:
  const std::vector<std::string>* names_;
};

// No expression is evaluated: every pair is "none".
class JexlExpression : public Stratifier {
 public:
  const char* name() const override { return "JexlExpression"; }
  const std::vector<std::string>& values() const override;
  void classify(const SitePair& pair, std::vector<char>& marks) const override;
};

// "all" always; "known" when an eval record met a record of a known comp
// track, "novel" otherwise. `knownTracks` must outlive the stratifier.
class Novelty : public Stratifier {
 public:
  explicit Novelty(const std::set<std::int32_t>* knownTracks) : known_(knownTracks) {}
  const char* name() const override { return "Novelty"; }
  const std::vector<std::string>& values() const override;
  void classify(const SitePair& pair, std::vector<char>& marks) const override;

 private:
  const std::set<std::int32_t>* known_;
};

}  // namespace vareval
