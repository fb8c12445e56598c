# engine_checks.py: a class for the Python algorithm (normal mode) whose
# methods assert what the Context gives: the extension's TypeErrors,
# tempfile's suffix rule, no shard inside engine, reads that stay readable
# through a step and are purged after it, the window before kept loaded by
# advance, the coverage argument errors, and a Context that is invalid once
# its engine is gone. With an extension (left right) given as words, it also
# counts the reads it finds in [shard end, shard end + 150) from the shard's
# last window. Words: the output path, then optionally the extension.
import os

KEPT_CONTEXTS = []


def raises(kind, text, call):
    try:
        call()
    except kind as e:
        assert str(e) == text, str(e)
        return
    raise AssertionError('no %s: %s' % (kind.__name__, text))


class Checks:
    def __init__(self, context, out, left='0', right='0'):
        self.context, self.out = context, out
        self.beyond = 0
        raises(TypeError, 'The extension attribute value must be a tuple of size 2',
               lambda: setattr(context, 'extension', [1, 2]))
        raises(TypeError, 'The extension attribute value must be a tuple of size 2',
               lambda: setattr(context, 'extension', (1, 2, 3)))
        raises(TypeError, 'The extension attribute values must be integers',
               lambda: setattr(context, 'extension', (1, 2.0)))
        raises(TypeError, 'Cannot delete the extension attribute', lambda: delattr(context, 'extension'))
        context.extension = (int(left), int(right))

    def open(self):
        assert self.context.fragment is None and self.context.contig is None
        # tempfile: the suffix length defaults to 0 and must be smaller than
        # the name's last component.
        for name, suffix, ending in [('sub/plain', None, ''), ('dir/part.tsv', 4, '.tsv')]:
            path = self.context.tempfile(name) if suffix is None else self.context.tempfile(name, suffix)
            base = os.path.basename(name)
            stem = base[:len(base) - (suffix or 0)]
            assert os.path.basename(path).startswith(stem + '_') and path.endswith(ending), path
            assert os.path.isfile(path), path
            os.unlink(path)
        raises(ValueError, 'tempfile: the suffix length 3 must be at least 0 and smaller than the length of "abc"',
               lambda: self.context.tempfile('dir/abc', 3))

    def engine(self, context):
        assert context.fragment is None and context.contig is None, context.fragment
        assert context.extension == self.context.extension
        KEPT_CONTEXTS.append(context)
        return Engine(context)

    def accumulate(self, beyond):
        self.beyond += beyond

    def close(self):
        raises(RuntimeError, 'The context is no longer valid', lambda: KEPT_CONTEXTS[0].mode)
        raises(RuntimeError, 'The context is no longer valid', lambda: KEPT_CONTEXTS[0].fetch_reads(0, 10))
        with open(self.out, 'w') as f:
            f.write('%d\n' % self.beyond)


class Engine:
    def __init__(self, context):
        self.context = context
        self.kept = None

    def start(self):
        self.beyond = 0
        self.previous = None
        assert self.context.fragment[0] == self.context.contig[0]

    def step(self, start, end):
        ctx = self.context
        if self.kept is not None:
            raises(RuntimeError, 'The read has been purged', lambda: self.kept.bases)
        first = ctx.fetch_reads(start, end)
        second = ctx.fetch_reads(start, end)
        assert [r.name for r in first] == [r.name for r in second]
        if first:
            first[0].bases
            self.kept = first[0]
        raises(TypeError, 'The third argument is not a sequence', lambda: ctx.coverage(start, end, 5))
        if first:
            raises(TypeError, 'Element 1 is not a Read object', lambda: ctx.coverage(start, end, first[:1] + [3]))
        # advance(start) in the step before keeps that window's reads loaded.
        if self.previous is not None:
            before, names = self.previous
            assert [r.name for r in ctx.fetch_reads(before, start)] == names, before
        ctx.advance(start)
        self.previous = (start, [r.name for r in first])
        shard_end = ctx.fragment[2]
        if end == shard_end and end < ctx.contig[2]:
            self.beyond += len(ctx.fetch_reads(end, end + 150))

    def stop(self):
        return self.beyond
