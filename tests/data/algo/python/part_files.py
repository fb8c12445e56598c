# part_files.py: a class for the Python algorithm that keeps each shard's
# read count in a file of the run's own (context.tempfile, named after the
# output) and joins those files into its output at close, as a script does
# with shard results too large to hand back. Word: the output path.
import os


class PartCounter:
    def __init__(self, context, out):
        self.name = out
        self.out = context.output(out)
        self.parts = []

    def open(self):
        pass

    def engine(self, context):
        return Engine(context, self.name)

    def accumulate(self, part):
        self.parts.append(part)

    def close(self):
        with open(self.out, 'w') as f:
            for part in self.parts:
                with open(part) as p:
                    f.write(p.read())
                os.unlink(part)


class Engine:
    def __init__(self, context, name):
        self.context = context
        self.name = name

    def start(self):
        self.part = self.context.tempfile(self.name, 4)
        self.count = 0

    def step(self, start, end):
        for read in self.context.fetch_reads(start, end):
            if read.start >= start:
                self.count += 1

    def stop(self):
        with open(self.part, 'w') as f:
            f.write('%s\t%d\n' % (self.context.fragment[0], self.count))
        return self.part
