# window_coverage.py: a class for kestrova's Python algorithm that writes, per
# traversal window, the reads fetched (default mask) that start in it and the
# sum of the depth over it: "contig<TAB>start<TAB>end<TAB>reads<TAB>depth".
# Word: the output path, declared so that the run checks and creates it at
# start-up, and opened once it has. bench/run_python.sh holds it against pysam.
class Coverage:
    def __init__(self, context, out):
        self.path = context.output(out)

    def open(self):
        self.out = open(self.path, 'w')

    def engine(self, context):
        return Engine(context)

    def accumulate(self, lines):
        self.out.writelines(lines)

    def close(self):
        self.out.close()


class Engine:
    def __init__(self, context):
        self.context = context

    def start(self):
        self.lines = []

    def step(self, start, end):
        ctx = self.context
        reads = ctx.fetch_reads(start, end)
        starting = sum(1 for r in reads if r.start >= start)
        depth = sum(ctx.coverage(start, end, reads))
        self.lines.append('%s\t%d\t%d\t%d\t%d\n' % (ctx.contig[0], start, end, starting, depth))

    def stop(self):
        return self.lines
