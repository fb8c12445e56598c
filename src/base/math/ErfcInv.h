// ErfcInv.h: the inverse complementary error function.
#pragma once

// The y with erfc(y) = x, to double precision for 0 < x < 2 (x down to about
// 1e-300). erfcInv(0) is +infinity, erfcInv(2) -infinity; NaN outside [0, 2].
double erfcInv(double x);
