#!/usr/bin/env python3
"""The layer check on a small CMake project, configured here by the real CMake
with the real kestrova_layer, in which one include breaks each rule and the
others show what must pass: links seen through an interface library, a
header-only subfolder, a folder shared by two targets, a same-folder include
and an add_dependencies that orders builds without linking.

Run by CTest with CMAKE_COMMAND (and CMAKE_GENERATOR) in the environment.
"""

import os
import subprocess
import sys
import tempfile
import unittest

import mini_project

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(TOP, "cmake", "check_layers.py")

CMAKE_LISTS = f"""
cmake_minimum_required(VERSION 3.25)
project(mini LANGUAGES CXX)
include_directories(${{CMAKE_SOURCE_DIR}}/src)
include({TOP}/cmake/KestrovaLayer.cmake)
add_subdirectory(src/base)
add_subdirectory(src/side)
add_subdirectory(src/hdr)
add_subdirectory(src/mid)
add_subdirectory(src/top)
add_executable(top_test tests/TopTest.cpp)
target_link_libraries(top_test PRIVATE top)
"""

# path -> text; a source's text is only its includes, as nothing is compiled.
FILES = {
    "CMakeLists.txt": CMAKE_LISTS,
    "src/loose.h": "",
    "src/base/CMakeLists.txt": "kestrova_layer(base DIRS detail)\n",
    "src/base/Log.cpp": '#include "base/Log.h"\n',
    "src/base/Log.h": "",
    # A header-only subfolder belongs to the layer above it.
    "src/base/detail/Detail.h": '#include "base/Log.h"\n#include "mid/Mid.h"\n',
    "src/side/CMakeLists.txt": "kestrova_layer(side PUBLIC base)\n",
    "src/side/Side.cpp": '#include "side/Side.h"\n#include "base/detail/Detail.h"\n',
    "src/side/Side.h": "",
    # An interface library: no sources but headers, linking side.
    "src/hdr/CMakeLists.txt": "kestrova_layer(hdr PUBLIC side)\n",
    "src/hdr/Hdr.h": '#include "side/Side.h"\n#include "mid/Mid.h"\n',
    # Built after side, linking only base.
    "src/mid/CMakeLists.txt": "kestrova_layer(mid PUBLIC base)\nadd_dependencies(mid side)\n",
    "src/mid/Mid.cpp": ('#include "Mid.h"\n#include <vector>\n#include "base/Log.h"\n'
                        '#include "side/Side.h"\n#include "top/Top.h"\n'),
    "src/mid/Mid.h": "",
    # Two targets in one folder: TopRegister.h goes with TopRegister.cpp,
    # Common.h with the lower target.
    "src/top/CMakeLists.txt": ("kestrova_layer(top PUBLIC mid hdr EXCLUDE TopRegister.cpp)\n"
                               "add_library(top_register OBJECT TopRegister.cpp)\n"
                               "target_link_libraries(top_register PUBLIC top)\n"),
    "src/top/Top.cpp": ('#include "top/Top.h"\n#include "top/Common.h"\n#include "hdr/Hdr.h"\n'
                        '#include "side/Side.h"\n#include "top/TopRegister.h"\n#include "loose.h"\n'),
    "src/top/Top.h": "",
    "src/top/Common.h": '#include "side/Side.h"\n',
    "src/top/TopRegister.cpp": '#include "top/TopRegister.h"\n#include "top/Top.h"\n',
    "src/top/TopRegister.h": '#include "top/Common.h"\n',
    "tests/TopTest.cpp": '#include "top/Top.h"\n#include "top/TopRegister.h"\n',
}

EXPECTED = [
    'src/base/detail/Detail.h: #include "mid/Mid.h": upward include: the header belongs to mid, '
    'a layer above base (it links base)',
    'src/hdr/Hdr.h: #include "mid/Mid.h": unlinked include: the header belongs to mid, '
    'which hdr does not link',
    'src/mid/Mid.cpp: #include "side/Side.h": unlinked include: the header belongs to side, '
    'which mid does not link',
    'src/mid/Mid.cpp: #include "top/Top.h": upward include: the header belongs to top, '
    'a layer above mid (it links mid)',
    'src/top/Top.cpp: #include "loose.h": ownerless header: no target\'s sources sit in its '
    'folder or above it',
    'src/top/Top.cpp: #include "top/TopRegister.h": upward include: the header belongs to '
    'top_register, a layer above top (it links top)',
    'tests/TopTest.cpp: #include "top/TopRegister.h": unlinked include: the header belongs to '
    'top_register, which top_test does not link',
]


def pair_of(line):
    """The allow-list entry of a reported line."""
    return line.split(":")[0] + " " + line.split('"')[1]


def run_check(*args):
    done = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines(), done.stderr


class CheckLayersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.source, cls.build = mini_project.configure("check_layers_", FILES)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def allow(self, name, lines):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w") as f:
            f.write("# allowed for now\n" + "".join(line + "\n" for line in lines))
        return path

    def test_one_line_per_broken_include_naming_file_include_and_rule(self):
        code, out, err = run_check(self.build)
        self.assertEqual(out, EXPECTED)
        self.assertEqual(code, 1)
        self.assertIn("7 layer violation(s)", err)

    def test_allow_list(self):
        stale = "src/mid/Mid.cpp base/Log.h"
        cases = [
            # (what the list holds, lines dropped from EXPECTED, lines added, exit status)
            ("one allowed violation", ["src/mid/Mid.cpp side/Side.h"], [EXPECTED[2]], [], 1),
            ("every violation", [pair_of(line) for line in EXPECTED], EXPECTED, [], 0),
            ("a pair that breaks no rule", [stale], [],
             ['{path}:2: src/mid/Mid.cpp: #include "base/Log.h": stale allow-list entry: '
              'it breaks no rule any more, remove the line'], 1),
        ]
        for i, (name, entries, dropped, added, status) in enumerate(cases):
            with self.subTest(name):
                path = self.allow(f"allow{i}.txt", entries)
                code, out, _ = run_check(self.build, "--allow", path)
                wanted = [line for line in EXPECTED if line not in dropped]
                wanted += [line.format(path=path) for line in added]
                self.assertEqual(out, wanted)
                self.assertEqual(code, status)

    def test_no_reply_is_an_error_of_its_own(self):
        with tempfile.TemporaryDirectory() as empty:
            code, out, err = run_check(empty)
        self.assertEqual(code, 2)
        self.assertEqual(out, [])
        self.assertIn("no CMake file API reply", err)


if __name__ == "__main__":
    unittest.main()
