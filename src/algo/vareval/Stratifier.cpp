// Stratifier.cpp: the four stratifiers and their fixed value lists.
#include "algo/vareval/Stratifier.h"

namespace vareval {

namespace {

// Turns one eval/comp pair into a row of flags, one per entry of values(), which the evaluator's
// dispatch reads to choose the counters to update. The two track stratifiers share this helper: it
// clears the row, then marks the track's own entry. A track number outside the list leaves the row
// blank, and dispatch then counts the pair nowhere.
void markTrack(std::int32_t track, std::size_t size, std::vector<char>& marks) {
  marks.assign(size, 0);
  if (track >= 0 && static_cast<std::size_t>(track) < size) marks[track] = 1;
}

}  // namespace

Stratifier::~Stratifier() = default;

void CompRod::classify(const SitePair& pair, std::vector<char>& marks) const {
  markTrack(pair.comp.track, names_->size(), marks);
}

void EvalRod::classify(const SitePair& pair, std::vector<char>& marks) const {
  markTrack(pair.eval.track, names_->size(), marks);
}

const std::vector<std::string>& JexlExpression::values() const {
  static const std::vector<std::string> kValues = {"none"};
  return kValues;
}

void JexlExpression::classify(const SitePair&, std::vector<char>& marks) const { marks.assign(1, 1); }

const std::vector<std::string>& Novelty::values() const {
  static const std::vector<std::string> kValues = {"all", "known", "novel"};
  return kValues;
}

void Novelty::classify(const SitePair& pair, std::vector<char>& marks) const {
  // Both halves are needed, so a comp record that met no eval record is marked novel even on a
  // known track.
  const bool known = pair.eval.present() && pair.comp.present() && known_->count(pair.comp.track) > 0;
  marks.assign({1, static_cast<char>(known), static_cast<char>(!known)});
}

}  // namespace vareval
