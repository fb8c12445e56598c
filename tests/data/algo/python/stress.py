# stress.py: a class for the Python algorithm that touches everything on
# every window: fetch_reads (twice), coverage, fetch_ref and every Read
# attribute, and merges a checksum per shard. Word: the output path.
class Stress:
    def __init__(self, context, out):
        self.out, self.total = out, 0
        context.extension = (300, 300)

    def open(self):
        pass

    def engine(self, context):
        return Engine(context)

    def accumulate(self, value):
        self.total += value

    def close(self):
        with open(self.out, 'w') as f:
            f.write('%d\n' % self.total)


class Engine:
    def __init__(self, context):
        self.context = context

    def start(self):
        self.sum = 0

    def step(self, start, end):
        ctx = self.context
        reads = ctx.fetch_reads(start, end) + ctx.fetch_reads(start, end, 0)
        self.sum += sum(ctx.coverage(start, end, reads))
        self.sum += len(ctx.fetch_ref(start, end) or '')
        for r in reads:
            self.sum += (len(r.name) + r.flags + len(r.cigar) + len(r.cigar_blocks) + r.start + r.end
                         + r.mate_start + r.insert_size + r.map_qual + len(r.bases or '') + sum(r.quals or b'')
                         + len(r.aux()) + (r.aux('NM') or 0) + len(r.chr or '') + len(r.mate_chr or '')
                         + len(r.group or {}))
        if start > 200:
            ctx.advance(start - 200)

    def stop(self):
        return self.sum
