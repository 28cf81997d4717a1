#!/usr/bin/env python3
"""The build rules that keep the design, checked over every source file of the tree.

Usage: CheckBuildRules.py <code root> <OvModules.txt written by the configure step>

Rules:
  layers      Core includes nothing above it, and inside Core, Basics <- Collections <- Platform
              <- Common; Services nothing from Engine or Game; Engine nothing from Game; only
              Tools (the project's programs that are not the client) include Tools.
  testing     production code includes nothing from Testing/, a module's Testing/ folder,
              GoogleTest, GoogleMock or Google Benchmark; a fuzz entry point is never production.
  deps        a target includes only its own module and the modules it declares (DEPS; for test,
              benchmark and fuzz programs also TEST_DEPS / BENCH_DEPS, the module's deps and the
              shared test library).
  names       library names are the folder path without slashes (plus the folder's part name).
  strays      every C++ file lies in a module folder and every source is compiled by a target;
              test programs make their files in temporary folders, never at fixed /tmp paths.
Each failure names the file, the line, the rule and what to do; the exit code is the count.
"""
import os
import re
import sys

TOP_RANK = {"Core": 0, "Services": 1, "Platform": 1, "Engine": 2, "Game": 3, "Protocols": 1,
            "Tools": 4}
# Core's own order: a library may include the ones before it.
CORE_RANK = {"Core/Basics": 0, "Core/Collections": 1, "Core/Platform": 2, "Core/Common": 3}
PROGRAM_KINDS = ("test", "bench", "fuzz")
TEST_HEADERS = re.compile(r"^(gtest|gmock|benchmark)/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SKIP_DIRS = {".git", "build", ".cache", "cmake"}


class Target:
    def __init__(self, name, kind, folder, sources, deps):
        self.name, self.kind, self.folder = name, kind, folder
        self.sources = [s for s in sources.split(",") if s]
        self.deps = [d for d in deps.split(",") if d]
        # How other modules name it in their dependencies: the folder, or "<folder>:<part>" for
        # one of several libraries of a folder.
        part = name[len(folder.replace("/", "")):] if kind == "library" else ""
        self.token = f"{folder}:{part}" if part else folder


def read_manifest(path):
    targets = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line:
                targets.append(Target(*line.split("|")))
    return targets


def source_files(root):
    for base, dirs, files in os.walk(root):
        rel = os.path.relpath(base, root)
        dirs[:] = sorted(d for d in dirs
                         if not (rel == "." and (d in SKIP_DIRS or d.startswith("build"))))
        for name in sorted(files):
            if name.endswith((".h", ".cpp", ".inl")):
                yield os.path.normpath(os.path.join(rel, name))


def core_part(path):
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] == "Core" and len(parts) > 1 else None


def is_testing_path(path):
    parts = path.split("/")
    return parts[0] == "Testing" or "Testing" in parts[1:-1]


class Checker:
    def __init__(self, root, targets):
        self.root = root
        self.targets = targets
        self.failures = []
        # Module folders (libraries and test support), longest first, for header ownership.
        self.owners = {}
        for t in targets:
            if t.kind in ("library", "support"):
                self.owners.setdefault(t.folder, []).append(t)
        self.folders = sorted(self.owners, key=len, reverse=True)
        self.by_source = {}
        for t in targets:
            for s in t.sources:
                self.by_source.setdefault(s, []).append(t)
        self.library_of_folder = {}
        for t in targets:
            if t.kind == "library":
                self.library_of_folder.setdefault(t.folder, []).append(t)
        # A folder of several libraries named alone stands for all of them.
        self.parts = {folder: [t.token for t in libs]
                      for folder, libs in self.library_of_folder.items()
                      if any(t.token != folder for t in libs)}

    def fail(self, path, line, rule, text):
        self.failures.append(f"{path}:{line}: [{rule}] {text}")

    def module_folder(self, path):
        for folder in self.folders:
            if path == folder or path.startswith(folder + "/"):
                return folder
        return None

    def owner_of(self, path):
        """The targets a file belongs to: the targets listing it, else its folder's library."""
        if path in self.by_source:
            return self.by_source[path]
        folder = self.module_folder(path)
        return self.owners.get(folder, []) if folder else []

    def expand(self, tokens):
        out = set()
        for token in tokens:
            out.add(token)
            out.update(self.parts.get(token, []))
        return out

    def allowed_tokens(self, target):
        allowed = {target.token}
        if target.kind == "support":
            base = target.folder[: -len("/Testing")] if target.folder != "Testing" else None
            for lib in self.library_of_folder.get(base, []):
                allowed.update(lib.deps)
        if target.kind in PROGRAM_KINDS:
            allowed.add("Testing")
            allowed.add(target.folder + "/Testing")
            # A program sees what its own library sees.
            for lib in self.library_of_folder.get(target.folder, []):
                if lib.token in target.deps:
                    allowed.update(lib.deps)
        for dep in target.deps:
            allowed.add(dep)
            # A module named as a dependency brings its test support to programs that name it.
            if target.kind in PROGRAM_KINDS and dep.endswith("/Testing"):
                allowed.add(dep[: -len("/Testing")])
        return self.expand(allowed)

    def header_token(self, header):
        if header not in self.by_source and self.module_folder(header) in self.parts:
            return None  # several libraries share the folder: the header must be listed
        owners = [t for t in self.owner_of(header) if t.kind in ("library", "support")]
        return owners[0].token if owners else None

    def check_names(self):
        for t in self.targets:
            if t.kind != "library":
                continue
            base = t.folder.replace("/", "")
            if not t.name.startswith(base):
                self.fail(t.folder, 0, "names",
                          f"library '{t.name}' is not named after its folder ('{base}...')")

    def check_file(self, path):
        owners = self.owner_of(path)
        if not owners:
            top = path.split("/")[0]
            if top != "Testing":
                self.fail(path, 1, "strays",
                          "file belongs to no module: move it into a module folder or remove it")
                return
        if path.endswith(".cpp") and path not in self.by_source:
            self.fail(path, 1, "strays",
                      "compiled by no target: list it (TESTS, BENCHES, FUZZERS, SUBDIRS) or remove it")
        kinds = {t.kind for t in owners} or {"support"}
        production = not (kinds & set(PROGRAM_KINDS)) and not is_testing_path(path)
        program = bool(kinds & set(PROGRAM_KINDS))
        name = os.path.basename(path)
        top = path.split("/")[0]
        my_core = core_part(path)

        with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        for number, text in enumerate(lines, 1):
            if production and "LLVMFuzzerTestOneInput" in text and not text.lstrip().startswith("//"):
                self.fail(path, number, "testing",
                          "a fuzz entry point compiled into a library: list the file under FUZZERS")
            if program and re.search(r'"/tmp/', text):
                self.fail(path, number, "strays",
                          "fixed /tmp path in a test program: use Testing::CTempDir (or $TMPDIR)")
            m = INCLUDE.match(text)
            if not m:
                continue
            angle, header = m.group(1) == "<", m.group(2)
            if angle:
                if production and TEST_HEADERS.match(header):
                    hint = (f"'{name}' is compiled into the library; list it under TESTS/BENCHES"
                            if name.endswith(("Test.cpp", "Bench.cpp", "Fuzz.cpp"))
                            else "test libraries stay out of production code")
                    self.fail(path, number, "testing", f"includes <{header}>: {hint}")
                continue
            if not os.path.exists(os.path.join(self.root, header)):
                continue  # a sibling include or a generated file; the compiler checks those
            self.check_include(path, number, header, owners, production, top, my_core)

    def check_include(self, path, number, header, owners, production, top, my_core):
        header_top = header.split("/")[0]
        if production and is_testing_path(header):
            self.fail(path, number, "testing",
                      f"production code includes test support '{header}'")
            return
        if top in TOP_RANK and header_top in TOP_RANK and TOP_RANK[header_top] > TOP_RANK[top]:
            self.fail(path, number, "layers",
                      f"{top} may not include {header_top} ('{header}'): pass what is needed "
                      "down as an interface or callback installed at start-up")
            return
        header_core = core_part(header)
        if production and my_core in CORE_RANK and header_core in CORE_RANK and \
                CORE_RANK[header_core] > CORE_RANK[my_core]:
            self.fail(path, number, "layers",
                      f"{my_core} may not include {header_core} ('{header}'): Core builds up "
                      "as Basics <- Collections <- Platform <- Common")
            return
        header_folder = self.module_folder(header)
        if header_folder is None:
            if header_top != "Testing":
                self.fail(path, number, "deps", f"'{header}' belongs to no module")
            return
        token = self.header_token(header)
        if token is None:
            self.fail(path, number, "deps",
                      f"'{header}' lies in {header_folder}, a folder of several libraries, and "
                      "none lists it: add it to one part's HEADERS")
            return
        for t in owners:
            if token not in self.allowed_tokens(t):
                field = {"library": "DEPS", "test": "TEST_DEPS",
                         "bench": "BENCH_DEPS"}.get(t.kind, "DEPS")
                self.fail(path, number, "deps",
                          f"{t.name} includes '{header}' of {token} without declaring it: "
                          f"add {token} to its {field}")

    def run(self):
        self.check_names()
        for path in source_files(self.root):
            self.check_file(path)
        return self.failures


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    root, manifest = sys.argv[1], sys.argv[2]
    failures = Checker(root, read_manifest(manifest)).run()
    for failure in failures:
        print(failure)
    if failures:
        print(f"\n{len(failures)} build-rule failure(s); the rules are described in {__file__}")
    else:
        print("build rules hold")
    return min(len(failures), 100)


if __name__ == "__main__":
    sys.exit(main())
