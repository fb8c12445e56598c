// MateInfoBase.h: how duplicate marking asks for the score record of a read's
// distant mate.
#pragma once
#include "algo/dedup/ScoreInfo.h"

class Read;

class MateInfoBase {
 public:
  MateInfoBase() = default;
  virtual ~MateInfoBase();
  MateInfoBase(const MateInfoBase&) = delete;
  MateInfoBase& operator=(const MateInfoBase&) = delete;

  // The record the score files hold for the mate of `read`, filed at the
  // read's own start under its name and end; null when there is none. Valid
  // until the lookup is loaded again.
  virtual const ScoreInfo* lookup(const Read& read) const = 0;
};
