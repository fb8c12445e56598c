#!/usr/bin/env python3
"""The one-definition check on a small CMake project, configured here by the
real CMake: two headers define one name in one namespace and a test file
repeats a library's global class, each within one program; the rest must
pass: the same name in two namespaces, in programs that are never linked
together, in anonymous namespaces, inside a function or a class, in the two
branches of an #if of one file, and braces inside literals.

Run by CTest with CMAKE_COMMAND (and CMAKE_GENERATOR) in the environment.
"""

import os
import subprocess
import sys
import tempfile
import unittest

import mini_project

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(TOP, "cmake", "check_one_definition.py")

CMAKE_LISTS = f"""
cmake_minimum_required(VERSION 3.25)
project(mini LANGUAGES CXX)
include_directories(${{CMAKE_SOURCE_DIR}}/src)
include({TOP}/cmake/KestrovaLayer.cmake)
add_subdirectory(src/a)
add_subdirectory(src/b)
add_subdirectory(src/c)
add_executable(ab_test tests/AbTest.cpp)
target_link_libraries(ab_test PRIVATE a b)
add_executable(bc_test tests/BcTest.cpp)
target_link_libraries(bc_test PRIVATE b c)
"""

AREA_H = """\
#pragma once
struct Read;  // a declaration, no definition
namespace onco {
struct AreaInfo {
  int total = 0;
};
template <class T, typename U = T>
struct Box {
  T value;
};
enum class Kind : int { kA, kB };
}  // namespace onco
"""

AREA_CPP = """\
#include "a/Area.h"
namespace onco {
namespace {
struct Scratch {};
const char* kText = "namespace x { struct Fake {";
const char kBrace = '{';
const char* kRaw = R"x(struct Raw { )x";
const long kBig = 3'000'000;
}  // namespace
int count(struct Read* r) {
  struct Local {
    int n;
  };
  return Local{1}.n + (r != nullptr);
}
}  // namespace onco
"""

OTHER_H = """\
#pragma once
namespace onco {
struct AreaInfo {
  double total = 0;
};
namespace tnsnv {
struct LocusStats {};
}  // namespace tnsnv
}  // namespace onco
namespace onco::tnhap {
struct LocusStats {};
}  // namespace onco::tnhap
class Outer {
 public:
  struct Inner;
  struct Scratch {};
};
"""

OTHER_CPP = """\
#include "b/Other.h"
struct Outer::Inner {};
namespace onco {
namespace {
struct Scratch {};
}  // namespace
#if defined(WIDE)
struct Twice { long a; };
#else
struct Twice { int a; };
#endif
}  // namespace onco
"""

# c shares onco::Kind with a, but no program links both.
LONE_CPP = """\
namespace onco {
enum class Kind { kOnly };
}  // namespace onco
"""

FILES = {
    "CMakeLists.txt": CMAKE_LISTS,
    "src/a/CMakeLists.txt": "kestrova_layer(a)\n",
    "src/a/Area.h": AREA_H,
    "src/a/Area.cpp": AREA_CPP,
    "src/b/CMakeLists.txt": "kestrova_layer(b)\n",
    "src/b/Other.h": OTHER_H,
    "src/b/Other.cpp": OTHER_CPP,
    "src/c/CMakeLists.txt": "kestrova_layer(c)\n",
    "src/c/Lone.cpp": LONE_CPP,
    "tests/AbTest.cpp": '#include "a/Area.h"\n#include "b/Other.h"\nclass Outer {};\nstruct Fixture {};\n',
    "tests/BcTest.cpp": '#include "b/Other.h"\nstruct Fixture {};\n',
}

EXPECTED = [
    "Outer: defined in src/b/Other.h:13, tests/AbTest.cpp:3; linked together into ab_test",
    "onco::AreaInfo: defined in src/a/Area.h:4, src/b/Other.h:3; linked together into ab_test",
]


def run_check(*args):
    done = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines(), done.stderr


class CheckOneDefinitionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.source, cls.build = mini_project.configure("check_one_definition_", FILES)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_one_line_per_name_defined_twice_in_one_program(self):
        code, out, err = run_check(self.build)
        self.assertEqual(out, EXPECTED)
        self.assertEqual(code, 1)
        self.assertIn("2 type name(s) with two definitions", err)

    def test_unbalanced_braces_stop_the_check(self):
        path = os.path.join(self.source, "src", "c", "Lone.cpp")
        with open(path) as f:
            kept = f.read()
        try:
            with open(path, "w") as f:
                f.write(kept + "}\n")
            code, out, err = run_check(self.build)
        finally:
            with open(path, "w") as f:
                f.write(kept)
        self.assertEqual(code, 2)
        self.assertEqual(out, [])
        self.assertIn("src/c/Lone.cpp:4: a closing brace without its opening one", err)

    def test_no_reply_is_an_error_of_its_own(self):
        with tempfile.TemporaryDirectory() as empty:
            code, out, err = run_check(empty)
        self.assertEqual(code, 2)
        self.assertEqual(out, [])
        self.assertIn("no CMake file API reply", err)


if __name__ == "__main__":
    unittest.main()
