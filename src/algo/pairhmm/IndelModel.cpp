// IndelModel.cpp: homopolymer gap penalties for the pileup genotyper's indels.
#include "algo/pairhmm/IndelModel.h"

#include "algo/pairhmm/PairHMMModelSupport.h"
#include "readdata/reads/ReadClip.h"

namespace pairhmm {

namespace {

constexpr int kPenaltyCount = 20;
constexpr int kMinPenalty = 30;

// A read without BI and BD tags hands out the shared default text. The default
// text only changes when a read longer than any before asks for it, so the
// read's text is the default one when it is the default before or after the
// read was asked.
bool isDefaultText(const char* text, const char* before, const char* after) {
  return text == before || text == after;
}

}  // namespace

IndelModel::IndelModel(int gapOpen, int gapContinuation)
    : indelGOP(static_cast<uint8_t>(gapOpen)), indelGCP(static_cast<uint8_t>(gapContinuation)) {
  gapPenalties.assign(kPenaltyCount, indelGOP);
  // One Phred less per extra base of the run from 4 on, never below 30.
  uint8_t counter = indelGOP;
  for (int n = 4; n < kPenaltyCount; ++n) {
    --counter;
    gapPenalties[n] = counter >= kMinPenalty ? counter : kMinPenalty;
  }
}

IndelModel::~IndelModel() = default;

bool IndelModel::setParams(const PairHMM::Params& params) {
  bool ok = phmm_params::applyByte(params, "indelGOP", indelGOP);
  ok &= phmm_params::applyByte(params, "indelGCP", indelGCP);
  return ok;
}

void IndelModel::prepareRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const {
  Read* read = clip.read;
  const int len = clip.eoff - clip.soff;
  const std::size_t readLen = static_cast<std::size_t>(read->len > 0 ? read->len : 0);
  const char* bases = read->getBases() + clip.soff;
  const uint8_t* quals = read->getQuals() + clip.soff;
  const char* defaultBefore = defaultIndelQuals(readLen);
  const char* ins = read->getInsQuals();
  const char* del = read->getDelQuals();
  const char* defaultAfter = defaultIndelQuals(readLen);
  if (isDefaultText(ins, defaultBefore, defaultAfter) || isDefaultText(del, defaultBefore, defaultAfter)) {
    // Gap penalties from the homopolymer runs of the clip, for both texts.
    if (len > 0 && engine.readScratch.size() < static_cast<std::size_t>(len))
      engine.readScratch.resize(static_cast<std::size_t>(len));
    char* text = reinterpret_cast<char*>(engine.readScratch.data());
    for (int start = 0; start < len;) {
      int end = start + 1;
      while (end < len && bases[end] == bases[start]) ++end;
      int run = end - start < kPenaltyCount - 1 ? end - start : kPenaltyCount - 1;
      for (int i = start; i < end; ++i) text[i] = static_cast<char>(gapPenalties[run] + 33);
      start = end;
    }
    ins = del = text;
  } else {
    ins += clip.soff;
    del += clip.soff;
  }
  const uint8_t gcp = indelGCP & 127;
  for (int i = 0; i < len; ++i) {
    engine.setReadBase(len, i, quals[i] & 127, (static_cast<uint8_t>(ins[i]) - 33) & 127,
                       (static_cast<uint8_t>(del[i]) - 33) & 127, gcp);
  }
  if (debug) phmm_params::writeReadTrace(clip, len, bases, quals, ins, del);
}

void IndelModel::adjustLikelihoods(const ReadClip&, double*, int, int) const {}

}  // namespace pairhmm
