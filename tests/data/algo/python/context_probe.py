# context_probe.py: a class for the Python algorithm (passthru mode) that
# records what the Context's random access gives, for check_context.py to
# hold against pysam and samtools. Words: the contig to probe, its length and
# the output path (JSON).
import json

MASKS = [0, 0x704, 0x4, 0x10, 0x400, 0x900]


class Probe:
    def __init__(self, context, contig, length, out):
        self.context, self.contig, self.length, self.out = context, contig, int(length), out

    def open(self):
        pass

    def run(self):
        c, n, ctx = self.contig, self.length, self.context
        result = {'fetch_ref': [], 'fetch_reads': {}, 'coverage': []}
        for start, end in [(0, 70), (100, 160), (n - 10, n + 100), (50, 50), (60, 50), (n, n + 10)]:
            result['fetch_ref'].append([c, start, end, ctx.fetch_ref(c, start, end)])
        try:
            ctx.fetch_ref('no_such_contig', 0, 10)
        except RuntimeError as e:
            result['fetch_ref_error'] = str(e)
        for mask in MASKS:
            reads = ctx.fetch_reads(c, 0, n, mask)
            result['fetch_reads'][str(mask)] = [[r.name, r.flags, r.start] for r in reads]
        for start, end in [(1000, 1300), (0, n), (500, 500)]:
            reads = ctx.fetch_reads(c, start, end)
            result['coverage'].append([start, end, list(ctx.coverage(start, end, reads))])
        # Random access purges the reads of the call before.
        kept = ctx.fetch_reads(c, 0, n)[0]
        ctx.fetch_reads(c, 0, 10)
        try:
            kept.name
        except RuntimeError as e:
            result['purged'] = str(e)
        with open(self.out, 'w') as f:
            json.dump(result, f)

    def close(self):
        pass
