#!/usr/bin/env python3
"""qxshred --progress with standard error a pipe, as a log takes it: whole lines (no carriage
return, no escape code), and within the one pass of a large file the bytes figure moves at least
three times, never back, never past the run's bytes; in this process and with --jobs. The file
lies in FOLDER (under the build folder: a real disk, where the module's writes go through to
it). Without --progress a pipe gets no progress."""
import os
import re
import subprocess
import sys
import tempfile

SIZE = 512 << 20
FIGURES = re.compile(r"^\[\d+/\d+\] .*: (?P<state>[^|]*) \| (?P<written>[\d.]+ [kMGT]?B)/"
                     r"(?P<total>[\d.]+ [kMGT]?B) \d+%")
UNITS = {"B": 1, "kB": 10**3, "MB": 10**6, "GB": 10**9, "TB": 10**12}


def bytes_of(figure):
    number, unit = figure.split(" ")
    return float(number) * UNITS[unit]


def make_file(path, size):
    block = b"\x5a" * (8 << 20)  # every block written: nothing sparse
    with open(path, "wb") as file:
        for _ in range(size // len(block)):
            file.write(block)
        file.write(block[: size % len(block)])
        os.fsync(file.fileno())


def run(program, args, folder, pause="0.1"):
    windows = tempfile.mkdtemp(dir=folder)
    env = dict(os.environ, QX_WINDOW_DIR=windows, QX_FAULTS="GetDiskFreeSpace:1:0:512",
               QXSHRED_PROGRESS_SECONDS=pause, LANG="C", LC_ALL="C")
    done = subprocess.run([program] + args, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=600)
    os.rmdir(windows)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def check_log(what, err, failures):
    if "\r" in err or "\x1b" in err or (err and not err.endswith("\n")):
        failures.append(f"{what}: not whole plain lines: {err!r}")
    seen = []
    for line in err.splitlines():
        match = FIGURES.match(line)
        if match:
            seen.append((bytes_of(match["written"]), bytes_of(match["total"])))
    if not seen:
        failures.append(f"{what}: no progress line: {err!r}")
        return
    total = seen[0][1]
    written = [figure for figure, _ in seen]
    if any(later < earlier for earlier, later in zip(written, written[1:])):
        failures.append(f"{what}: the bytes went back: {written}")
    if any(figure > total for figure in written):
        failures.append(f"{what}: more than the run's {total} bytes: {written}")
    # The large file has one pass: every figure between a megabyte (past the small file of
    # --jobs) and the whole run is one within that pass.
    within = sorted({figure for figure in written if 1e6 < figure < total})
    if len(within) < 3:
        failures.append(f"{what}: the bytes moved {len(within)} times within the pass: {err!r}")


def main():
    program, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    failures = []
    with tempfile.TemporaryDirectory(dir=folder) as work:
        big = os.path.join(work, "big.bin")
        small = os.path.join(work, "small.bin")
        for what, extra in (("one process", []), ("--jobs 2", ["--jobs", "2", small])):
            make_file(big, SIZE)
            make_file(small, 4096)
            status, _, err = run(program, ["--progress", "-n", "1", big] + extra, work)
            if status != 0 or os.path.exists(big):
                failures.append(f"{what}: exit {status}, file left: {err!r}")
                continue
            check_log(what, err, failures)

        make_file(small, 1 << 20)
        status, _, err = run(program, ["-n", "1", small], work)
        if status != 0 or err != "":
            failures.append(f"without --progress: exit {status}, said {err!r}")

        make_file(small, 4096)
        for pause in ("0", "1e3", "0.05", "fast"):
            status, _, err = run(program, ["--progress", small], work, pause)
            if status != 2 or f"QXSHRED_PROGRESS_SECONDS='{pause}' is not a number" not in err:
                failures.append(f"pause {pause!r}: exit {status}, said {err!r}")
        if not os.path.exists(small):
            failures.append("a refused run touched the file")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
