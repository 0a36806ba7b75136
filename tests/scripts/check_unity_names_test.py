#!/usr/bin/env python3
"""The file-local name check, run over small trees written here: each kind of name it claims to
see, planted in two files of one target, must fail it; a tree whose names only look alike passes."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-unity-names")

# Each row: what is planted, the two files of one target (core/area/a.cpp, core/area/b.cpp), and
# a word the failure names.
CLASHES = [
    ("a function in an anonymous namespace",
     "namespace { int twice(int x) { return 2 * x; } }",
     "namespace { int twice(int y) { return y + y; } }", "twice"),
    ("a static function",
     "namespace orvane { static int twice(int x) { return 2 * x; } }",
     "namespace orvane { static int twice(int x) { return x + x; } }", "orvane::twice"),
    ("a constant",
     "const int kRows = 4;", "constexpr int kRows = 5;", "kRows"),
    ("a class of a source file",
     "namespace orvane { struct Entry { int a; }; }", "namespace orvane { class Entry { int b; }; }",
     "orvane::Entry"),
    ("an unscoped enumeration's value",
     "enum Shade { Light, Dark };", "enum class Mode { Plain }; enum Tone { Dark = 2 };", "Dark"),
    ("an alias for another type",
     "namespace orvane { using Row = int; }", "namespace orvane { using Row = long; }", "orvane::Row"),
    ("a namespace alias for another namespace",
     "namespace fs = std::filesystem;", "namespace fs = orvane::files;", "fs"),
    ("a constexpr function in a named namespace",
     "namespace orvane { constexpr int cells(int n) { return n * n; } }",
     "namespace orvane { constexpr int cells(int n) { return n; } }", "orvane::cells"),
    ("an inline function in a named namespace",
     "namespace orvane::app { inline bool ready() { return true; } }",
     "namespace orvane { namespace app { inline bool ready() { return false; } } }", "orvane::app::ready"),
    ("a function template in a named namespace",
     "namespace orvane { template <typename T> T first(const T& v) { return v; } }",
     "namespace orvane {\ntemplate <class U>\nU first(const U& w) {\n  return w;\n}\n}", "orvane::first"),
    ("an inline variable",
     "namespace orvane { inline constexpr int kLimit = 3; }",
     "namespace orvane { inline int kLimit = 7; }", "orvane::kLimit"),
    ("an operator for the same types",
     '#include "point.h"\nnamespace { bool operator<(const Point& a, const Point& b) { return a.x < b.x; } }',
     '#include "point.h"\nnamespace { bool operator<(const Point& left, const Point& right = {}) { return false; } }',
     "operator<(const Point&,const Point&)"),
    ("an explicit specialisation of a class template",
     '#include "point.h"\ntemplate <>\nstruct std::hash<Point> {\n  size_t operator()(const Point&) const;\n};',
     '#include "point.h"\nnamespace std {\ntemplate <> struct hash<Point> { size_t operator()(const Point&) const; };\n}',
     "std::hash<Point>"),
    ("an explicit specialisation of a function template",
     '#include "names.h"\nnamespace orvane { template <> constexpr const char* nameOf<int>() { return "int"; } }',
     '#include "names.h"\nnamespace orvane { template <> inline const char* nameOf<int>() { return "number"; } }',
     "orvane::nameOf<int>"),
    ("a macro against the same macro",
     "#define TRIM(s) s", "#define TRIM(s) (s)", "TRIM"),
    ("a macro against a name of another file",
     "#define CAPACITY 16\nint room() { return CAPACITY; }",
     "namespace orvane { struct Shelf { int CAPACITY = 4; }; }", "CAPACITY"),
    ("a using-declaration at named-namespace scope",
     "#include <string>\nnamespace orvane { using std::string; }",
     "namespace orvane { struct string { const char* text; }; }", "orvane::string"),
    ("two using-declarations of one name",
     "#include <string>\nnamespace orvane { using std::string; }",
     "namespace orvane { using text::string; }", "orvane::string"),
]


class CheckUnityNamesTest(unittest.TestCase):
    def run_check(self, files, git_added=None):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as f:
                    f.write(textwrap.dedent(text) + "\n")
            if git_added is not None:
                subprocess.run(["git", "init", "-q", root], check=True)
                subprocess.run(["git", "-C", root, "add", *git_added], check=True)
            done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
            return done.returncode, done.stderr

    def test_each_kind_in_two_files_of_one_target_fails(self):
        for target in ("core/area", "app/screens/family", "tests/core/area"):
            for kind, first, second, named in CLASHES:
                with self.subTest(kind=kind, target=target):
                    status, errors = self.run_check({f"{target}/a.cpp": first, f"{target}/b.cpp": second})
                    self.assertEqual(status, 1, errors)
                    self.assertIn(named, errors)
                    self.assertIn(f"{target}/a.cpp", errors)
                    self.assertIn(f"{target}/b.cpp", errors)

    def test_a_using_namespace_directive_at_file_scope_fails_alone(self):
        for directive in ("using namespace orvane::fixtures;", "namespace orvane { using namespace text; }"):
            with self.subTest(directive=directive):
                status, errors = self.run_check({"core/area/a.cpp": directive + "\nint one() { return 1; }"})
                self.assertEqual(status, 1, errors)
                self.assertIn("core/area/a.cpp:", errors)
                self.assertIn("using namespace", errors)

    def test_a_file_not_yet_added_to_git_is_read(self):
        status, errors = self.run_check(
            {"core/area/a.cpp": "namespace { int twice(int x) { return 2 * x; } }",
             "core/area/b.cpp": "namespace { int twice(int x) { return x + x; } }"},
            git_added=["core/area/a.cpp"])
        self.assertEqual(status, 1, errors)
        self.assertIn("core/area/b.cpp", errors)

    def test_names_that_only_look_alike_pass(self):
        files = {
            # The same helper in two targets: the statement worker's library is one of its own.
            "core/CMakeLists.txt": "set(ORVANE_SQL_SOURCES\n    area/worker.cpp)\n",
            "core/area/worker.cpp": "namespace { int twice(int x) { return 2 * x; } }",
            "core/area/a.cpp": """\
                #include <string>
                #include "point.h"
                using namespace std::chrono_literals;
                namespace { int twice(int x) { return 2 * x; } }
                namespace orvane {
                using std::string;
                using Row = int;
                namespace fs = std::filesystem;
                inline bool ready();
                int shared(int n);
                void Point::move() {}
                inline int Point::size() const { return 1; }
                template <typename T> T first(const T& v);
                extern const int kLimit;
                namespace { bool operator<(const Point& a, const Point& b) { return a.x < b.x; } }
                }
                #define LOCAL_ONLY 1
                int local() { return LOCAL_ONLY; }
                #undef LOCAL_ONLY
                """,
            "core/area/b.cpp": """\
                #include <string>
                #include "point.h"
                namespace orvane::text { namespace { int twice(int x) { return x + x; } } }
                namespace orvane {
                using ::std::string;
                using Row = int;
                namespace fs = ::std::filesystem;
                inline bool ready();
                int shared(int n) { return n; }
                void Point::turn() {}
                template <typename T> T first(const T& v);
                extern const int kLimit;
                namespace { bool operator<(const Line& a, const Line& b) { return a.from < b.from; } }
                int fixtures() {
                  using namespace orvane::fixtures;
                  return 0;
                }
                }
                int local() { return 2; }
                """,
            "app/screens/family/a.cpp": "namespace { int twice(int x) { return 2 * x; } }",
            "app/main.cpp": "using namespace orvane::app;\nnamespace { int twice(int x) { return x; } }",
            "tests/app/family/one_test.cpp": "using namespace orvane::app;\nnamespace { struct Entry {}; }",
            "tests/app/family/two_test.cpp": "using namespace orvane::app;\nnamespace { struct Entry {}; }",
        }
        status, errors = self.run_check(files)
        self.assertEqual(status, 0, errors)


if __name__ == "__main__":
    unittest.main()
