#!/usr/bin/env python3
"""Checks that the layers hold: every quoted include of a target's files names
a header of that target or of a target it links, directly or transitively.

Reads CMake's code model (the file API reply the top CMakeLists.txt asks for)
from a build folder, so the layers come from the targets as they are built,
never from a list of folders kept here.

A header belongs to the targets whose sources sit in its folder (the nearest
folder above it that has any, for a header-only subfolder of a layer). Where
several targets share a folder, the one whose source has the header's stem
owns it (Foo.h beside Foo.cpp), else the lowest of them: the one the others
link. Each source is checked against the target that compiles it, each header
under the root (src/) against its owner. Tests and benchmarks are checked the
same way against what they link; their own helper headers are not owned.

Prints one line per violation, naming the file, the include and the rule that
broke, and exits 1; exits 0 on a clean tree and 2 when it cannot run.

  check_layers.py BUILD_DIR [--root src] [--allow FILE]

The allow-list FILE holds "file include" pairs (paths as printed), one a line;
'#' starts a comment. A listed pair is not reported, and a listed pair that no
longer breaks a rule is: the list only ever shrinks.
"""

import argparse
import glob
import json
import os
import re
import sys

CLIENT = "client-kestrova"
HEADER_EXTS = (".h", ".hh", ".hpp", ".inc")
SOURCE_EXTS = (".cpp", ".cc", ".cxx", ".c")
LIBRARY_TYPES = ("STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY",
                 "OBJECT_LIBRARY", "INTERFACE_LIBRARY")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


class SetupError(Exception):
    pass


class Target:
    def __init__(self, name, kind, sources, include_dirs, deps):
        self.name = name
        self.kind = kind
        self.sources = sources          # absolute paths
        self.include_dirs = include_dirs
        self.deps = deps                # names of linked targets
        self.closure = set()            # itself and everything it links


def load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        raise SetupError(f"{path}: cannot read the CMake reply: {e}")


def load_codemodel(build_dir):
    """Returns (top source folder, {name: Target}) from the newest reply."""
    reply_dir = os.path.join(build_dir, ".cmake", "api", "v1", "reply")
    # Index names carry their time of writing, so the last one sorted is the newest.
    indexes = sorted(glob.glob(os.path.join(reply_dir, "index-*.json")))
    if not indexes:
        raise SetupError(f"{build_dir}: no CMake file API reply; configure the build "
                         f"folder again (cmake {build_dir})")
    index = load_json(indexes[-1])
    try:
        model_file = index["reply"][CLIENT]["codemodel-v2"]["jsonFile"]
    except (KeyError, TypeError):
        raise SetupError(f"{indexes[-1]}: no code model answers the {CLIENT} query; "
                         f"configure the build folder again (cmake {build_dir})")
    model = load_json(os.path.join(reply_dir, model_file))
    top = model["paths"]["source"]
    config = model["configurations"][0]

    raw = {}
    for ref in config["targets"]:
        raw[ref["id"]] = load_json(os.path.join(reply_dir, ref["jsonFile"]))

    targets = {}
    for t in raw.values():
        graph = t.get("backtraceGraph", {})
        sources = [os.path.normpath(os.path.join(top, s["path"]))
                   for s in t.get("sources", []) if not s.get("isGenerated")]
        include_dirs = []
        for group in t.get("compileGroups", []):
            for inc in group.get("includes", []):
                if inc["path"] not in include_dirs:
                    include_dirs.append(inc["path"])
        deps = []
        for d in t.get("dependencies", []):
            other = raw.get(d["id"])
            if other is None or other["type"] not in LIBRARY_TYPES:
                continue  # an executable or custom target is built first, never linked
            # add_dependencies orders builds without linking. An interface library
            # is the exception: CMake reports none of its links, so KestrovaLayer
            # mirrors them as build dependencies.
            if t["type"] != "INTERFACE_LIBRARY" and \
                    command_of(graph, d.get("backtrace")) == "add_dependencies":
                continue
            deps.append(other["name"])
        targets[t["name"]] = Target(t["name"], t["type"], sources, include_dirs, deps)

    for t in targets.values():
        stack = [t.name]
        while stack:
            name = stack.pop()
            if name in t.closure or name not in targets:
                continue
            t.closure.add(name)
            stack.extend(targets[name].deps)
    return top, targets


def command_of(graph, node_index):
    if node_index is None:
        return None
    node = graph["nodes"][node_index]
    if "command" not in node:
        return None
    return graph["commands"][node["command"]]


class Owners:
    """Which targets a header under the root belongs to."""

    def __init__(self, root, targets):
        self.root = root
        self.targets = targets
        self.by_folder = {}   # folder -> set of target names
        self.by_stem = {}     # folder/stem -> set of target names
        for t in targets.values():
            for src in t.sources:
                if not is_under(src, root):
                    continue
                folder = os.path.dirname(src)
                self.by_folder.setdefault(folder, set()).add(t.name)
                self.by_stem.setdefault(os.path.splitext(src)[0], set()).add(t.name)
        self.cache = {}

    def of(self, header):
        """The owners of `header` (several only where none is the lowest), or []."""
        if header not in self.cache:
            self.cache[header] = self.find(header)
        return self.cache[header]

    def find(self, header):
        folder = os.path.dirname(header)
        candidates = self.by_stem.get(os.path.splitext(header)[0])
        while not candidates and is_under(folder, self.root):
            candidates = self.by_folder.get(folder)
            folder = os.path.dirname(folder)
        if not candidates:
            return []
        # The lowest candidates: those that link no other candidate.
        return sorted(c for c in candidates
                      if not any(o != c and o in self.targets[c].closure for o in candidates))


def is_under(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def read_includes(path, cache):
    if path not in cache:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                cache[path] = INCLUDE_RE.findall(f.read())
        except OSError as e:
            raise SetupError(f"{path}: cannot read: {e.strerror}")
    return cache[path]


def resolve(include, including_file, include_dirs):
    # The compiler's order for a quoted include: the including file's folder,
    # then the include path.
    for folder in [os.path.dirname(including_file)] + include_dirs:
        candidate = os.path.normpath(os.path.join(folder, include))
        if os.path.isfile(candidate):
            return candidate
    return None


def judge(checker, owners, targets):
    """None if `checker` may include a header of `owners`, else the broken rule."""
    if not owners:
        return "ownerless header: no target's sources sit in its folder or above it"
    closure = targets[checker].closure
    if any(o in closure for o in owners):
        return None
    above = [o for o in owners if checker in targets[o].closure]
    if above:
        return (f"upward include: the header belongs to {above[0]}, a layer above "
                f"{checker} (it links {checker})")
    return (f"unlinked include: the header belongs to {' or '.join(owners)}, "
            f"which {checker} does not link")


def check(top, root, targets):
    """Returns the sorted set of (file, include, line) violations."""
    owners = Owners(root, targets)
    # Every file to check, with the targets it is checked against.
    checked = {}
    for t in targets.values():
        for src in t.sources:
            if src.endswith(SOURCE_EXTS):
                checked.setdefault(src, set()).add(t.name)
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(HEADER_EXTS):
                header = os.path.join(dirpath, name)
                for owner in owners.of(header):
                    checked.setdefault(header, set()).add(owner)

    texts = {}
    violations = set()
    for path in sorted(checked):
        rel = os.path.relpath(path, top)
        is_header = path.endswith(HEADER_EXTS)
        for include in read_includes(path, texts):
            found = {}
            for name in sorted(checked[path]):
                header = resolve(include, path, targets[name].include_dirs + [root])
                if header is None or not is_under(header, root) or header == path:
                    continue  # a system, third-party or test helper header
                found[name] = judge(name, owners.of(header), targets)
            # A header shared by several lowest owners may include what any of them may.
            broken = [rule for rule in found.values() if rule]
            if is_header and len(broken) < len(found):
                continue
            for rule in broken:
                violations.add((rel, include, f'{rel}: #include "{include}": {rule}'))
    return sorted(violations)


def read_allow_list(path):
    entries = []
    try:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                words = line.split("#", 1)[0].split()
                if not words:
                    continue
                if len(words) != 2:
                    raise SetupError(f"{path}:{number}: expected a file and an include, "
                                     f"found {line.strip()!r}")
                entries.append((number, words[0], words[1]))
    except OSError as e:
        raise SetupError(f"{path}: cannot read the allow-list: {e.strerror}")
    return entries


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--root", default="src",
                        help="the folder of layered headers, from the top source folder")
    parser.add_argument("--allow", help="file of allowed violations")
    args = parser.parse_args(argv)
    try:
        top, targets = load_codemodel(os.path.abspath(args.build_dir))
        root = os.path.normpath(os.path.join(top, args.root))
        violations = check(top, root, targets)
        allowed = read_allow_list(args.allow) if args.allow else []
    except SetupError as e:
        print(f"check_layers: {e}", file=sys.stderr)
        return 2

    lines = []
    pairs = {(rel, inc) for rel, inc, _ in violations}
    allowed_pairs = {(rel, inc) for _, rel, inc in allowed}
    for rel, inc, line in violations:
        if (rel, inc) not in allowed_pairs:
            lines.append(line)
    for number, rel, inc in allowed:
        if (rel, inc) not in pairs:
            lines.append(f'{args.allow}:{number}: {rel}: #include "{inc}": stale allow-list '
                         f'entry: it breaks no rule any more, remove the line')
    for line in lines:
        print(line)
    if lines:
        print(f"check_layers: {len(lines)} layer violation(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
