#!/usr/bin/env python3
"""An independent evaluator of the feature-expression language, the oracle of
ExpressionOracleTest:
  expr_oracle.py HEADER.vcf CASES.tsv
HEADER.vcf holds the "##" lines and the "#CHROM" line (sample names);
CASES.tsv holds lines "E<TAB>expression" and "L<TAB>data line (tabs as \\t)".
For every expression, in order, and every data line, in order, prints
"<text value><TAB><record value>" (values as repr, nan and inf included), or
"error<TAB>message" once per expression (and nothing per line) when the
expression is refused.

Rules: + - * / % left-associative with * / % binding tighter; one sign
before a primary; a number literal (with its own sign, tried first) may be
nan, nan(...), inf or infinity in any case; names [A-Za-z_][A-Za-z0-9_]*
with optional <sample> then [subscript]; x/0 and x%0 are 0.5, % is C's fmod;
QUAL is the QUAL column ("." is 0 on a line and NaN on a record), NAME an
INFO field, NAME<n> the FORMAT field of sample column n; a list sums, a
subscript picks; values read like strtod ("." and other text read 0); absent
fields are NaN. Refusals: "Failed to parse expression <text>", the grammar
library's expectation failure where an operand, ")" or a bracket part is
missing, "Unknown genotype field", "Invalid sample index", "Unknown info
field", "Non-numeric field", "Subscript for scalar field", "Subscript out of
bound for array field", checked per variable in the order (no sample first,
sample index, name, no subscript first, subscript).
"""
import math
import re
import sys

EXPECT = "boost::spirit::qi::expectation_failure"
NAN = float("nan")
NUMBER = re.compile(r"[+-]?(?:(?:nan(?:\([^)]*\))?)|(?:inf(?:inity)?)|(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?))",
                    re.IGNORECASE)
STRTOD = re.compile(r"\s*" + NUMBER.pattern, re.IGNORECASE)
SPACE = " \t\n\v\f\r"


class Refused(Exception):
    pass


def strtod(text):
    m = STRTOD.match(text)
    if not m:
        return 0.0
    t = m.group(0).strip().lower()
    sign = -1.0 if t.startswith("-") else 1.0
    body = t.lstrip("+-")
    if body.startswith("nan"):
        return NAN
    if body.startswith("inf"):
        return sign * math.inf
    return float(t)


class Parser:
    def __init__(self, text):
        self.t, self.p = text, 0

    def skip(self):
        while self.p < len(self.t) and self.t[self.p] in SPACE:
            self.p += 1

    def peek(self):
        return self.t[self.p] if self.p < len(self.t) else ""

    def parse(self):
        tree = self.expression()
        if tree is None:
            raise Refused("Failed to parse expression " + self.t)
        self.skip()
        if self.p != len(self.t):
            raise Refused("Failed to parse expression " + self.t)
        return tree

    def expression(self):
        left = self.term()
        if left is None:
            return None
        while True:
            self.skip()
            op = self.peek()
            if op not in ("+", "-") or op == "":
                return left
            self.p += 1
            right = self.term()
            if right is None:
                raise Refused(EXPECT)
            left = (op, left, right)

    def term(self):
        left = self.unary()
        if left is None:
            return None
        while True:
            self.skip()
            op = self.peek()
            if op not in ("*", "/", "%") or op == "":
                return left
            self.p += 1
            right = self.unary()
            if right is None:
                raise Refused(EXPECT)
            left = (op, left, right)

    def unary(self):
        node = self.primary()
        if node is not None:
            return node
        self.skip()
        op = self.peek()
        if op not in ("+", "-") or op == "":
            return None
        self.p += 1
        node = self.primary()
        if node is None:
            raise Refused(EXPECT)
        return ("neg", node) if op == "-" else node

    def unsigned(self):
        self.skip()
        m = re.compile(r"\d+").match(self.t, self.p)
        if not m or int(m.group(0)) > 0xFFFFFFFF:
            raise Refused(EXPECT)
        self.p = m.end()
        return int(m.group(0))

    def primary(self):
        self.skip()
        m = NUMBER.match(self.t, self.p)
        if m:
            self.p = m.end()
            return ("num", strtod(m.group(0)))
        m = re.compile(r"[A-Za-z_][A-Za-z0-9_]*").match(self.t, self.p)
        if m:
            self.p = m.end()
            sample = subscript = None
            self.skip()
            if self.peek() == "<":
                self.p += 1
                sample = self.unsigned()
                self.skip()
                if self.peek() != ">":
                    raise Refused(EXPECT)
                self.p += 1
                self.skip()
            if self.peek() == "[":
                self.p += 1
                subscript = self.unsigned()
                self.skip()
                if self.peek() != "]":
                    raise Refused(EXPECT)
                self.p += 1
            return ("var", m.group(0), sample, subscript)
        if self.peek() == "(":
            self.p += 1
            node = self.expression()
            if node is None:
                raise Refused(EXPECT)
            self.skip()
            if self.peek() != ")":
                raise Refused(EXPECT)
            self.p += 1
            return node
        return None


def variables(node, out):
    if node[0] == "var":
        out.add(node[1:])
    elif node[0] == "neg":
        variables(node[1], out)
    elif node[0] in "+-*/%":
        variables(node[1], out)
        variables(node[2], out)


def check(vs, info, fmt, samples):
    def order(v):
        name, sample, sub = v
        return (sample is not None, sample or 0, name.encode(), sub is not None, sub or 0)
    for name, sample, sub in sorted(vs, key=order):
        if sample is not None:
            if name not in fmt:
                raise Refused("Unknown genotype field " + name)
            if sample >= len(samples):
                raise Refused("Invalid sample index %d" % sample)
            number, typ = fmt[name]
        elif name == "QUAL":
            continue
        else:
            if name not in info:
                raise Refused("Unknown info field " + name)
            number, typ = info[name]
        if typ not in ("Integer", "Float"):
            raise Refused("Non-numeric field " + name)
        if sub is not None and number is not None:
            if number == "1":
                raise Refused("Subscript for scalar field " + name)
            m = re.match(r"\d+", number)
            if m and sub >= int(m.group(0)):
                raise Refused("Subscript out of bound for array field " + name)


def field(values, sub):
    if sub is None:
        return sum(strtod(v) for v in values)
    return strtod(values[sub]) if sub < len(values) else NAN


def value_of(v, cols, record):
    name, sample, sub = v
    if sample is None and name == "QUAL":
        if cols[5] == ".":
            return NAN if record else 0.0
        return strtod(cols[5])
    if sample is None:
        val = NAN
        for item in cols[7].split(";") if len(cols) > 7 else []:
            key, eq, text = item.partition("=")
            if eq and text and key == name:
                pieces = text.split(",")
                if sub is None or sub < len(pieces):
                    val = field(pieces, sub)
        return val
    if len(cols) < 10 or cols[8] == "":
        return NAN
    keys = cols[8].split(":")
    column = cols[9 + sample] if 9 + sample < len(cols) else None
    if column is None or name not in keys:
        return NAN
    values = column.split(":")
    j = keys.index(name)
    if j >= len(values):
        return NAN
    pieces = values[j].split(",")
    return field(pieces, sub) if sub is None or sub < len(pieces) else NAN


def run(node, env):
    kind = node[0]
    if kind == "num":
        return node[1]
    if kind == "var":
        return env[node[1:]]
    if kind == "neg":
        return -run(node[1], env)
    a, b = run(node[1], env), run(node[2], env)
    if kind == "+":
        return a + b
    if kind == "-":
        return a - b
    if kind == "*":
        if (math.isinf(a) and b == 0) or (math.isinf(b) and a == 0):
            return NAN
        return a * b
    if b == 0:
        return 0.5
    if kind == "/":
        return a / b if not (math.isnan(a) or math.isnan(b)) else NAN
    if math.isnan(a) or math.isnan(b) or math.isinf(a):
        return NAN
    return math.fmod(a, b)


def main():
    info, fmt, samples = {}, {}, []
    for line in open(sys.argv[1]):
        line = line.rstrip("\n")
        m = re.match(r"##(INFO|FORMAT)=<ID=([^,>]+)(.*)>$", line)
        if m:
            number = re.search(r"Number=([^,>]*)", m.group(3))
            typ = re.search(r"Type=([^,>]*)", m.group(3))
            (info if m.group(1) == "INFO" else fmt)[m.group(2)] = (number.group(1) if number else None,
                                                                   typ.group(1) if typ else None)
        elif line.startswith("#CHROM"):
            samples = line.split("\t")[9:]
    expressions, lines = [], []
    for line in open(sys.argv[2]):
        kind, _, text = line.rstrip("\n").partition("\t")
        (expressions if kind == "E" else lines).append(text.replace("\\t", "\t"))
    for text in expressions:
        try:
            if any(ord(c) > 127 for c in text):
                raise Refused("Non-ASCII character in expression " + text)
            tree = Parser(text).parse()
            vs = set()
            variables(tree, vs)
            check(vs, info, fmt, samples)
        except Refused as e:
            print("error\t" + str(e))
            continue
        for line in lines:
            cols = line.split("\t")
            out = []
            for record in (False, True):
                env = {v: value_of(v, cols, record) for v in vs}
                out.append(repr(run(tree, env)))
            print("\t".join(out))


main()
