"""The key of an indel that names it the same however it was placed: its
left-most position on the reference, then D and the deleted length or I and
the inserted bases. Shared by the realignment checker and the bench scripts
that plant indels and explain the missed ones."""


def left_align(ref, pos, kind, length, ins):
    if kind == "D":
        while pos > 0 and ref[pos - 1] == ref[pos + length - 1]:
            pos -= 1
        return "%d:D%d" % (pos, length)
    while pos > 0 and ins[-1] == ref[pos - 1]:
        ins = ref[pos - 1] + ins[:-1]
        pos -= 1
    return "%d:I%s" % (pos, ins)
