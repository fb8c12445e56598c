#!/usr/bin/python3
"""Prints the Chebyshev coefficient tables of ErfcInv.cpp, as they appear there.

Four expansions, each of a smooth function on t in [-1, 1]:
  S0: erfinv(y) / y       with t = 3.125 y^2 - 1              (|y| <= 0.8)
  S1: erfcInv(z) / s      with t = 2.565490123147816 - 1.5488130423732616 s    (0.0025 <= z <= 0.2)
  S2: erfcInv(z) / s      with t = 2.2879157162633574 - 0.5594576313298323 s   (5e-16 <= z < 0.0025)
  S3: erfcInv(z) / s      with t = 2.7949908201245997 - 9.199992358830151 / sqrt(s)  (z < 5e-16)
where s = sqrt(-ln(z (2 - z))). Function values are computed in decimal arithmetic
with enough digits to survive the cancellation in erfc = 1 - erf, by Newton's
method started from scipy's double-precision inverse.
Run: /usr/bin/python3 src/base/math/erfc_inv_series.py  (a few seconds)
"""
from decimal import Decimal as D, getcontext
from scipy import special


def pi():
    """pi to the current precision (the recipe of the decimal module's documentation)."""
    getcontext().prec += 2
    three = D(3)
    lasts, t, s, n, na, d, da = 0, three, 3, 1, 0, 0, 24
    while s != lasts:
        lasts = s
        n, na = n + na, na + 8
        d, da = d + da, da + 32
        t = (t * n) / d
        s += t
    getcontext().prec -= 2
    return +s


PI = None
NODES = 96
COUNTS = {"S0": 39, "S1": 27, "S2": 38, "S3": 26}


def set_prec(digits):
    global PI
    getcontext().prec = digits
    PI = pi()


def erf(x):
    """erf(x) = 2/sqrt(pi) exp(-x^2) sum 2^n x^(2n+1) / (1*3*...*(2n+1)), all terms positive."""
    x2 = x * x
    term = x
    total = x
    n = 0
    eps = D(10) ** (-getcontext().prec - 5)
    while True:
        n += 1
        term = term * 2 * x2 / (2 * n + 1)
        total += term
        if term < eps * total:
            break
    return 2 / PI.sqrt() * (-x2).exp() * total


def erf_inv(y):
    """w with erf(w) = y, for 0 < y < 1."""
    w = D(repr(float(special.erfinv(float(y)))))
    for _ in range(8):
        w = w - (erf(w) - y) / (2 / PI.sqrt() * (-w * w).exp())
    return w


def erfc_inv(z):
    """w with erfc(w) = z, for 0 < z < 1: Newton's method on log erfc."""
    w = D(repr(float(special.erfcinv(float(z)))))
    lz = z.ln()
    for _ in range(8):
        ec = 1 - erf(w)
        g = ec.ln() - lz
        dg = -(2 / PI.sqrt()) * (-w * w).exp() / ec
        w = w - g / dg
    return w


def cos(x):
    x = x % (2 * PI)
    total, term, n = D(1), D(1), 0
    eps = D(10) ** (-getcontext().prec - 5)
    while abs(term) > eps:
        n += 2
        term = -term * x * x / ((n - 1) * n)
        total += term
    return total


def value(name, t):
    """The expanded function at t, and the digits needed there."""
    if name == "S0":
        y = ((t + 1) / D("3.125")).sqrt()
        set_prec(80)
        return erf_inv(y) / y
    if name == "S1":
        s = (D("2.565490123147816") - t) / D("1.5488130423732616")
    elif name == "S2":
        s = (D("2.2879157162633574") - t) / D("0.5594576313298323")
    else:
        s = (D("9.199992358830151") / (D("2.7949908201245997") - t)) ** 2
    # z (2 - z) = exp(-s^2): the smaller root; erfc(w) near z loses about s^2 / ln 10 digits.
    set_prec(60 + int(float(s) ** 2 / 2.302585) + 10)
    e = (-s * s).exp()
    z = e / (1 + (1 - e).sqrt())
    return erfc_inv(z) / s


def coefficients(name):
    ts, fs = [], []
    set_prec(80)
    for j in range(NODES):
        set_prec(80)
        t = cos(PI * (2 * j + 1) / (2 * NODES))
        ts.append(t)
        fs.append(value(name, t))
    set_prec(80)
    out = []
    for k in range(COUNTS[name]):
        c = sum(f * cos(PI * k * (2 * j + 1) / (2 * NODES)) for j, f in enumerate(fs)) * 2 / NODES
        out.append(c / 2 if k == 0 else c)
    return out


COMMENTS = {
    "S0": "erfinv(y) / y over |y| <= 0.8, in t = 3.125 y^2 - 1.",
    "S1": "erfcInv(z) / s over 0.0025 <= z <= 0.2, in t = 2.565490123147816 - 1.5488130423732616 s.",
    "S2": "erfcInv(z) / s over 5e-16 <= z < 0.0025, in t = 2.2879157162633574 - 0.5594576313298323 s.",
    "S3": "erfcInv(z) / s below z = 5e-16 (to about 1e-300), in t = 2.7949908201245997 - 9.199992358830151 / sqrt(s).",
}


def main():
    """Prints the tables as they appear in ErfcInv.cpp."""
    blocks = []
    for name in ("S0", "S1", "S2", "S3"):
        lines, line = [], "   "
        for c in coefficients(name):
            item = f" {float(c)!r},"
            if len(line) + len(item) > 100:
                lines.append(line)
                line = "   "
            line += item
        lines.append(line)
        blocks.append(f"// {COMMENTS[name]}\nconstexpr double k{name}[] = {{\n" + "\n".join(lines) + "\n};\n")
    print("\n".join(blocks), end="")


if __name__ == "__main__":
    main()
