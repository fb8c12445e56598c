# dump_reads.py: a class for the Python algorithm (passthru mode) that writes
# every read placed on the contigs of a .fai, flags not masked, as one JSON
# line of its Read attributes. Words: the .fai path and the output path.
import json


def attributes(read):
    aux = read.aux()
    return {
        'name': read.name, 'flags': read.flags, 'cigar': read.cigar,
        'cigar_blocks': [list(b) for b in read.cigar_blocks],
        'start': read.start, 'end': read.end, 'mate_start': read.mate_start,
        'insert_size': read.insert_size, 'map_qual': read.map_qual,
        'bases': read.bases, 'quals': None if read.quals is None else list(read.quals),
        'aux': [[tag, list(v) if isinstance(v, tuple) else v] for tag, v in aux],
        # aux(tag) gives the first field of each tag
        'aux_tag': {tag: (lambda v: list(v) if isinstance(v, tuple) else v)(read.aux(tag))
                    for tag, _ in reversed(aux)},
        'aux_missing': read.aux('~~'),
        'chr': read.chr, 'mate_chr': read.mate_chr,
        'group': None if read.group is None else dict(read.group),
    }


class Dump:
    def __init__(self, context, fai, out):
        self.context, self.fai, self.out = context, fai, out

    def open(self):
        pass

    def run(self):
        with open(self.out, 'w') as out:
            for line in open(self.fai):
                name, length = line.split('\t')[:2]
                for read in self.context.fetch_reads(name, 0, int(length), 0):
                    out.write(json.dumps(attributes(read)) + '\n')

    def close(self):
        pass
