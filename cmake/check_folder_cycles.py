#!/usr/bin/env python3
"""Checks that the folders of the source tree depend one way: no folder's
files include a header of another folder whose files, directly or through
other folders, include it back.

The layer check reads CMake's targets, so it cannot see two folders that
include each other inside one target; this check reads the files themselves
and takes every folder as its own node, whatever target compiles it. A
folder's parent or child is a folder like any other: `cnv/` including
`cnv/cbs/` while `cnv/cbs/` includes `cnv/` is a cycle too.

A quoted include is resolved as the compiler does: beside the including file
first, then from the root. Includes that resolve to no file under the root
(system, third-party, generated headers) are no edge.

Prints each cycle (a set of folders that reach each other) with one include
for every edge inside it, and exits 1; exits 0 on a tree without cycles and 2
when it cannot run.

  check_folder_cycles.py ROOT
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402  (its include reading and resolving)

SOURCE_EXTS = (".h", ".hh", ".hpp", ".inc", ".cpp", ".cc", ".cxx", ".c")


def folder_edges(root):
    """{folder: {included folder: [(file, include), ...]}}, folders relative to root."""
    edges = {}
    cache = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        here = os.path.relpath(dirpath, root)
        for name in sorted(filenames):
            if not name.endswith(SOURCE_EXTS):
                continue
            path = os.path.join(dirpath, name)
            for include in check_layers.read_includes(path, cache):
                target = check_layers.resolve(include, path, [root])
                if target is None or not check_layers.is_under(target, root):
                    continue
                there = os.path.relpath(os.path.dirname(target), root)
                if there != here:
                    edges.setdefault(here, {}).setdefault(there, []).append(
                        (os.path.relpath(path, root), include))
    return edges


def cycles(edges):
    """The strongly connected sets of more than one folder, each sorted (Tarjan)."""
    nodes = sorted(set(edges) | {d for targets in edges.values() for d in targets})
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in nodes:
        if start in index:
            continue
        # An explicit stack keeps deep trees within Python's recursion limit.
        work = [(start, iter(sorted(edges.get(start, {}))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, {})))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1:
                    found.append(sorted(members))
    return sorted(found)


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    root = os.path.abspath(argv[0])
    if not os.path.isdir(root):
        print(f"check_folder_cycles: {argv[0]}: no such folder", file=sys.stderr)
        return 2
    try:
        edges = folder_edges(root)
    except check_layers.SetupError as e:
        print(f"check_folder_cycles: {e}", file=sys.stderr)
        return 2
    found = cycles(edges)
    for members in found:
        print("folders that include each other: " + ", ".join(members))
        for a in members:
            for b in members:
                uses = edges.get(a, {}).get(b)
                if uses:
                    file, include = uses[0]
                    more = f" (and {len(uses) - 1} more)" if len(uses) > 1 else ""
                    print(f'  {a} -> {b}: {file}: #include "{include}"{more}')
    if found:
        print(f"check_folder_cycles: {len(found)} cycle(s) of folders", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
