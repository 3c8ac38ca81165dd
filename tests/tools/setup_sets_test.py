#!/usr/bin/env python3
"""Each package set of scripts/setup-debian.sh against what its build really uses on this machine:
every file a configure opens or runs (under strace), every header a unit includes, every library
a link line names and every program the tests run must belong to a package of the sets that build
is set up with, or to what those packages depend on. A build that starts to need a package its
set lacks fails here, not first on a user's fresh machine.

Usage: setup_sets_test.py SOURCE_DIR BUILD_DIR QXSHRED CASE
  BUILD_DIR is this Linux build (tests and benchmarks), QXSHRED the qxshred it built."""
import concurrent.futures
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SOURCE, BUILD, QXSHRED, CASE = sys.argv[1:5]
SETUP = os.path.join(SOURCE, "scripts", "setup-debian.sh")
# What no package holds, or holds for every machine alike; and the locale data that programs
# read when it is there and go without when it is not.
NOT_PACKAGED = ("/etc/", "/proc/", "/sys/", "/dev/", "/run/", "/tmp/", "/var/",
                "/usr/share/locale/", "/usr/lib/locale/")
# The tools a build runs after its configure, besides its compilers (the archiver and the linker
# come with the compiler's packages, and CMake takes LLVM's for clang only when they are there).
TOOLCHAIN = ("CMAKE_MAKE_PROGRAM", "CMAKE_COMMAND")
# A configure's tools look around (clang for a CUDA installation, a program through PATH): only
# what they open of the system's own folders counts, and anything else that a header, a link
# line or a lookup names must be from a package.
SYSTEM = ("/usr/", "/lib", "/bin/", "/sbin/")
MERGED_USR = (("/bin/", "/usr/bin/"), ("/lib", "/usr/lib"), ("/sbin/", "/usr/sbin/"))


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def listed(*sets):
    return run(["bash", SETUP, "--list", *sets]).split()


def installed(package):
    status = subprocess.run(["dpkg-query", "-W", "-f", "${Status}", package],
                            capture_output=True, text=True).stdout
    return status == "install ok installed"


def require_installed(set_name, or_skip=False):
    """Every package of the set installed here; a name that apt does not know at all is a fault
    of the set. A set that this machine was not set up with (run-tests.sh --no-windows, no
    --packages) has no build here to check: with `or_skip` the test says so and is skipped."""
    for package in listed(set_name):
        if installed(package):
            continue
        if subprocess.run(["apt-cache", "show", package], capture_output=True).returncode != 0:
            print(f"FAIL: setup-debian.sh {set_name} names {package}, which apt does not know")
            sys.exit(1)
        print(f"{'skipped' if or_skip else 'FAIL'}: {package} of setup-debian.sh {set_name} "
              "is not installed")
        sys.exit(77 if or_skip else 1)


def closure(packages):
    """The packages given, what they depend on (pre-dependencies too), and the essential ones."""
    known = run(["dpkg-query", "-W", "-f", "${Package} ${Essential} ${Priority}\n"])
    roots = set(packages) | {line.split()[0] for line in known.splitlines()
                             if line.split()[1:2] == ["yes"] or line.endswith(" required")}
    out = run(["apt-cache", "depends", "--recurse", "--installed", "--no-recommends",
               "--no-suggests", "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances",
               *sorted(roots)])
    return {line.strip("<>").split(":")[0] for line in out.splitlines() if not line[:1].isspace()}


def owners(paths):
    """Each path's packages: those of the name used (/usr/bin/clang++ is the clang package's,
    whatever it links to), or, for a name that no package holds (/usr/bin/c++, an alternative),
    those of the file it resolves to."""

    def lookup(names):
        variants = {}
        for path, name in names.items():
            variants.setdefault(name, set()).add(path)
            # Files of merged /usr are known to dpkg under either name.
            for short, full in MERGED_USR:
                if name.startswith(full):
                    variants.setdefault(short + name[len(full):], set()).add(path)
        found = {path: set() for path in names}
        out = subprocess.run(["dpkg", "-S", *sorted(variants)], capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            if line.startswith(("diversion by", "local diversion")) or ": " not in line:
                continue
            packages, name = line.split(": ", 1)
            for path in variants.get(name, ()):
                found[path] |= {p.strip().split(":")[0] for p in packages.split(",")}
        return found

    found = lookup({path: path for path in paths})
    unowned = [path for path, packages in found.items() if not packages]
    found.update(lookup({path: os.path.realpath(path) for path in unowned}))
    return found


def check(used, sets, what):
    """Fails with every used file that the sets' packages do not bring."""
    for set_name in sets:
        require_installed(set_name)
    allowed = closure(listed(*sets))
    # The project's own files: this tree, the tree the build was configured from, the builds.
    own = (SOURCE, cache(BUILD)["CMAKE_HOME_DIRECTORY"][1], BUILD, tempfile.gettempdir())
    files = {p for p in used
             if os.path.isabs(p) and os.path.isfile(p)
             and not p.startswith(tuple(d + "/" for d in own) + NOT_PACKAGED)}
    problems = []
    for path, packages in sorted(owners(files).items()):
        if not packages:
            problems.append(f"{path}: from no Debian package")
        elif not packages & allowed:
            problems.append(f"{path}: from {', '.join(sorted(packages))}, not in {' '.join(sets)}")
    if problems:
        print(f"FAIL: {what} uses what setup-debian.sh {' '.join(sets)} does not install:")
        print("\n".join(problems))
        sys.exit(1)
    print(f"{what}: {len(files)} files, all from setup-debian.sh {' '.join(sets)}")


def traced(args, cwd=None):
    """The files that a command and its children opened or ran."""
    with tempfile.NamedTemporaryFile(mode="r") as log:
        subprocess.run(["strace", "-f", "-qq", "-o", log.name, "-e", "trace=execve,open,openat",
                        "-e", "status=successful", *args], check=True, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = log.read()
    # A tool that is only asked for its help or version is a probe (CMake looks at the linker
    # it happened to find); a build needs what it runs to do work and the files it reads.
    probe = r'^(\d+) +execve\("[^"]+", \["[^"]*", "(?:--help|--version|-v|-V)"\]'
    probes = set(re.findall(probe, text, re.MULTILINE))
    lines = [line for line in text.splitlines() if line.split(" ", 1)[0] not in probes]
    opened = re.findall(r'(?:execve|open|openat)\((?:AT_FDCWD, )?"([^"]+)"', "\n".join(lines))
    return {p for p in opened if p.startswith(SYSTEM) and not p.startswith("/usr/local/")}


def cache(build):
    """The cache's entries that name an absolute path: name to (type, path)."""
    entries = {}
    with open(os.path.join(build, "CMakeCache.txt")) as text:
        for line in text:
            match = re.match(r"([^#/][^:]*):(FILEPATH|PATH|INTERNAL)=(/.*)", line.rstrip("\n"))
            if match:
                entries[match.group(1)] = (match.group(2), match.group(3))
    return entries


def compilers(build):
    """The compilers as CMake identified them (the cache may hold only the name asked for)."""
    found = []
    for language in ("C", "CXX"):
        pattern = os.path.join(build, "CMakeFiles", "*", f"CMake{language}Compiler.cmake")
        for info in glob.glob(pattern):
            with open(info) as text:
                found += re.findall(rf'set\(CMAKE_{language}_COMPILER "(/[^"]+)"\)', text.read())
    return found


def found_by_lookups(build):
    """What find_program, find_library and find_path found, and the files of the CMake packages
    that find_package read."""
    used = set()
    for name, (kind, value) in cache(build).items():
        if name.startswith("CMAKE_") or kind == "INTERNAL":
            continue  # CMake's own guesses and notes, not the project's lookups
        if name.endswith("_DIR") and os.path.isdir(value):
            used |= set(glob.glob(os.path.join(value, "*onfig.cmake")))
        elif os.path.isfile(value):
            used.add(value)
    return used


def linked(build):
    """The libraries that the link lines name: by path, or -lNAME as the compiler resolves it."""
    compiler = compilers(build)[-1]
    used = set()
    for link in glob.glob(os.path.join(build, "**", "link.txt"), recursive=True):
        with open(link) as text:
            for word in shlex.split(text.read()):
                if word.startswith("-l") and len(word) > 2:
                    for kind in ("so", "a"):
                        path = run([compiler, f"-print-file-name=lib{word[2:]}.{kind}"]).strip()
                        if os.path.isabs(path):
                            used.add(path)
                            break
                elif re.search(r"\.(so[.0-9]*|a)$", word) and os.path.isabs(word):
                    used.add(word)
    return used


def headers_of_depfiles(build):
    used = set()
    for depfile in glob.glob(os.path.join(build, "**", "*.o.d"), recursive=True):
        with open(depfile) as text:
            used |= {w for w in text.read().replace("\\\n", " ").split() if w.startswith("/")}
    return used


def headers_of_units(build):
    """Every header the build's units include, from the preprocessor (nothing is compiled)."""

    def dependencies(entry):
        words = shlex.split(entry["command"])
        kept, skip = [], False
        for word in words:
            if skip:
                skip = False
            elif word in ("-o", "-MT", "-MF"):
                skip = True
            elif word not in ("-c", "-MD"):
                kept.append(word)
        out = run([*kept, "-M"], cwd=entry["directory"])
        return {w for w in out.replace("\\\n", " ").split() if w.startswith("/")}

    with open(os.path.join(build, "compile_commands.json")) as text:
        units = json.load(text)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return set().union(*pool.map(dependencies, units))


def programs(*names):
    """Programs that tests and scripts run by name: where this machine has them."""
    paths = set()
    for name in names:
        path = shutil.which(name)
        if not path:
            print(f"FAIL: {name} is not installed")
            sys.exit(1)
        paths.add(path)
    return paths


def configured(args, scratch, lookups):
    """A configure into scratch, traced, and what its build will use: its toolchain, its link
    lines and, with `lookups`, everything its lookups found (a build whose tests run each
    program that it looks for)."""
    used = traced(["cmake", *args, "-B", scratch, "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
                  cwd=SOURCE)
    entries = cache(scratch)
    used |= {entries[name][1] for name in TOOLCHAIN if name in entries} | set(compilers(scratch))
    return used | linked(scratch) | (found_by_lookups(scratch) if lookups else set())


def shred_script_configure():
    """The cmake words that scripts/shred.sh configures its build with, as it runs them."""
    with tempfile.TemporaryDirectory() as work:
        fake = os.path.join(work, "cmake")
        calls = os.path.join(work, "calls")
        with open(fake, "w") as script:
            script.write('#!/bin/bash\n[ "$1" = --build ] || printf "%s\\0" "$@" >"$CALLS"\n'
                         '[ "$1" != --build ] || { mkdir -p "$2/bin" && '
                         'ln -sf "$REAL_QXSHRED" "$2/bin/qxshred"; }\n')
        os.chmod(fake, 0o755)
        env = {k: v for k, v in os.environ.items() if k != "QXSHRED"}
        env.update(PATH=work + ":" + env["PATH"], CALLS=calls, REAL_QXSHRED=QXSHRED)
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        shutil.copy(os.path.join(SOURCE, "scripts", "shred.sh"), os.path.join(tree, "scripts"))
        run(["bash", os.path.join(tree, "scripts", "shred.sh"), "--version"], env=env)
        with open(calls) as text:
            words = text.read().split("\0")[:-1]
    # Its own tree and build folder give way to the real tree and a scratch folder.
    args, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word in ("-S", "-B"):
            skip = True
        else:
            args.append(word)
    return ["-S", SOURCE, *args]


if CASE == "BuildSetBuildsQxshred":
    # The first README command: scripts/shred.sh's own build, configured as it configures it.
    with tempfile.TemporaryDirectory() as scratch:
        # Only what the build of qxshred runs: a program that its configure looks for and
        # goes without (help2man, for the manual pages) is not needed.
        used = configured(shred_script_configure(), scratch, lookups=False)
        used |= headers_of_units(scratch)
    check(used | set(run(["ldd", QXSHRED]).split()), ["build"], "scripts/shred.sh's build")
elif CASE == "TestSetBuildsAndRunsTheTests":
    used = found_by_lookups(BUILD) | linked(BUILD) | headers_of_depfiles(BUILD)
    with tempfile.TemporaryDirectory() as scratch:
        used |= configured(["--preset", "fuzz"], scratch, lookups=True)
    # What the tests, the static checks and the benchmarks run by name.
    used |= programs("chromium", "pdftotext", "mkfs.btrfs", "openssl", "xxd", "time", "strace",
                     "clang-format", "clang-tidy", "run-clang-tidy", "cppcheck", "help2man",
                     "pkg-config", "dd", "shred")
    # The tests check receipts with the system's Python and its jsonschema module.
    module = run(["/usr/bin/python3", "-c", "import jsonschema; print(jsonschema.__file__)"])
    used |= {"/usr/bin/python3", module.strip()}
    check(used, ["build", "test"], "the Linux tests, fuzz targets and benchmarks")
elif CASE == "WindowsSetBuildsForWindows":
    require_installed("windows", or_skip=True)
    with tempfile.TemporaryDirectory() as scratch:
        used = configured(["--preset", "windows"], scratch, lookups=True)
    used |= programs("wine", "wineserver")
    check(used, ["build", "test", "windows"], "the Windows build and its tests under Wine")
elif CASE == "PackagesSetBuildsThePackages":
    require_installed("packages", or_skip=True)
    used = programs("cpack", "lintian", "dpkg-shlibdeps", "dpkg-deb", "dpkg-architecture", "file",
                    "help2man", "gzip", "pkg-config")
    check(used, ["build", "packages"], "scripts/check-debian-packages.sh")
else:
    print(f"FAIL: unknown case {CASE}")
    sys.exit(1)
print("ok")
