#!/usr/bin/env python3
"""qxshred's progress line on a terminal (a pty of a given size) with a file whose name is
Chinese: no line drawn is wider than the terminal, the name's middle gives way to an ellipsis,
and the run's bytes, percent, rate, time left and the pass of the file are shown."""
import fcntl
import os
import pty
import struct
import sys
import tempfile
import termios
import unicodedata

NAME = "这是一个很长的中文文件名用来测试进度行的宽度是否正确处理.bin"


def columns_of(text):
    width = 0
    for character in text:
        if unicodedata.combining(character):
            continue
        width += 2 if unicodedata.east_asian_width(character) in "WF" else 1
    return width


def run_on_terminal(program, args, columns, env):
    pid, fd = pty.fork()
    if pid == 0:
        # The size is set before qxshred starts: it reads it at each redraw.
        fcntl.ioctl(sys.stdout.fileno(), termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        os.execve(program, [program] + args, env)
    output = b""
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        output += data
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), output.decode("utf-8")


def main():
    program = sys.argv[1]
    failures = []
    for columns in (40, 80, 132):
        with tempfile.TemporaryDirectory() as folder:
            windows = os.path.join(folder, "windows")
            os.mkdir(windows, 0o700)
            path = os.path.join(folder, NAME)
            with open(path, "wb") as file:
                file.write(b"\x5a" * (8 << 20))
            env = dict(os.environ, QX_WINDOW_DIR=windows, QX_FAULTS="GetDiskFreeSpace:1:0:512",
                       LANG="C", LC_ALL="C")
            env.pop("COLUMNS", None)
            status, output = run_on_terminal(program, ["-n", "3", "--verify", path], columns, env)
            if status != 0 or os.path.exists(path):
                failures.append(f"{columns} columns: exit {status}, file left: {output!r}")
                continue
            drawn = [part for line in output.split("\n") for part in line.split("\r")]
            progress = [part for part in drawn if part.startswith("[1/1] ")]
            if not progress:
                failures.append(f"{columns} columns: no progress line in {output!r}")
            for part in progress:
                if columns_of(part) > columns - 1:
                    failures.append(f"{columns} columns: {columns_of(part)} wide: {part!r}")
            if columns >= 80:
                if not any("…" in part for part in progress):
                    failures.append(f"{columns} columns: the name was not cut: {progress!r}")
                # "[1/1] NAME: pass 2/3 | 8.4 MB/25.2 MB 33% 12.0 MB/s 0.4 s left"
                if not any(": pass 2/3 | 8.4 MB/25.2 MB 33% " in part and " left" in part
                           for part in progress):
                    failures.append(f"{columns} columns: no figures of the run: {progress!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
