# count_reads.py: a class for the Python algorithm that counts the reads
# (default mask) starting in each window, per contig, merges the shards'
# counts in accumulate and writes "contig<TAB>count" lines at close. The
# total is module state, so two segments running this script show whether
# they share it. Word: the output path, declared so that the run checks and
# creates it at start-up.
TOTAL = [0]


class Counter:
    def __init__(self, context, out):
        self.out = context.output(out)
        self.counts = {}

    def open(self):
        pass

    def engine(self, context):
        return Engine(context)

    def accumulate(self, counts):
        for contig, n in counts.items():
            self.counts[contig] = self.counts.get(contig, 0) + n
            TOTAL[0] += n

    def close(self):
        with open(self.out, 'w') as f:
            for contig, n in self.counts.items():
                f.write('%s\t%d\n' % (contig, n))
            f.write('total\t%d\n' % TOTAL[0])


class Engine:
    def __init__(self, context):
        self.context = context

    def start(self):
        self.counts = {}

    def step(self, start, end):
        contig = self.context.contig[0]
        for read in self.context.fetch_reads(start, end):
            if read.start >= start:
                self.counts[contig] = self.counts.get(contig, 0) + 1

    def stop(self):
        return self.counts
