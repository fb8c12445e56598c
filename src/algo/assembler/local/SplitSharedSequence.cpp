// SplitSharedSequence.cpp: common prefix and suffix of sibling vertices, the
// split graph and its copy into the outer graph.
#include "algo/assembler/local/SplitSharedSequence.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace GRAPH {

SplitSharedSequence::SplitSharedSequence(SeqGraph& outer, const std::vector<Vertex*>& toSplits)
    : outer_(outer), toSplits_(toSplits) {
  if (toSplits.size() < 2) throw std::runtime_error("number of toSplits < 2");
  commonPrefixAndSuffix(toSplits, prefix_, suffix_);
}

SplitSharedSequence::~SplitSharedSequence() = default;

void SplitSharedSequence::commonPrefixAndSuffix(const std::vector<Vertex*>& vs, std::string& prefix,
                                                std::string& suffix) {
  prefix.clear(), suffix.clear();
  int m = static_cast<int>(vs.front()->data.seq.size());
  for (const Vertex* v : vs) m = std::min(m, static_cast<int>(v->data.seq.size()));
  // One empty sequence leaves both results empty. Otherwise m, the shortest length, keeps the
  // indexes below in range for every sibling.
  if (m <= 0) return;
  const std::string& first = vs.front()->data.seq;
  int p = 0;
  for (; p < m; ++p) {
    bool same = true;
    for (const Vertex* v : vs) same = same && v->data.seq[p] == first[p];
    if (!same) break;
  }
  int s = 0;
  // The prefix is served first and the suffix gets what is left of the shortest sequence. AAT and
  // AACAAT share the prefix AA, so the suffix stops at T although both end in AAT; the middles are
  // then empty and CAA.
  for (; s < m - p; ++s) {
    const char c = first[first.size() - 1 - s];
    bool same = true;
    for (const Vertex* v : vs) same = same && v->data.seq[v->data.seq.size() - 1 - s] == c;
    if (!same) break;
  }
  prefix = first.substr(0, p);
  suffix = first.substr(first.size() - s);
}

void SplitSharedSequence::split() {
  // newMiddles_ points into splitGraph_, so the two are reset together.
  splitGraph_.reset();
  newMiddles_.clear();
  splitGraph_ = std::make_unique<SeqGraph>(outer_.kmerSize, outer_.vertexIdCounter);
  SeqGraph& g = *splitGraph_;
  prefixV_ = g.addVertex(SeqStringVertex{prefix_, 0, false, g.drawId()});
  suffixV_ = g.addVertex(SeqStringVertex{suffix_, 0, false, g.drawId()});
  for (const Vertex* v : toSplits_) {
    // An edge's data can be carried over only when it is the sibling's sole edge on that side.
    // With none or several, as at the open end of a tail, the weight is 0 and the flag is the
    // vertex's own.
    SimpleEdge in{0, v->data.isRef}, out{0, v->data.isRef};
    if (v->in.size() == 1) in = v->in.front()->data;
    if (v->out.size() == 1) out = v->out.front()->data;
    const int L = static_cast<int>(v->data.seq.size()) - static_cast<int>(suffix_.size()) -
                  static_cast<int>(prefix_.size());
    // The sibling is used up by prefix and suffix, so its two edges become one: weights 3 and 2
    // give a direct edge of weight 5.
    if (L <= 0) {
      addOrUpdateEdge(g, prefixV_, suffixV_, SimpleEdge{in.multiplicity + out.multiplicity, in.isRef || out.isRef});
      continue;
    }
    Vertex* mid = g.addVertex(SeqStringVertex{v->data.seq.substr(prefix_.size(), L), 0, false, g.drawId()});
    newMiddles_.push_back(mid);
    addOrUpdateEdge(g, prefixV_, mid, in);
    addOrUpdateEdge(g, mid, suffixV_, out);
  }
}

void SplitSharedSequence::updateGraph(Vertex* top, Vertex* bottom) {
  if (splitGraph_ == nullptr) throw std::runtime_error("splitGraph is NULL");
  // The siblings go before the copies come in. toSplits_ still lists them afterwards, so
  // updateGraph must not be called a second time on the same object.
  for (Vertex* v : toSplits_) outer_.removeVertex(v);
  auto copyOf = [&](const Vertex* v) {
    return outer_.addVertex(SeqStringVertex{v->data.seq, v->data.tag, false, v->data.id});
  };
  std::map<const Vertex*, Vertex*> copies;
  for (const Vertex* m : newMiddles_) copies[m] = copyOf(m);
  // True when no sibling has bases of its own left, so that the split graph is just prefix to
  // suffix.
  const bool onlyPrefixSuffix = splitGraph_->findEdge(prefixV_, suffixV_) != nullptr && prefixV_->out.size() == 1;
  const bool needPrefix = !prefix_.empty() || (top == nullptr && !onlyPrefixSuffix);
  // An empty suffix still gets a vertex when there is no `bottom` and middles are left to be
  // joined. Identical tails go wholly into the prefix instead, and no empty vertex is added after
  // it.
  const bool needSuffix = !suffix_.empty() || (bottom == nullptr && !onlyPrefixSuffix);
  Vertex* connTop = top;
  if (needPrefix) {
    connTop = copyOf(prefixV_);
    if (top != nullptr) {
      // The joining edge has weight 1 whatever the siblings carried; their weights stay on the
      // edges beyond the prefix. It is a reference edge as soon as one of those is.
      const bool ref = std::any_of(prefixV_->out.begin(), prefixV_->out.end(), [](auto* e) { return e->data.isRef; });
      addOrUpdateEdge(outer_, top, connTop, SimpleEdge{1, ref});
    }
  }
  Vertex* connBottom = bottom;
  if (needSuffix) {
    connBottom = copyOf(suffixV_);
    if (bottom != nullptr) {
      const bool ref = std::any_of(suffixV_->in.begin(), suffixV_->in.end(), [](auto* e) { return e->data.isRef; });
      addOrUpdateEdge(outer_, connBottom, bottom, SimpleEdge{1, ref});
    }
  }
  if (connTop != nullptr)
    for (const auto* e : prefixV_->out) {
      if (e->target == suffixV_) {
        if (connBottom != nullptr) addOrUpdateEdge(outer_, connTop, connBottom, e->data);
      } else {
        addOrUpdateEdge(outer_, connTop, copies.at(e->target), e->data);
      }
    }
  if (connBottom != nullptr)
    for (const auto* e : suffixV_->in) {
      // The loop over the prefix's edges has dealt with the direct edge; taking it again here
      // would apply its data twice.
      if (e->source == prefixV_) continue;
      addOrUpdateEdge(outer_, copies.at(e->source), connBottom, e->data);
    }
}

}  // namespace GRAPH
