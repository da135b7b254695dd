"""The two JAM peers: the NNTP server jamnntpd and the tosser crashmail.

jamnntpd listens on every interface, so it is only ever started inside the
private network namespace the suite runs in (loopback only), on a private
port, with private configuration files, and stopped by its own pid.
"""

import ctypes
import os
import signal
import socket
import subprocess
import time

JAMNNTPD = '/usr/sbin/jamnntpd'
FIRST_PORT = 11119
TIMEOUT = 20  # seconds for any single network wait
# jamnntpd cannot open a base whose path (as its groups file gives it) is
# much longer than this: GROUP answers "Could not get size of messagebase".
MAX_BASE_PATH = 90
# crashmail cuts the path of an area at this many characters.
MAX_AREA_PATH = 79


def missing_peers():
    """What keeps the suite from running, or an empty list."""
    missing = []
    if not os.path.exists(JAMNNTPD):
        missing.append('jamnntpd')
    else:
        with open(JAMNNTPD, 'rb') as f:
            ident = f.read(5)
        # The 64-bit build steps through the index with the wrong record size.
        if ident[:4] != b'\x7fELF' or ident[4] != 1:
            missing.append('the 32-bit (i386) build of jamnntpd')
    for tool in ('crashmail', 'crashwrite', 'crashmaint', 'unshare', 'ip'):
        if not any(os.access(os.path.join(d, tool), os.X_OK)
                   for d in os.environ.get('PATH', '/usr/bin:/bin').split(':') + ['/usr/sbin', '/sbin']):
            missing.append(tool)
    return missing


class NntpError(Exception):
    pass


class NntpClient:
    """Raw NNTP over a socket: just the commands the suite uses."""

    def __init__(self, port, alive=lambda: True):
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                self.sock = socket.create_connection(('127.0.0.1', port), timeout=TIMEOUT)
                break
            except OSError:
                if time.monotonic() > deadline or not alive():
                    raise
                time.sleep(0.05)
        self.f = self.sock.makefile('rwb')
        greeting = self._line()
        if not greeting.startswith('200'):
            raise NntpError('greeting: ' + greeting)

    def _line(self):
        raw = self.f.readline()
        if not raw:
            raise NntpError('connection closed by the server')
        return raw.decode('latin-1').rstrip('\r\n')

    def command(self, text):
        self.f.write(text.encode('latin-1') + b'\r\n')
        self.f.flush()
        return self._line()

    def _multiline(self):
        lines = []
        while True:
            # jamnntpd writes an article in many small pieces; acknowledge
            # each at once rather than after the delayed-ACK timeout.
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
            raw = self.f.readline()
            if not raw:
                raise NntpError('connection closed inside a multi-line answer')
            if raw in (b'.\r\n', b'.\n'):
                return lines
            if raw.startswith(b'..'):
                raw = raw[1:]
            lines.append(raw.rstrip(b'\r\n'))

    def login(self, user, password):
        self.command('AUTHINFO USER ' + user)
        reply = self.command('AUTHINFO PASS ' + password)
        if not reply.startswith('281'):
            raise NntpError('login: ' + reply)

    def post(self, headers, body_lines):
        reply = self.command('POST')
        if not reply.startswith('340'):
            raise NntpError('POST: ' + reply)
        out = bytearray()
        for name, value in headers:
            out += ('%s: %s\r\n' % (name, value)).encode('latin-1')
        out += b'\r\n'
        for ln in body_lines:
            if ln.startswith(b'.'):
                ln = b'.' + ln
            out += ln + b'\r\n'
        out += b'.\r\n'
        self.f.write(bytes(out))
        self.f.flush()
        reply = self._line()
        if not reply.startswith('240'):
            raise NntpError('posting %r: %s' % (headers, reply))

    def group(self, name):
        reply = self.command('GROUP ' + name)
        if not reply.startswith('211'):
            raise NntpError('GROUP %s: %s' % (name, reply))
        count, first, last = (int(x) for x in reply.split()[1:4])
        return count, first, last

    def article(self, number):
        """(headers as list of bytes lines, body as list of bytes lines), or
        None when the server has no such article (501: the number lies before
        the base's first), or serves it as deleted."""
        reply = self.command('ARTICLE %d' % number)
        if reply.startswith(('423', '430', '501')) or reply == '503 Message has been deleted':
            return None
        if not reply.startswith('220'):
            raise NntpError('ARTICLE %d: %s' % (number, reply))
        lines = self._multiline()
        split = lines.index(b'') if b'' in lines else len(lines)
        return lines[:split], lines[split + 1:]

    def quit(self):
        try:
            self.command('QUIT')
        except (OSError, NntpError):
            pass
        self.sock.close()


class Jamnntpd:
    """jamnntpd serving a given set of bases, one newsgroup each.

    Every server gets a port of its own: jamnntpd does not reuse the address
    of one that has just stopped."""

    _next_port = FIRST_PORT

    def __init__(self, workdir, groups, users=()):
        """groups: list of (newsgroup name, base path). users: (login,
        password, real name) triples that may log in. The server runs in
        `workdir`, and bases inside it are named relative to it, which keeps
        their paths short enough for jamnntpd."""
        self.workdir = workdir
        self.dir = os.path.join(workdir, 'jamnntpd')
        os.makedirs(self.dir, exist_ok=True)
        self.log = os.path.join(self.dir, 'jamnntpd.log')
        with open(os.path.join(self.dir, 'groups'), 'w') as f:
            for name, path in groups:
                path = os.path.abspath(path)
                if path.startswith(os.path.abspath(workdir) + os.sep):
                    path = os.path.relpath(path, workdir)
                if len(path) > MAX_BASE_PATH:
                    raise NntpError('the path of base %s is too long for jamnntpd' % path)
                f.write('%s A 2:200/1.0 %s\n' % (name, path))
        with open(os.path.join(self.dir, 'allow'), 'w') as f:
            f.write('127.0.0.1 * *\n')
        with open(os.path.join(self.dir, 'users'), 'w') as f:
            for login, password, real in users:
                f.write('%s %s * * "%s"\n' % (login, password, real))
        with open(os.path.join(self.dir, 'xlat'), 'w') as f:
            # No character set translation: bytes go into the base as posted.
            f.write('read * unknown-8bit\npost * ""\n')
        self.proc = None
        self.port = Jamnntpd._next_port
        Jamnntpd._next_port += 1

    def __enter__(self):
        d = self.dir
        self.proc = subprocess.Popen(
            [JAMNNTPD, '-port', str(self.port), '-max', '2',
             '-groups', os.path.join(d, 'groups'), '-allow', os.path.join(d, 'allow'),
             '-users', os.path.join(d, 'users'), '-xlat', os.path.join(d, 'xlat'),
             '-logfile', self.log, '-noecholog', '-notzutc'],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            cwd=self.workdir, preexec_fn=_die_with_parent)
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return False

    def client(self):
        try:
            return NntpClient(self.port, alive=lambda: self.proc.poll() is None)
        except OSError:
            raise NntpError('cannot reach jamnntpd (exit status %s); log:\n%s'
                            % (self.proc.poll(), self.log_text()[-2000:]))

    def log_text(self):
        try:
            return open(self.log, encoding='latin-1').read()
        except OSError:
            return ''


class Crashmail:
    """crashmail with one JAM echomail area, fed packets made by crashwrite."""

    AREA = 'TEST.AREA'

    def __init__(self, workdir, name, area_base, keep_num=None):
        self.dir = os.path.join(workdir, name)
        for path in (area_base, os.path.join(self.dir, 'msg', 'NETMAIL')):
            if len(path) > MAX_AREA_PATH:
                raise RuntimeError('the path %s is longer than crashmail takes (%d characters)'
                                   % (path, MAX_AREA_PATH))
        for sub in ('inbound', 'outbound', 'packets', 'tmp', 'msg'):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        self.prefs = os.path.join(self.dir, 'crashmail.prefs')
        self.packets = os.path.join(self.dir, 'packets')
        d = self.dir
        lines = [
            'SYSOP "Test Sysop"',
            'LOGFILE "%s/crashmail.log"' % d,
            'LOGLEVEL 3',
            'DUPEFILE "%s/dupes" 200' % d,
            'DUPEMODE IGNORE',
            'DEFAULTZONE 2',
            'INBOUND "%s/inbound"' % d,
            'OUTBOUND "%s/outbound"' % d,
            'TEMPDIR "%s/tmp"' % d,
            'CREATEPKTDIR "%s/tmp"' % d,
            'PACKETDIR "%s/outbound"' % d,
            'STATSFILE "%s/stats"' % d,
            'AKA 2:200/1.0',
            'DOMAIN "FidoNet"',
            'JAM_LINK',
            'NETMAIL "NETMAIL" 2:200/1.0 JAM "%s/msg/NETMAIL"' % d,
            'AREA "BAD" 2:200/1.0 JAM "%s/msg/BAD"' % d,
            'AREA "%s" 2:200/1.0 JAM "%s"' % (self.AREA, area_base),
        ]
        if keep_num is not None:
            lines.append('KEEPNUM %d' % keep_num)
        with open(self.prefs, 'w') as f:
            f.write('\n'.join(lines) + '\n')
        self.count = 0

    def write(self, from_name, to_name, subject, text_lines):
        self.count += 1
        text = os.path.join(self.dir, 'tmp', 'text%d.txt' % self.count)
        with open(text, 'wb') as f:
            f.write(b''.join(ln + b'\n' for ln in text_lines))
        _run(['crashwrite', 'DIR', self.packets, 'FROMNAME', from_name, 'FROMADDR', '2:200/2',
              'TONAME', to_name, 'TOADDR', '2:200/1', 'SUBJECT', subject, 'AREA', self.AREA,
              'TEXT', text, 'ORIGIN', 'Interop origin'])

    def toss(self):
        _run(['crashmail', 'SETTINGS', self.prefs, 'TOSSDIR', self.packets, 'NOSECURITY'])
        left = os.listdir(self.packets)
        if left:
            raise RuntimeError('crashmail left packets untossed: %s' % left)

    def maint(self):
        return _run(['crashmaint', 'MAINT', 'SETTINGS', self.prefs, 'VERBOSE'])


def _die_with_parent():
    """A server never outlives the suite, even when the suite is killed."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def _run(argv):
    p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if p.returncode != 0:
        raise RuntimeError('%s exited with %d:\n%s%s' % (argv[0], p.returncode, p.stdout.decode('latin-1'),
                                                         p.stderr.decode('latin-1')))
    return p.stdout.decode('latin-1')
