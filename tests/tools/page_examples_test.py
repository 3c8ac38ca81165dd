#!/usr/bin/env python3
"""Runs the qxshred and kivo_tester commands that the documents show, so that a page cannot
drift from the programs.

Usage: page_examples_test.py QXSHRED KIVO_TESTER PAGE...

An example is a line of a code block (indented by four spaces, or fenced; a fence marked `text`
holds output and is skipped) whose first word, after any NAME=value assignments, is `qxshred` or
`kivo_tester` (or one in a bin folder, such as build/shred/bin/qxshred: the program built runs). Each page's examples run in order in a scratch folder of the page's own, so that
a later one finds what an earlier one made (a key, a receipt, a journal); a file an example
shreds that is not there yet is made first (for -r, a folder holding two files). An example that
cannot run here ends in `# not run: WHY`, and is listed as skipped. An example passes when the
program takes its words and succeeds: exit 0, or 3 (a warning about this machine's disk) for
--dry-run and --strict."""
import os
import re
import shlex
import subprocess
import sys
import tempfile

PROGRAMS = ("qxshred", "kivo_tester")
NOT_RUN = re.compile(r"#\s*not run:\s*(.*)$")
ASSIGNMENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*=")


def program_of(word):
    """The program a command word runs: qxshred, kivo_tester, or one of them in a bin folder."""
    name = os.path.basename(word)
    if name in PROGRAMS and (word == name or os.path.basename(os.path.dirname(word)) == "bin"):
        return name
    return None


def code_lines(text):
    """(line number, line) of every line in a code block, outside text fences."""
    fence = None
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if fence is not None:
            if stripped.startswith("```"):
                fence = None
            elif fence != "text":
                yield number, stripped
            continue
        if stripped.startswith("```"):
            fence = stripped[3:].strip()
            continue
        if line.startswith("    ") and (previous_blank or in_indented):
            in_indented = True
            yield number, stripped
        elif stripped:
            in_indented = False
        previous_blank = not stripped


def examples(text):
    """(line number, words, reason not run or None) of each example of a page."""
    for number, line in code_lines(text):
        words = line.split()
        command = next((w for w in words if not ASSIGNMENT.match(w)), "")
        if program_of(command) is None:
            continue
        skipped = NOT_RUN.search(line)
        if skipped:
            yield number, line, None, skipped.group(1).strip()
            continue
        yield number, line, shlex.split(line, comments=True), None


def options_with_values(qxshred):
    """The options that take a value, as qxshred's own --help names them."""
    text = subprocess.run([qxshred, "--help"], capture_output=True, text=True,
                          env=dict(os.environ, ZOR_TRACE_LEVEL="0")).stdout
    found = set()
    for short, long in re.findall(r"^\s+(?:(-\w),)?(--[\w-]+) [A-Z]", text, re.MULTILINE):
        found |= {long, short} - {""}
    return found


def operands(words, with_values):
    """The words of a qxshred command that name files to shred (or receipts to read)."""
    found, i, past_options = [], 0, False
    while i < len(words):
        word = words[i]
        if past_options or not word.startswith("-") or word == "-":
            found.append(word)
        elif word == "--":
            past_options = True
        elif word in with_values:
            i += 1
        i += 1
    return found


def make_fixtures(words, with_values, folder):
    command_at = next(i for i, w in enumerate(words) if not ASSIGNMENT.match(w))
    if program_of(words[command_at]) != "qxshred":
        return
    args = words[command_at + 1:]
    if "--check-report" in args or "--certificate" in args:
        return  # its operands are receipts, which an earlier example wrote
    recursive = "-r" in args or "--recursive" in args
    for name in operands(args, with_values):
        path = os.path.join(folder, name)
        if name == "-" or os.path.lexists(path):
            continue
        if recursive:
            os.makedirs(os.path.join(path, "inner"))
            for inside in ("a.txt", os.path.join("inner", "b.txt")):
                with open(os.path.join(path, inside), "wb") as file:
                    file.write(os.urandom(4096))
        else:
            os.makedirs(os.path.dirname(path) or folder, exist_ok=True)
            with open(path, "wb") as file:
                file.write(os.urandom(4096))


def run_page(page, programs, with_values, scratch):
    with open(page, encoding="utf-8") as file:
        text = file.read()
    failures, ran, skipped = [], [], []
    folder = tempfile.mkdtemp(prefix=os.path.basename(page) + ".", dir=scratch)
    windows = os.path.join(folder, ".windows")
    os.mkdir(windows, 0o700)
    env = dict(os.environ, QX_WINDOW_DIR=windows, TMPDIR=folder, ZOR_TRACE_LEVEL="0",
               QX_FAULTS="GetDiskFreeSpace:1:0:512")
    env.pop("ZOR_LOG_FILE", None)
    env.pop("XDG_RUNTIME_DIR", None)
    for number, line, words, reason in examples(text):
        where = f"{page}:{number}"
        if words is None:
            skipped.append(f"{where}: {line.split('#')[0].strip()} (not run: {reason})")
            continue
        make_fixtures(words, with_values, folder)
        assignments = [w for w in words if ASSIGNMENT.match(w)]
        command = words[len(assignments):]
        run_env = dict(env, **dict(w.split("=", 1) for w in assignments))
        program = programs[program_of(command[0])]
        result = subprocess.run([program] + command[1:], cwd=folder, env=run_env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                errors="replace", timeout=300)
        ran.append(f"{where}: {line.split('#')[0].strip()}")
        allowed = {0}
        if "--dry-run" in command or "--strict" in command:
            allowed.add(3)
        if result.returncode not in allowed:
            refused = " (its words were refused)" if result.returncode == 2 else ""
            said = (result.stderr.strip() or result.stdout.strip()).splitlines()[:6]
            failures.append(f"{where}: {line}\n  exit {result.returncode}{refused}\n  "
                            + "\n  ".join(said))
    return failures, ran, skipped


def main():
    qxshred, kivo_tester, pages = sys.argv[1], sys.argv[2], sys.argv[3:]
    programs = {"qxshred": os.path.abspath(qxshred), "kivo_tester": os.path.abspath(kivo_tester)}
    with_values = options_with_values(qxshred)
    failures, ran, skipped = [], [], []
    with tempfile.TemporaryDirectory(prefix="page-examples.") as scratch:
        for page in pages:
            page_failures, page_ran, page_skipped = run_page(page, programs, with_values, scratch)
            failures += page_failures
            ran += page_ran
            skipped += page_skipped
    for line in ran:
        print(f"ran {line}")
    for line in skipped:
        print(f"skipped {line}")
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
