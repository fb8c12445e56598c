#!/usr/bin/env python3
"""Checks that no program holds two different types of one name: every class,
struct, union or enum defined at namespace scope has one definition per
namespace across the files linked into each executable and module.

Two headers that each define `onco::AreaInfo` compile on their own; the linker
then keeps one copy of each inline member function or vector instantiation of
the name and gives it to both, so one caller reads the other's layout. No
compiler flag reports it short of link-time optimisation of the whole tool.

Reads CMake's code model from a build folder, as check_layers.py does, and for
each executable and module target follows the quoted includes of the sources
it links to find the files in it; a type is named by its enclosing namespaces.
Types in an anonymous namespace, inside a function or nested in a class body
have no clash across files and are left out; a name defined twice in one file
(the branches of an #if) counts once.

Prints one line per clash, naming the type, the program and the files, and
exits 1; exits 0 on a clean tree and 2 when it cannot run.

  check_one_definition.py BUILD_DIR
"""

import bisect
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402  (the code model reader)

PROGRAM_TYPES = ("EXECUTABLE", "MODULE_LIBRARY", "SHARED_LIBRARY")
TYPE_KEYS = ("class", "struct", "union", "enum")
TOKEN_RE = re.compile(r"[A-Za-z_]\w*|::|\S")


class ParseError(Exception):
    pass


def strip_code(text):
    """The text without comments, literals and preprocessor lines; newlines kept."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive runs to the first newline not escaped by a backslash.
            start = i
            while i < n and text[i] != "\n":
                i += 2 if text[i] == "\\" and i + 1 < n else 1
            out.append("\n" * text.count("\n", start, i))
            continue
        if c == "\n":
            out.append(c)
            line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            out.append(" ")
            i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end) or " ")
            i = end
            continue
        if c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")
                                                       or text[i - 1] in "8uUL"):
            open_paren = text.find("(", i + 2)
            if open_paren >= 0:
                delim = ")" + text[i + 2:open_paren] + '"'
                end = text.find(delim, open_paren)
                end = n if end < 0 else end + len(delim)
                out.append('""' + "\n" * text.count("\n", i, end))
                i = end
                continue
        if c == '"' or c == "'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                # A digit separator (3'000'000) is no literal; a prefix (u8'a') is.
                j = i - 1
                while j > 0 and (text[j - 1].isalnum() or text[j - 1] == "_"):
                    j -= 1
                if text[j].isdigit():
                    i += 1
                    continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append('""')
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def skip_balanced(tokens, i, open_tok, close_tok):
    """The index past the token closing the one at i."""
    depth = 0
    while i < len(tokens):
        if tokens[i] == open_tok:
            depth += 1
        elif tokens[i] == close_tok:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def skip_attributes(tokens, i):
    while i < len(tokens):
        if tokens[i] == "[" and i + 1 < len(tokens) and tokens[i + 1] == "[":
            i = skip_balanced(tokens, i, "[", "]")
        elif tokens[i] in ("alignas", "__attribute__", "__declspec") and i + 1 < len(tokens) \
                and tokens[i + 1] == "(":
            i = skip_balanced(tokens, i + 1, "(", ")")
        else:
            return i
    return i


def type_definition(tokens, i):
    """For a class key at i: (name, index of its body's brace) of a definition,
    (None, index) of an unnamed type or a specialisation, or None when the key
    only names a type (a declaration, a parameter, a template parameter)."""
    j = i + 1
    if tokens[i] == "enum" and j < len(tokens) and tokens[j] in ("class", "struct"):
        j += 1
    j = skip_attributes(tokens, j)
    name = []
    while j < len(tokens) and re.match(r"[A-Za-z_]", tokens[j]) and tokens[j] != "final":
        name.append(tokens[j])
        j += 1
        if j < len(tokens) and tokens[j] == "::":
            name.append("::")
            j += 1
        else:
            break
    specialised = j < len(tokens) and tokens[j] == "<" and name
    if specialised:
        return scan_to_body(tokens, j, None)
    if j < len(tokens) and tokens[j] == "final":
        j += 1
    if j >= len(tokens):
        return None
    if tokens[j] == "{" or tokens[j] == ":":
        return scan_to_body(tokens, j, "".join(name) or None)
    return None


def scan_to_body(tokens, j, name):
    """From the head's rest at j: (name, brace index) if a body follows before
    any ';', else None."""
    depth = 0
    while j < len(tokens):
        t = tokens[j]
        if t in "(<[":
            depth += 1
        elif t in ")>]":
            depth -= 1
            if depth < 0:
                return None
        elif t == ";" and depth == 0:
            return None
        elif t == "{" and depth <= 0:
            return name, j
        j += 1
    return None


def definitions(text, path):
    """The (qualified name, line) of each type defined at namespace scope."""
    code = strip_code(text)
    tokens, lines = [], []
    for m in TOKEN_RE.finditer(code):
        tokens.append(m.group())
        lines.append(m.start())
    starts = [0]
    for m in re.finditer("\n", code):
        starts.append(m.end())

    def line_of(k):
        return bisect.bisect_right(starts, lines[k])

    found = []
    # Each open brace: ("ns", names), ("anon",), ("class",), ("block",), ("linkage",).
    stack = []
    pending = {}  # brace index -> scope to push
    i = 0
    while i < len(tokens):
        t = tokens[i]
        if t == "namespace":
            j = i + 1
            if j < len(tokens) and tokens[j] == "inline":
                j += 1
            names = []
            while j < len(tokens) and re.match(r"[A-Za-z_]", tokens[j]):
                if tokens[j] != "inline":
                    names.append(tokens[j])
                j += 1
                if j < len(tokens) and tokens[j] == "::":
                    j += 1
                else:
                    break
            j = skip_attributes(tokens, j)
            if j < len(tokens) and tokens[j] == "{":
                pending[j] = ("ns", names) if names else ("anon",)
                i = j
                continue
            i = j
            continue
        if t == "extern" and i + 2 < len(tokens) and tokens[i + 1] == '""' and tokens[i + 2] == "{":
            pending[i + 2] = ("linkage",)
            i += 2
            continue
        if t in TYPE_KEYS and not (i > 0 and tokens[i - 1] in ("enum", "friend")):
            head = type_definition(tokens, i)
            if head is not None:
                name, brace = head
                pending[brace] = ("class",)
                at_namespace = all(s[0] in ("ns", "linkage") for s in stack)
                if name and at_namespace and not name.startswith("::"):
                    namespaces = [n for s in stack if s[0] == "ns" for n in s[1]]
                    found.append(("::".join(namespaces + [name]), line_of(i)))
                i = brace
                continue
        if t == "{":
            stack.append(pending.pop(i, ("block",)))
        elif t == "}":
            if not stack:
                raise ParseError(f"{path}:{line_of(i)}: a closing brace without its opening one")
            stack.pop()
        i += 1
    if stack:
        raise ParseError(f"{path}: {len(stack)} brace(s) left open at the end")
    return found


def program_files(target, targets, include_cache):
    """Every source of the target's link closure and every project header they
    include, directly or through other headers."""
    files, todo = set(), []
    for name in sorted(target.closure):
        t = targets[name]
        for src in t.sources:
            if src.endswith(check_layers.SOURCE_EXTS):
                todo.append((src, t.include_dirs))
    while todo:
        path, include_dirs = todo.pop()
        if path in files:
            continue
        files.add(path)
        for inc in check_layers.read_includes(path, include_cache):
            header = check_layers.resolve(inc, path, include_dirs)
            if header is not None and header not in files:
                todo.append((header, include_dirs))
    return files


def check(top, targets):
    include_cache, defs_cache = {}, {}
    clashes = {}  # qualified name -> (set of files, set of programs)
    for target in sorted(targets.values(), key=lambda t: t.name):
        if target.kind not in PROGRAM_TYPES:
            continue
        by_name = {}
        for path in program_files(target, targets, include_cache):
            if not path.startswith(top + os.sep):
                continue  # a third-party header found on the include path
            if path not in defs_cache:
                try:
                    with open(path, encoding="utf-8", errors="replace") as f:
                        defs_cache[path] = definitions(f.read(), os.path.relpath(path, top))
                except OSError as e:
                    raise check_layers.SetupError(f"{path}: cannot read: {e.strerror}")
            for name, line in defs_cache[path]:
                by_name.setdefault(name, set()).add(f"{os.path.relpath(path, top)}:{line}")
        for name, places in by_name.items():
            if len({p.rsplit(":", 1)[0] for p in places}) > 1:
                entry = clashes.setdefault(name, (set(), set()))
                entry[0].update(places)
                entry[1].add(target.name)
    return clashes


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    try:
        top, targets = check_layers.load_codemodel(os.path.abspath(argv[0]))
        clashes = check(top, targets)
    except (check_layers.SetupError, ParseError) as e:
        print(f"check_one_definition: {e}", file=sys.stderr)
        return 2
    for name in sorted(clashes):
        places, programs = clashes[name]
        shown = sorted(programs)
        more = f" and {len(shown) - 3} more" if len(shown) > 3 else ""
        print(f"{name}: defined in {', '.join(sorted(places))}; linked together into "
              f"{', '.join(shown[:3])}{more}")
    if clashes:
        print(f"check_one_definition: {len(clashes)} type name(s) with two definitions",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
