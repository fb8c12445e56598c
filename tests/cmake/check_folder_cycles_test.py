#!/usr/bin/env python3
"""The folder cycle check on small trees written here: each case is a tree of
files with their quoted includes, and the cycles the check must print (none
for a tree whose folders depend one way)."""

import os
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(TOP, "cmake", "check_folder_cycles.py")


def write_tree(root, files):
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write("// %s\n#pragma once\n" % os.path.basename(path))
            for include in includes:
                f.write('#include "%s"\n' % include)
            f.write("#include <vector>\n")


def run(files):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckFolderCyclesTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            # Folders that depend one way, with includes of missing and system
            # headers and of the file's own folder: no cycle.
            ("one way", {
                "a/A.h": ["b/B.h", "a/A2.h", "gone/Missing.h"],
                "a/A2.h": [],
                "b/B.h": ["c/C.h"],
                "b/B.cpp": ["b/B.h", "c/C.h"],
                "c/C.h": [],
             }, []),
            # Two folders that include each other, one edge from a .cpp.
            ("pair", {
                "a/A.h": ["b/B.h"],
                "b/B.h": [],
                "b/B.cpp": ["a/A.h"],
             }, [["a", "b"]]),
            # A cycle through three folders, beside a folder outside it.
            ("ring", {
                "x/X.h": ["y/Y.h"],
                "y/Y.h": ["z/Z.h"],
                "z/Z.h": [],
                "z/Z.cpp": ["x/X.h", "w/W.h"],
                "w/W.h": [],
             }, [["x", "y", "z"]]),
            # A parent and its subfolder are two folders: one includes the other back.
            ("parent and child", {
                "cnv/Cnv.h": ["cnv/cbs/Seg.h"],
                "cnv/cbs/Seg.cpp": ["cnv/Cnv.h"],
                "cnv/cbs/Seg.h": [],
             }, [["cnv", "cnv/cbs"]]),
            # An include written beside the file is resolved there first.
            ("relative include", {
                "p/P.h": ["../q/Q.h"],
                "q/Q.h": ["p/P.h"],
             }, [["p", "q"]]),
            # Two cycles apart are reported apart.
            ("two cycles", {
                "a/A.h": ["b/B.h"], "b/B.h": ["a/A.h"],
                "c/C.h": ["d/D.h"], "d/D.h": ["c/C.h"],
             }, [["a", "b"], ["c", "d"]]),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                code, out = run(files)
                self.assertEqual(code, 1 if expected else 0, out)
                found = [line.split(": ", 1)[1].split(", ")
                         for line in out.splitlines() if line.startswith("folders")]
                self.assertEqual(found, expected)

    def test_edge_names_the_file_and_the_include(self):
        code, out = run({"a/A.h": ["b/B.h"], "b/B.cpp": ["a/A.h"], "b/B2.cpp": ["a/A.h"],
                         "b/B.h": []})
        self.assertEqual(code, 1)
        self.assertIn('  a -> b: a/A.h: #include "b/B.h"\n', out)
        self.assertIn('  b -> a: b/B.cpp: #include "a/A.h" (and 1 more)\n', out)

    def test_missing_root_cannot_run(self):
        done = subprocess.run([sys.executable, SCRIPT, "/nonexistent/src"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("no such folder", done.stderr)


if __name__ == "__main__":
    unittest.main()
