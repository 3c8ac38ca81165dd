#!/usr/bin/env python3
"""Crash states of a journaled qxshred run, each recovered with --resume and checked.

One run `--phase first --journal J --report R` over a few small files, then its `--resume J`, are
recorded with strace. A model of the scratch folder (the bytes of every file, which inode each
name stands for, what the last fsync/fdatasync made durable) is replayed call by call. After every
call that changes the model, the crash states a power loss may leave are built: everything as
done; data written since a file's last sync lost, or its last write cut at a 4 KiB boundary; names
changed since their folder's last sync back as they were. Each state is laid out in the folder
where the run was recorded (the journal names files by absolute path; the identities the journal
holds are mapped to the files laid out), then `qxshred --resume J` and `--check-report` run on it.

Every state must end with each file untouched under its name, or shredded and gone, or named by
the journal for a later --resume; a file is never deleted unshredded, never left under a name of
0s that the journal does not know, and the journal is always readable.

Usage: qxshred_crash_explorer.py QXSHRED [--jobs N] [--files N] [--max-states N] [--keep DIR]
Prints the number of states tried; exits 1 when a state breaks the rule (each one is described).
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

BLOCK = 4096
FILE_SIZE = 5000  # more than a block: a cut write keeps part of it
ORIGINAL_MTIME_NS = 1_600_000_000_123_456_789

HEX = re.compile(rb'\\x([0-9a-f]{2})')


def unhex(text):
    return HEX.sub(lambda m: bytes([int(m.group(1), 16)]), text)


def split_args(text):
    """Top-level comma-separated arguments of a strace call, quotes and brackets respected."""
    args, depth, quoted, start, i = [], 0, False, 0, 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == '\\':
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c in '([{<':
            depth += 1
        elif c in ')]}>':
            depth -= 1
        elif c == ',' and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
        i += 1
    args.append(text[start:].strip())
    return args


def fd_path(arg):
    """The path strace -y shows for a descriptor argument: 3</a/b> gives /a/b."""
    m = re.match(r'^(-?\d+|AT_FDCWD)<(.*)>$', arg, re.S)
    return (m.group(1), m.group(2)) if m else (arg, None)


def string_arg(arg):
    m = re.match(r'^"(.*)"(\.\.\.)?$', arg, re.S)
    return unhex(m.group(1).encode()) if m else None


def decode_paths(text):
    """Paths inside <...> and "..." decoded from -xx hex, data strings left as they are."""
    return re.sub(r'<((?:\\x[0-9a-f]{2})+)>',
                  lambda m: '<' + unhex(m.group(1).encode()).decode('latin1') + '>', text)


CALL = re.compile(r'^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)(<[^>]*>)?')


def read_calls(log):
    """The calls of an strace -f log, an interrupted call joined to its resumption."""
    pending, calls = {}, []
    for raw in open(log, encoding='latin1'):
        raw = raw.rstrip('\n')
        m = re.match(r'^(\d+)\s+(.*)$', raw)
        if not m:
            continue
        pid, rest = m.groups()
        if rest.endswith('<unfinished ...>'):
            pending[pid] = rest[:-len('<unfinished ...>')].rstrip()
            continue
        r = re.match(r'^<\.\.\. \w+ resumed>(.*)$', rest)
        if r:
            rest = pending.pop(pid, '') + r.group(1)
        c = CALL.match(pid + ' ' + decode_paths(rest))
        if c:
            calls.append((c.group(1), c.group(2), split_args(c.group(3)), int(c.group(4)),
                          c.group(5)))
    return calls


class Model:
    def __init__(self, root):
        self.root = root
        self.data = {}      # inode -> bytearray, as written
        self.synced = {}    # inode -> bytes, as durable
        self.pending = {}   # inode -> [(offset, bytes)] written since its last sync
        self.names = {}     # path -> inode, as done
        self.durable = {}   # path -> inode, as the folders' last syncs left them
        self.deleted = {}   # "path (deleted)" -> inode
        self.dsync = {}     # (pid, fd) -> opened with O_DSYNC or O_SYNC
        self.offset = {}    # (pid, fd) -> file position
        self.count = 0

    def inside(self, path):
        return path is not None and (path == self.root or path.startswith(self.root + '/'))

    def inode_of(self, path):
        if path in self.names:
            return self.names[path]
        return self.deleted.get(path)

    def add(self, path, data, inode=None):
        inode = inode or 'new%d' % len(self.data)
        self.data[inode] = bytearray(data)
        self.synced[inode] = bytes(data)
        self.pending[inode] = []
        self.names[path] = inode
        return inode

    def write(self, inode, offset, chunk, sync):
        buf = self.data[inode]
        if len(buf) < offset:
            buf.extend(b'\0' * (offset - len(buf)))
        buf[offset:offset + len(chunk)] = chunk
        if sync:
            self.sync(inode)
        else:
            self.pending[inode].append((offset, bytes(chunk)))

    def sync(self, inode):
        self.synced[inode] = bytes(self.data[inode])
        self.pending[inode] = []

    def sync_folder(self, folder):
        prefix = folder + '/'
        for path in list(self.durable):
            if path.startswith(prefix) and '/' not in path[len(prefix):]:
                del self.durable[path]
        for path, inode in self.names.items():
            if path.startswith(prefix) and '/' not in path[len(prefix):]:
                self.durable[path] = inode

    def apply(self, call):
        """Replays one call; True when it changed what a crash may leave."""
        pid, name, args, result, shown = call
        if result < 0:
            return False
        if name in ('openat', 'open'):
            if name == 'openat':
                _, folder = fd_path(args[0])
                rel = string_arg(args[1]).decode('latin1')
                flags = args[2]
                path = rel if rel.startswith('/') or folder is None else folder + '/' + rel
            else:
                path, flags = string_arg(args[0]).decode('latin1'), args[1]
            path = os.path.normpath(path)
            opened = shown[1:-1] if shown else path
            if not self.inside(opened):
                return False
            self.dsync[(pid, str(result))] = 'O_DSYNC' in flags or 'O_SYNC' in flags
            self.offset[(pid, str(result))] = 0
            if 'O_CREAT' in flags and opened not in self.names and 'O_DIRECTORY' not in flags:
                self.add(opened, b'')
                self.synced[self.names[opened]] = b''
                return True
            if 'O_TRUNC' in flags and opened in self.names:
                inode = self.names[opened]
                self.data[inode] = bytearray()
                self.pending[inode].append((0, None))
                return True
            return False
        if name in ('write', 'pwrite64'):
            fd, path = fd_path(args[0])
            if not self.inside(path) or self.inode_of(path) is None:
                return False
            chunk = string_arg(args[1])[:result]
            key = (pid, fd)
            if name == 'pwrite64':
                offset = int(args[3])
            else:
                offset = self.offset.get(key, 0)
                self.offset[key] = offset + result
            inode = self.inode_of(path)
            self.write(inode, offset, chunk, self.dsync.get(key, False))
            self.count += 1
            return True
        if name == 'lseek':
            fd, path = fd_path(args[0])
            if self.inside(path):
                self.offset[(pid, fd)] = result
            return False
        if name in ('fsync', 'fdatasync'):
            fd, path = fd_path(args[0])
            if not self.inside(path):
                return False
            if os.path.isdir(path) or path == self.root or any(
                    p.startswith(path + '/') for p in self.names):
                self.sync_folder(path)
            elif self.inode_of(path) is not None:
                self.sync(self.inode_of(path))
            return True
        if name == 'ftruncate':
            fd, path = fd_path(args[0])
            inode = self.inode_of(path) if self.inside(path) else None
            if inode is None:
                return False
            length = int(args[1])
            del self.data[inode][length:]
            self.pending[inode].append((length, None))
            return True
        if name in ('rename', 'renameat', 'renameat2', 'unlink', 'unlinkat'):
            def joined(fd_arg, name_arg):
                _, folder = fd_path(fd_arg)
                rel = string_arg(name_arg).decode('latin1')
                return os.path.normpath(rel if rel.startswith('/') or folder is None
                                        else folder + '/' + rel)
            if name.startswith('rename'):
                old, new = ((string_arg(args[0]).decode('latin1'),
                             string_arg(args[1]).decode('latin1')) if name == 'rename' else
                            (joined(args[0], args[1]), joined(args[2], args[3])))
                if not self.inside(old) or old not in self.names:
                    return False
                self.names[new] = self.names.pop(old)
                return True
            path = (string_arg(args[0]).decode('latin1') if name == 'unlink'
                    else joined(args[0], args[1]))
            if not self.inside(path) or path not in self.names:
                return False
            self.deleted[path + ' (deleted)'] = self.names.pop(path)
            return True
        return False

    def snapshot(self):
        return (dict(self.names), dict(self.durable), {k: bytes(v) for k, v in self.data.items()},
                dict(self.synced), {k: list(v) for k, v in self.pending.items()})


def replay_data(synced, pending, cut_last):
    data = bytearray(synced)
    for i, (offset, chunk) in enumerate(pending):
        if chunk is None:
            del data[offset:]
            continue
        if cut_last and i == len(pending) - 1:
            keep = (offset // BLOCK + 1) * BLOCK - offset
            if keep >= len(chunk):
                return None  # nothing to cut within the write
            chunk = chunk[:keep]
        if len(data) < offset:
            data.extend(b'\0' * (offset - len(data)))
        data[offset:offset + len(chunk)] = chunk
    return bytes(data)


def crash_states(snap):
    """What a power loss right after the snapshot's call may leave: (names, data) pairs."""
    names, durable, data, synced, pending = snap
    lost = {k: synced[k] for k in data}
    states = [('as done', names, data), ('unsynced data lost', names, lost),
              ('unsynced names undone', durable, data),
              ('unsynced data and names lost', durable, lost)]
    for inode, writes in pending.items():
        if not writes:
            continue
        one_lost = dict(data)
        one_lost[inode] = synced[inode]
        states.append(('unsynced data of one file lost', names, one_lost))
        cut = replay_data(synced[inode], writes, True)
        if cut is not None:
            one_cut = dict(data)
            one_cut[inode] = cut
            states.append(('last unsynced write cut at a block', names, one_cut))
    folders = {os.path.dirname(p) for p in set(names) ^ set(durable)} | {
        os.path.dirname(p) for p in names if p in durable and names[p] != durable[p]}
    if len(folders) > 1:
        for folder in sorted(folders):
            mixed = {p: i for p, i in names.items() if os.path.dirname(p) != folder}
            mixed.update({p: i for p, i in durable.items() if os.path.dirname(p) == folder})
            states.append(('unsynced names of one folder undone', mixed, data))
    return states


def state_key(names, data):
    h = hashlib.sha256()
    for path in sorted(names):
        h.update(path.encode('latin1') + b'\0' + hashlib.sha256(data[names[path]]).digest())
    return h.hexdigest()


def birth_ns(paths):
    out = subprocess.run(['stat', '-c', '%i %w'] + paths, capture_output=True, text=True,
                         check=True).stdout.split('\n')
    born = {}
    for path, line in zip(paths, out):
        inode, day, clock, zone = line.split(' ')
        seconds, _, fraction = clock.partition('.')
        moment = datetime.datetime.strptime(day + ' ' + seconds + ' ' + zone,
                                            '%Y-%m-%d %H:%M:%S %z')
        born[path] = int(moment.timestamp()) * 1_000_000_000 + int(fraction.ljust(9, '0'))
    return born


def map_journal(text, identities):
    """The journal with each entry's identity that of the file laid out for its inode."""
    lines = text.split(b'\n')
    out = []
    for i, line in enumerate(lines):
        if i == len(lines) - 1:
            out.append(line)  # the part after the last newline, cut or empty
            continue
        try:
            record = json.loads(line)
        except ValueError:
            out.append(line)
            continue
        entry = record.get('add') if isinstance(record, dict) else None
        if isinstance(entry, dict) and entry.get('inode') in identities:
            entry.update(identities[entry['inode']])
            line = json.dumps(record, separators=(',', ':')).encode()
        out.append(line)
    return b'\n'.join(out)


def journal_paths(path):
    """The paths a journal lists, replayed as qxshred replays it; None when it is unreadable."""
    try:
        text = open(path, 'rb').read()
    except FileNotFoundError:
        return set()
    entries = set()
    lines = text.split(b'\n')[:-1]
    try:
        if not lines or 'qxshredJournal' not in json.loads(lines[0]):
            return None
        for line in lines[1:]:
            record = json.loads(line)
            if 'add' in record:
                entries.add(record['add']['path'])
            else:
                entries.discard(record['remove']['path'])
    except (ValueError, KeyError, TypeError):
        return None
    return entries


def has_original_block(data, original):
    for at in range(0, min(len(data), len(original)), 512):
        if data[at:at + 512] == original[at:at + 512]:
            return True
    return False


class Explorer:
    def __init__(self, qxshred, jobs, files, work):
        self.qxshred = os.path.abspath(qxshred)
        self.jobs = jobs
        self.work = work
        self.root = os.path.join(work, 'run')  # where the run was recorded and states are laid
        self.targets = [os.path.join(self.root, 't', 'f%d' % (i + 1)) for i in range(files)]
        self.originals = {}
        self.real_inode = {}  # the recorded run's inode number -> the model's inode
        self.first_mtime = {}
        self.failures = []
        self.tried = 0

    def qx(self, args, log=None):
        command = [self.qxshred] + args
        env = None
        if log:
            command = ['strace', '-f', '-qq', '-e', 'trace=%file,%desc', '-y', '-xx', '-s',
                       '1000000', '-o', log] + command
            # A sanitizer build's leak check cannot run under ptrace; the other runs keep it.
            env = dict(os.environ)
            env['ASAN_OPTIONS'] = ':'.join(filter(None, [env.get('ASAN_OPTIONS'),
                                                        'detect_leaks=0']))
        return subprocess.run(command, cwd=self.root, capture_output=True, text=True,
                              errors='replace', timeout=120, env=env)

    def record(self):
        os.makedirs(os.path.join(self.root, 't'))
        model = Model(self.root)
        for i, path in enumerate(self.targets):
            content = hashlib.sha256(b'%d' % i).digest() * (FILE_SIZE // 32 + 1)
            content = content[:FILE_SIZE]
            with open(path, 'wb') as f:
                f.write(content)
            os.utime(path, ns=(ORIGINAL_MTIME_NS, ORIGINAL_MTIME_NS))
            self.originals[path] = content
            model.add(path, content, inode=path)
            self.real_inode[os.stat(path).st_ino] = path
        model.durable = dict(model.names)
        jobs = ['--jobs', str(self.jobs)]
        first = self.qx(['--phase', 'first', '-n', '3', '--journal', 'j', '--report', 'r'] + jobs +
                        ['t/' + os.path.basename(p) for p in self.targets],
                        os.path.join(self.work, 'first.log'))
        if first.returncode != 0:
            sys.exit('the recorded first phase failed: ' + first.stderr)
        for path in self.targets:
            self.first_mtime[path] = os.stat(path).st_mtime_ns
        resume = self.qx(['--resume', 'j', '--report', 'r2'] + jobs,
                         os.path.join(self.work, 'resume.log'))
        if resume.returncode != 0:
            sys.exit('the recorded resume failed: ' + resume.stderr)
        snaps, interesting = [model.snapshot()], [True]
        for log in ('first.log', 'resume.log'):
            for call in read_calls(os.path.join(self.work, log)):
                if model.apply(call):
                    snaps.append(model.snapshot())
                    interesting.append(call[1].startswith(('rename', 'unlink')) or
                                       call[2][0].endswith('/j>'))
        if model.count == 0:
            sys.exit('no write of the run was seen in its strace log')
        shutil.rmtree(self.root)
        return snaps, interesting

    def lay_out(self, names, data):
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(os.path.join(self.root, 't'))
        laid = {}
        for path in sorted(names):
            inode = names[path]
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if inode in laid:
                os.link(laid[inode], path)
                continue
            with open(path, 'wb') as f:
                f.write(data[inode])
            os.chmod(path, 0o600)
            laid[inode] = path
        for inode, path in laid.items():
            if inode in self.originals:
                touched = data[inode] != self.originals[inode]
                mtime = self.first_mtime[inode] if touched else ORIGINAL_MTIME_NS
                os.utime(path, ns=(mtime, mtime))
        files = [p for i, p in laid.items() if i in self.originals]
        born = birth_ns(files) if files else {}
        identities = {}
        for real, inode in self.real_inode.items():
            if inode not in laid:
                continue
            st = os.stat(laid[inode])
            identities[real] = {'inode': st.st_ino, 'deviceId': st.st_dev,
                                'device': '%d:%d' % (os.major(st.st_dev), os.minor(st.st_dev)),
                                'born': born[laid[inode]], 'bornIsBirth': True}
        for journal in ('j', 'j.new'):
            path = os.path.join(self.root, journal)
            if os.path.exists(path):
                text = open(path, 'rb').read()
                with open(path, 'wb') as f:
                    f.write(map_journal(text, identities))
        return {i: os.stat(p).st_ino for i, p in laid.items()}

    def check(self, where, names, data):
        laid = self.lay_out(names, data)
        problems = []
        for target in self.targets:
            if target not in laid and has_original_block(data[target], self.originals[target]):
                problems.append(target + ': deleted unshredded')
        resumed = self.qx(['--resume', 'j', '--report', 'r3'])
        if 'not a qxshred journal' in resumed.stderr:
            problems.append('the journal is unreadable: ' + resumed.stderr.strip())
        listed = journal_paths(os.path.join(self.root, 'j'))
        if listed is None:
            problems.append('the journal is unreadable after --resume')
            listed = set()
        now = {}
        for entry in os.listdir(os.path.join(self.root, 't')):
            path = os.path.join(self.root, 't', entry)
            now.setdefault(os.stat(path).st_ino, []).append(path)
        shredded = set()
        for line in resumed.stdout.splitlines():
            fields = line.split('\t')
            if len(fields) == 4 and fields[1] == 'remaining' and fields[3] == 'KIVO_RESULT_OK':
                shredded.add(fields[0])
        for target in self.targets:
            if target not in laid:
                continue
            had = [p for p, i in names.items() if i == target]
            after = now.get(laid[target], [])
            if not after:
                if not shredded & set(had + [target]):
                    problems.append(target + ': deleted by --resume without its remaining passes')
                continue
            with open(after[0], 'rb') as f:
                content = f.read()
            if after == [target] and content == self.originals[target]:
                continue
            if target in listed:
                continue
            problems.append('%s: left as %s (%s), unknown to the journal' % (
                target, ', '.join(after),
                'unshredded' if has_original_block(content, self.originals[target])
                else 'overwritten'))
        # A crash leaves a receipt whole up to its last line, which may be cut: the check may
        # find fault with that line and with the missing end, never with one before it.
        for receipt in ('r', 'r2'):
            path = os.path.join(self.root, receipt)
            if not os.path.exists(path):
                continue
            with open(path, 'rb') as f:
                text = f.read()
            last = text.count(b'\n') + (0 if text.endswith(b'\n') or not text else 1)
            checked = self.qx(['--check-report', receipt])
            for line in checked.stderr.splitlines():
                m = re.match(r'^qxshred: %s:(\d+): (.*)$' % receipt, line)
                if m and (int(m.group(1)) == last or m.group(2).startswith('no summary at the end')):
                    continue
                problems.append('--check-report %s (exit %d): %s' % (receipt, checked.returncode,
                                                                     line))
            if checked.returncode not in (0, 1):
                problems.append('--check-report %s: exit %d' % (receipt, checked.returncode))
        self.tried += 1
        if problems:
            self.failures.append((where, problems))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('qxshred')
    parser.add_argument('--jobs', type=int, default=1)
    parser.add_argument('--files', type=int, default=3)
    parser.add_argument('--max-states', type=int, default=0, help='0: every state')
    parser.add_argument('--keep', help='the folder to work in, kept after')
    options = parser.parse_args()
    work = options.keep or tempfile.mkdtemp(prefix='qxshred-crash-')
    os.makedirs(work, exist_ok=True)
    explorer = Explorer(options.qxshred, options.jobs, options.files, work)
    snaps, interesting = explorer.record()
    states, seen = [], set()
    for point, (snap, notable) in enumerate(zip(snaps, interesting)):
        for kind, names, data in crash_states(snap):
            key = state_key(names, data)
            if key not in seen:
                seen.add(key)
                states.append((notable, 'after call %d of %d, %s' % (point, len(snaps) - 1, kind),
                               names, data))
    chosen = states
    if options.max_states and len(states) > options.max_states:
        # Every state around a rename, an unlink or a journal write, as many as fit; the others
        # picked at an even stride, the same ones in every run.
        notable = [s for s in states if s[0]][:options.max_states // 2]
        rest = [s for s in states if not s[0]]
        room = options.max_states - len(notable)
        step = max(1, -(-len(rest) // max(room, 1)))
        chosen = notable + rest[::step][:room]
    for _, where, names, data in chosen:
        explorer.check(where, names, data)
    print('--jobs %d, %d files: %d crash states tried of %d built from %d calls' % (
        options.jobs, options.files, explorer.tried, len(states), len(snaps) - 1))
    for where, problems in explorer.failures:
        print('state ' + where + ':')
        for problem in problems:
            print('  ' + problem)
    if not options.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if explorer.failures else 0


if __name__ == '__main__':
    sys.exit(main())
