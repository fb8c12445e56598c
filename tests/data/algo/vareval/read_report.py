#!/usr/bin/python3
# Reads an evaluation report in the GATKReport v1.1 text-table layout as an
# independent reader would, and checks its shape: the file header's table
# count; per table a table line whose format list has one entry per column,
# a name line, a header row, as many data rows as the table line says, each
# with the header's column count, then an empty line; rows in the order of
# their cells (comp track, eval track, expression, then all/known/novel),
# each cell once, with 20 rows per cell in IndelLengthHistogram.
# Prints "<table>\t<rows>" per table; exits 1 naming the first fault.
# Usage: read_report.py report.txt
import sys

NOVELTY = ["all", "known", "novel"]


def fail(message):
    print("read_report: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    lines = open(sys.argv[1]).read().split("\n")
    if lines[-1] != "":
        fail("no final line end")
    lines.pop()
    head = lines[0].split(":")
    if len(head) != 3 or head[0] != "#" or head[1] != "GATKReport.v1.1":
        fail("bad file header " + lines[0])
    n_tables, at = int(head[2]), 1
    for _ in range(n_tables):
        spec = lines[at]
        if not spec.startswith("#:GATKTable:") or not spec.endswith(":;"):
            fail("bad table line " + spec)
        fields = spec[len("#:GATKTable:"):-2].split(":")
        n_cols, n_rows, formats = int(fields[0]), int(fields[1]), fields[2:]
        if len(formats) != n_cols:
            fail("%d formats for %d columns" % (len(formats), n_cols))
        name_line = lines[at + 1].split(":", 3)
        if name_line[:2] != ["#", "GATKTable"] or len(name_line) != 4:
            fail("bad name line " + lines[at + 1])
        name = name_line[2]
        header = lines[at + 2].split("\t")
        if len(header) != n_cols or header[0] != name:
            fail("%s: header row of %d columns" % (name, len(header)))
        strata = [i for i, h in enumerate(header) if h in ("CompRod", "EvalRod", "JexlExpression", "Novelty")]
        if strata != [1, 2, 3, 4]:
            fail("%s: stratifier columns %s" % (name, strata))
        rows = lines[at + 3:at + 3 + n_rows]
        if len(rows) != n_rows or lines[at + 3 + n_rows] != "":
            fail("%s: %d rows announced, not followed by an empty line" % (name, n_rows))
        keys = []
        for row in rows:
            cells = row.split("\t")
            if len(cells) != n_cols or cells[0] != name:
                fail("%s: row of %d cells: %s" % (name, len(cells), row))
            if cells[3] != "none" or cells[4] not in NOVELTY:
                fail("%s: bad strata %s" % (name, cells[1:5]))
            # Track names come in byte order of their names.
            keys.append((cells[1].encode(), cells[2].encode(), NOVELTY.index(cells[4])))
        per_cell = 20 if name == "IndelLengthHistogram" else 1
        for i in range(0, len(keys), per_cell):
            if len(set(keys[i:i + per_cell])) != 1:
                fail("%s: a cell without its %d rows" % (name, per_cell))
        cells = keys[::per_cell]
        if cells != sorted(cells) or len(set(cells)) != len(cells):
            fail("%s: cells out of order" % name)
        print("%s\t%d" % (name, n_rows))
        at += 4 + n_rows
    if at != len(lines):
        fail("%d lines after the last table" % (len(lines) - at))


main()
