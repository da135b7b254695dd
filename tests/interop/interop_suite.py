#!/usr/bin/env python3
"""basvet against real JAM software.

Bases are made by real writers (articles posted over NNTP to jamnntpd,
packets made with crashwrite and tossed by crashmail, old messages deleted by
crashmaint), checked and repaired by basvet, and read back through jamnntpd.

    interop_suite.py BASVET [--workdir DIR] [--keep]

The bases and the peers' files live in a fresh directory with a short path
(made in $TMPDIR when that is short, else in /tmp), whatever the path of the
checkout: crashmail cuts the paths of its areas at 79 characters. It is
removed at the end unless a case failed (its path is printed then) or
--keep is given; --workdir DIR works in DIR instead, which must be as short.

Needs root (for a private network namespace) and the peers that install.sh
installs; without them it prints why and exits 77, which CTest counts as a
skip. The whole suite runs inside a network namespace of its own that holds
only the loopback interface, so jamnntpd is reachable from nowhere else.

Each case prints ok or FAIL; a case the tool gets wrong today, listed in
EXPECTED_FAILURES, prints XFAIL and does not fail the suite; a case that
needs what the tool cannot do yet prints skip and why.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import struct
import sys
import tempfile
import traceback

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import jam  # noqa: E402
import peers  # noqa: E402

SKIP = 77
NETNS_MARK = 'BASVET_INTEROP_IN_NETNS'
CLEAN_SUMMARY = '0 corrupted headers in 0 chains.'
UNLOADABLE = "Can't open JAM base files."
CRC_LINE = re.compile(r'^Msg (\d+): index CRC minor error$')
PREEN_REFUSED = re.compile(r'^--preen wrote nothing: .* run /F by hand\.$')
# The longest parent of the work directory: the suite's own names add at
# most 40 characters to it, which keeps crashmail's paths below its limit.
SHORT_PARENT = 24

# Cases the tool gets wrong today, by case name, with what goes wrong. Each
# is run and reported as XFAIL; it fails the suite only once it passes
# (XPASS), so that the entry is removed with the fix.
EXPECTED_FAILURES = {}

# The fields of a header that nothing else in a base tells: where a damage
# destroyed them, they cannot come back and are not compared. The others
# follow from the rest of the base (the signature, Revision 1, the length
# of the subfields that tile, the number from the record's position, the
# text from its place among the texts).
UNKNOWABLE = tuple(f for f in jam.HEADER_FIELDS
                   if f not in ('signature', 'revision', 'subfield_len', 'msg_num', 'txt_offset', 'txt_len'))
# The article header lines jamnntpd makes from fields of the fixed part.
SERVED_FROM = {'date_written': 'Date', 'reply_to': 'References', 'attribute': 'X-JAM-Attributes',
               'attribute2': 'X-JAM-Attributes'}


# ---------------------------------------------------------------- plumbing

def enter_private_network(argv):
    """Re-runs this script inside a new network namespace, with only the
    loopback interface, brought up. Returns only inside the namespace."""
    if os.environ.get(NETNS_MARK) == '1':
        subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
        links = subprocess.run(['ip', '-o', 'link', 'show'], check=True, capture_output=True, text=True).stdout
        names = [ln.split(':')[1].strip() for ln in links.splitlines() if ln.strip()]
        if names != ['lo']:
            sys.exit('refusing to run: the network namespace holds %s, not loopback alone' % names)
        return
    env = dict(os.environ, **{NETNS_MARK: '1'})
    p = subprocess.run(['unshare', '--net', '--', sys.executable, os.path.abspath(__file__)] + argv[1:], env=env)
    sys.exit(p.returncode)


class Basvet:
    def __init__(self, exe):
        self.exe = exe

    def run(self, base, *switches):
        p = subprocess.run([self.exe, base] + list(switches), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        out = p.stdout.decode('latin-1')
        lines = out.split('\r\n')
        return p.returncode, lines, out + p.stderr.decode('latin-1')


def short_work_dir():
    """A fresh directory whose path leaves the peers room: in $TMPDIR when
    its path is short, else in /tmp."""
    parent = tempfile.gettempdir()
    if len(parent) > SHORT_PARENT:
        parent = '/tmp'
    return tempfile.mkdtemp(prefix='bvi-', dir=parent)


def problem_lines(lines):
    return [ln for ln in lines if ln.startswith('Msg ')]


class Failure(Exception):
    pass


class Skipped(Exception):
    pass


def expect(cond, message):
    if not cond:
        if len(message) > 1500:
            message = message[:1500] + '... (cut)'
        raise Failure(message)


def first_difference(a: bytes, b: bytes):
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            return 'first differing byte at %d (0x%02x, expected 0x%02x)' % (i, a[i], b[i])
    return 'sizes %d and %d' % (len(a), len(b))


def blank(data: bytes, ranges):
    out = bytearray(data)
    for offset, size in ranges:
        out[offset:offset + size] = bytes(len(out[offset:offset + size]))
    return bytes(out)


def expect_bytes(got: bytes, want: bytes, what, masked=(), where=None):
    """got equals want, but for the byte ranges in `masked`; `where` names
    the place of a differing offset."""
    got, want = blank(got, masked), blank(want, masked)
    if got != want:
        diff = first_difference(got, want)
        at = re.match(r'first differing byte at (\d+)', diff)
        if at and where:
            diff += ' (%s)' % where(int(at.group(1)))
        raise Failure('%s differs: %s' % (what, diff))


# ---------------------------------------------------------------- making bases

def body(*lines):
    return [ln.encode('latin-1') for ln in lines]


def long_body(tag):
    return body(*['%s line %03d: the quick brown fox jumps over the lazy dog' % (tag, i) for i in range(120)])


def ref(n, group):
    return '<%d$%s@JamNNTPd>' % (n, group)


QUOTING_MSG = 8  # in the area posted with quoting=True


def post_area(client, group, first, quoting=False):
    """Posts a varied thread to `group`, whose numbering starts at `first`:
    plain posts, replies (jamnntpd links them into the parent's header),
    a line that starts with a dot, an empty line, a long text, a receiver
    other than All given by a To: line, an 8-bit sender name. With
    `quoting`, message QUOTING_MSG quotes an origin line in its body."""
    n = lambda k: first + k - 1  # noqa: E731
    posts = [
        ('Alice Example <alice@example.invalid>', 'Welcome', None,
         body('Hello everybody,', 'this is the first post.', 'Alice')),
        ('Bob Tester <bob@example.invalid>', 'Second thoughts', None,
         body('A line follows that starts with a dot:', '.dotted line', '', 'and one after an empty line.')),
        ('Carol Reader <carol@example.invalid>', 'Re: Welcome', ref(n(1), group),
         body('Alice wrote:', 'AE> this is the first post.', 'Thanks!')),
        ('Dave Long <dave@example.invalid>', 'A long one', None, long_body('Dave')),
        ('Alice Example <alice@example.invalid>', 'Re: Welcome', ref(n(3), group),
         body('Carol wrote:', 'CR> Thanks!', 'You are welcome.')),
        ('Erin Direct <erin@example.invalid>', 'For Frank only', None,
         body('To: Frank RECEIVER, 2:200/5', 'Frank, this one is addressed to you.')),
        ('J\xf6rg M\xfcller <joerg@example.invalid>', 'Umlauts in the sender', None,
         body('Gr\xfc\xdfe aus dem S\xfcden.')),
        ('Carol Reader <carol@example.invalid>', 'One liner', None, body('Just one line.')),
        ('Bob Tester <bob@example.invalid>', 'Re: Second thoughts', ref(n(2), group),
         body('Replying to myself.')),
        ('Dave Long <dave@example.invalid>',
         'A subject that goes on and on for quite a while, longer than most', None,
         body('Short text, long subject.')),
        ('Erin Direct <erin@example.invalid>', 'Small', None, body('s')),
        ('Frank Receiver <frank@example.invalid>', 'Re: For Frank only', ref(n(6), group),
         body('Got it, thanks Erin.')),
    ]
    if quoting:
        posts.insert(QUOTING_MSG - 1, (
            'Gina Quoter <gina@example.invalid>', 'Seen elsewhere', None,
            body('Somebody wrote in another echo:', '', ' * Origin: quoted (1:2/3)', '',
                 'That was the end of the quote;', 'my own text goes on here.')))
    for sender, subject, references, text in posts:
        headers = [('From', sender), ('Newsgroups', group), ('Subject', subject)]
        if references:
            headers.append(('References', references))
        client.post(headers, text)
    return [(p[0], p[1], p[3]) for p in posts]


def make_nntp_bases(work, made):
    """Three areas posted through jamnntpd: one numbered from 1, one whose
    header-info block was given base number 1000 before the first post, and
    one numbered from 1 with a body that quotes an origin line."""
    areas = {'nntp1': 1, 'nntp1000': 1000, 'quoted': 1}
    for name, base_num in areas.items():
        jam.create_empty(os.path.join(made, name), base_num)
    groups = [('made.' + name, os.path.join(made, name)) for name in areas]
    posted = {}
    with peers.Jamnntpd(work, groups) as server:
        client = server.client()
        for name, base_num in areas.items():
            posted[name] = post_area(client, 'made.' + name, base_num, quoting=name == 'quoted')
        client.quit()
    return posted


def make_nntp_appended(work, made, source):
    """A copy of `source` with one more article posted, later, by a new
    jamnntpd: the state after the append whose torn forms the suite makes."""
    area = os.path.join(made, 'nntp-appended')
    jam.copy_base(source, area)
    with peers.Jamnntpd(work, [('made.appended', area)]) as server:
        client = server.client()
        client.post([('From', 'Hank Late <hank@example.invalid>'), ('Newsgroups', 'made.appended'),
                     ('Subject', 'Posted last')], body('Posted after all the others.', 'Hank'))
        client.quit()
    return area


def make_crashmail_base(work, made):
    area = os.path.join(made, 'crashmail')
    cm = peers.Crashmail(work, 'crashmail', area)
    receivers = ['All', 'Sysop Person', 'ALL', 'Zed Last', 'All', 'Mixed CaSe Name', 'All', 'All']
    for i, to in enumerate(receivers, 1):
        text = body('Tossed message %d.' % i, 'Second line of %d.' % i)
        if i == 4:
            text = long_body('Tossed')
        cm.write('Sender %d' % i, to, 'Tossed subject %d' % i, text)
    cm.toss()
    return area


def make_crashmail_appended(work, made, source):
    """A copy of the tossed base with one more packet tossed into it later."""
    area = os.path.join(made, 'crashmail-appended')
    jam.copy_base(source, area)
    cm = peers.Crashmail(work, 'crashmail-appended', area)
    cm.write('Sender 9', 'All', 'Tossed last', body('Tossed after all the others.'))
    cm.toss()
    return area


def make_crashmaint_base(work, made, source):
    """crashmaint run over a copy of the tossed base, keeping 3 messages."""
    area = os.path.join(made, 'crashmaint')
    jam.copy_base(source, area)
    cm = peers.Crashmail(work, 'crashmaint', area, keep_num=3)
    cm.maint()
    return area


EDITED_MSG = 4
EDITED_TEXT = b'This message was edited.\rIts new text went to the end of the file.\r'


def make_edited_base(made, source):
    area = os.path.join(made, 'edited')
    jam.copy_base(source, area)
    jam.edit_message(area, EDITED_MSG, EDITED_TEXT)
    return area


# ---------------------------------------------------------------- damage cases

class Damage:
    """One damage case: a copy of `reference` damaged by `damage`, then
    repaired. `missing`: the articles that cannot come back. `lost`: by
    message number, the header fields the damage destroyed beyond recovery
    (not compared), or with 'subfields' a header destroyed beyond its fixed
    part: the repair may rebuild it elsewhere in its window, so neither its
    bytes nor its record are compared, only that its record leads to a
    header with its number and text; under 'info', fields of the header-info
    block. `want(reference files, damaged files)`: the .jhr and .jdx the
    repair must leave, when they are not the reference's. `shortened`: the
    messages whose text the damage cut short at no line end, which a sound
    message may have: they keep it, and read back as a beginning of their
    text."""

    def __init__(self, name, reference, group, damage, missing=(), lost=None, want=None, shortened=()):
        self.name, self.reference, self.group, self.damage = name, reference, group, damage
        self.missing, self.lost, self.want = tuple(missing), lost or {}, want
        self.shortened = tuple(shortened)

    def destroyed_headers(self):
        return [n for n, fields in self.lost.items() if n != 'info' and 'subfields' in fields]

    def masked(self, ref):
        """The byte ranges of the reference's files that hold lost fields."""
        ranges = {'.jhr': [], '.jdx': []}
        for n, fields in self.lost.items():
            if n == 'info':
                ranges['.jhr'] += [jam.INFO_PLACES[f] for f in fields]
                continue
            h = ref.message(n)
            if 'subfields' in fields:
                ranges['.jhr'].append((h.offset, h.end - h.offset))
                ranges['.jdx'].append(((n - 1) * 8, 8))
                continue
            for f in fields:
                at, size = jam.HEADER_PLACES[f]
                ranges['.jhr'].append((h.offset + at, size))
        return ranges

    def readback_expectations(self):
        """By article number: 'gone', or the header lines that may differ
        ('body' when only the body can be compared, 'prefix' when the body is
        a beginning of the reference's)."""
        first = jam.Base(self.reference).base_msg_num
        out = {n + first - 1: 'prefix' for n in self.shortened}
        for n, fields in self.lost.items():
            if n != 'info':
                out[n + first - 1] = ('body' if 'subfields' in fields
                                      else {SERVED_FROM[f] for f in fields if f in SERVED_FROM})
        out.update({n + first - 1: 'gone' for n in self.missing})
        return out


def overlaps(at, size, start, length):
    return at < start + length and start < at + size


def lost_to(ref_path, start, length):
    """What a damage that overwrites `length` bytes of the .jhr from `start`
    destroys beyond recovery, by message: the unknowable fields it hits, and
    'subfields' when it reaches into the subfield area."""
    ref = jam.Base(ref_path)
    lost = {}
    for n in range(1, len(ref.index) + 1):
        h = ref.message(n)
        hit = [f for f in UNKNOWABLE if overlaps(h.offset + jam.HEADER_PLACES[f][0], jam.HEADER_PLACES[f][1],
                                                 start, length)]
        if overlaps(h.offset + jam.FIXED_SIZE, h.subfield_len, start, length):
            hit.append('subfields')
        if hit:
            lost[n] = tuple(hit)
    return lost


def jhr_as_damaged(ref, damaged):
    """A torn append: the .jhr stays as the writer left it, the .jdx becomes
    the reference's."""
    return {'.jhr': damaged['.jhr'], '.jdx': ref['.jdx']}


def last_record_wiped(ref, damaged):
    """A record without its header: the .jhr stays, the record is wiped."""
    return {'.jhr': damaged['.jhr'], '.jdx': ref['.jdx'][:-8] + jam.WIPED_RECORD}


def hdr(base, n):
    return jam.Base(base).message(n).offset


def txt_len(base, n):
    return jam.Base(base).message(n).txt_len


def header_place(ref):
    """Names the header of `ref` an offset of its .jhr lies in."""
    def where(offset):
        if offset < jam.HEADER_INFO_SIZE:
            return 'header-info block, byte %d' % offset
        for n in range(1, len(ref.index) + 1):
            h = ref.message(n)
            if h is not None and h.offset <= offset < h.end:
                return 'message %d, byte %d of its header' % (n, offset - h.offset)
        return 'outside every header'
    return where


def record_place(offset):
    return 'record %d, byte %d' % (offset // 8 + 1, offset % 8)


# ---------------------------------------------------------------- the checks

class Suite:
    def __init__(self, basvet, work):
        self.basvet = basvet
        self.work = work
        self.passed = 0
        self.failed = 0
        self.xfailed = 0
        self.skipped = 0
        self.readback = []  # (case name, reference group, repaired base, expectations)

    def case(self, name, fn, *args):
        known = name in EXPECTED_FAILURES
        try:
            fn(*args)
        except Skipped as e:
            self.skipped += 1
            print('skip %s: %s' % (name, e), flush=True)
            return False
        except Failure as e:
            if known:
                self.xfailed += 1
                print('XFAIL %s: %s\n      %s' % (name, EXPECTED_FAILURES[name], str(e).splitlines()[0]), flush=True)
                return True
            self.failed += 1
            print('FAIL %s: %s' % (name, e), flush=True)
            return False
        except Exception:  # a peer or the suite itself broke: that is a failure too
            self.failed += 1
            print('FAIL %s: error\n%s' % (name, traceback.format_exc()), flush=True)
            return False
        if known:
            self.failed += 1
            print('XPASS %s: passes now; take it out of EXPECTED_FAILURES' % name, flush=True)
            return False
        self.passed += 1
        print('ok   %s' % name, flush=True)
        return True

    def copy(self, source, name):
        d = os.path.join(self.work, 'cases', name)
        os.makedirs(d, exist_ok=True)
        base = os.path.join(d, 'base')
        jam.copy_base(source, base)
        return base

    # --- sound bases

    def sound_unchanged(self, source, name, group=None):
        """No problem line, and not one byte changed, with and without /F;
        /F has nothing to write and makes no backup. With `group`, the base
        is read back later against that reference group."""
        base = self.copy(source, name)
        if group:
            self.readback.append((name, group, base, {}))
        before = jam.read_files(base)
        for switches in ((), ('/F',)):
            rc, lines, out = self.basvet.run(base, *switches)
            expect(rc == 0, 'exit status %d with %s:\n%s' % (rc, switches, out))
            expect(not problem_lines(lines), 'problem lines on a sound base with %s:\n%s' % (switches, out))
            expect(clean_summary(lines), 'summary is not clean:\n' + out)
            after = jam.read_files(base)
            for ext in jam.EXTS:
                expect_bytes(after[ext], before[ext], ext + ' after basvet %s' % ' '.join(switches))
        for ext in ('.jhr', '.jdx'):
            expect(not os.path.exists(base + ext + '.bak'), ext + '.bak made for a sound base')
        rc, lines, out = self.basvet.run(base, '--status', '--quiet')
        expect(rc == 0 and out == '', 'a sound base is not silent with --status --quiet (%d):\n%s' % (rc, out))

    def writer_crcs_are_right(self, source):
        """jamnntpd stores the CRC of the lower-cased receiver name, so its
        bases are a reference for the tool's CRC."""
        b = jam.Base(source)
        for n in range(1, len(b.index) + 1):
            h = b.message(n)
            want = jam.name_crc(h.field(jam.SF_RECEIVER))
            expect(b.index[n - 1][0] == want, 'message %d: stored CRC %08x, name CRC %08x'
                   % (n, b.index[n - 1][0], want))

    def crashmail_crc_lines_only(self, source, name):
        """crashmail's UserCRC values are not the receiver-name CRC: the
        check reports exactly those records, /F mends exactly those four
        bytes each, and a second run finds nothing."""
        base = self.copy(source, name)
        before = jam.Base(base)
        wrong = {n for n in range(1, len(before.index) + 1)
                 if before.index[n - 1][0] != jam.name_crc(before.message(n).field(jam.SF_RECEIVER))}
        expect(wrong, 'crashmail wrote right CRCs this time: the case tests nothing')
        for switches in ((), ('/F',)):
            rc, lines, out = self.basvet.run(base, *switches)
            expect(rc == 0, 'exit status %d:\n%s' % (rc, out))
            probs = problem_lines(lines)
            expect(all(CRC_LINE.match(p) for p in probs), 'other problem lines than index CRC:\n' + out)
            expect({int(CRC_LINE.match(p).group(1)) for p in probs} == wrong and len(probs) == len(wrong),
                   'CRC lines for %s, wrong CRCs in %s:\n%s' % ([p for p in probs], sorted(wrong), out))
            expect(any(CLEAN_SUMMARY in ln for ln in lines), 'summary is not clean:\n' + out)
        after = jam.Base(base)
        expect_bytes(after.jhr, before.jhr, '.jhr')
        expect_bytes(after.jdt, before.jdt, '.jdt')
        for n in range(1, len(before.index) + 1):
            crc, off = after.index[n - 1]
            expect(off == before.index[n - 1][1], 'message %d: header offset changed' % n)
            expect(crc == jam.name_crc(after.message(n).field(jam.SF_RECEIVER)), 'message %d: CRC not mended' % n)
        self.clean_second_run(base)

    def clean_second_run(self, base):
        """A second /F reports nothing and changes nothing, also where
        messages marked deleted had their records wiped by the first run, and
        where the first run wiped the records of messages it could not
        repair: there is nothing of them left to find."""
        before = jam.read_files(base)
        rc, lines, out = self.basvet.run(base, '--status')
        expect(rc == 0, 'after the repair a check still finds something to write (status %d):\n%s' % (rc, out))
        rc, lines, out = self.basvet.run(base, '/F')
        expect(rc == 0 and not problem_lines(lines) and any(CLEAN_SUMMARY in ln for ln in lines),
               'second run with /F is not clean:\n' + out)
        after = jam.read_files(base)
        for ext in jam.EXTS:
            expect_bytes(after[ext], before[ext], ext + ' changed by the second run')

    def preen_nightly(self, source, name):
        """The nightly run on an area crashmail tosses into: after a clean
        repair, a night's toss brings wrong receiver CRCs, which --preen
        --quiet --status mends without a line (status 1, backups made); the
        next night with nothing new it has nothing to do (status 0). A
        header whose signature is then lost stops it: nothing written, the
        report with a last line that asks for /F by hand, status 4."""
        base = self.copy(source, name)
        cm = peers.Crashmail(self.work, name, base)
        for i in range(1, 4):
            cm.write('Night %d' % i, 'Night Reader', 'Tossed tonight %d' % i,
                     body('Tossed in the night, message %d.' % i))
        cm.toss()
        tossed = jam.Base(base)
        wrong = [n for n in range(1, len(tossed.index) + 1)
                 if tossed.index[n - 1][0] != jam.name_crc(tossed.message(n).field(jam.SF_RECEIVER))]
        expect(wrong, 'crashmail wrote right CRCs tonight: the case tests nothing')
        before = jam.read_files(base)
        rc, lines, out = self.basvet.run(base, '--preen', '--quiet', '--status')
        expect(rc == 1 and out == '', 'a night of tossed messages: status %d, output:\n%s' % (rc, out))
        after = jam.Base(base)
        expect_bytes(after.jhr, before['.jhr'], '.jhr after --preen')
        expect_bytes(after.jdt, before['.jdt'], '.jdt after --preen')
        for n in range(1, len(after.index) + 1):
            expect(after.index[n - 1] == (jam.name_crc(after.message(n).field(jam.SF_RECEIVER)),
                                          tossed.index[n - 1][1]), 'message %d: record not as preen mends it' % n)
        expect(open(base + '.jdx.bak', 'rb').read() == before['.jdx'], 'the .jdx backup is not the tossed index')
        rc, lines, out = self.basvet.run(base, '--preen', '--quiet', '--status')
        expect(rc == 0 and out == '', 'the next night with nothing new: status %d, output:\n%s' % (rc, out))

        jam.break_signatures(base, [len(after.index) - 1])
        damaged = jam.read_files(base)
        rc, lines, out = self.basvet.run(base, '--preen', '--quiet', '--status')
        expect(rc == 4, 'a lost signature: status %d, expected 4:\n%s' % (rc, out))
        expect('Msg %d: corrupted header' % (len(after.index) - 1) in lines, 'no report of the header:\n' + out)
        expect(any(PREEN_REFUSED.match(ln) for ln in lines), 'no line asking for /F by hand:\n' + out)
        got = jam.read_files(base)
        for ext in jam.EXTS:
            expect_bytes(got[ext], damaged[ext], ext + ' written by a refused preen')

    # --- damaged bases

    def restore_after_toss(self, source, name):
        """The repair of a tossed base undone by --restore; then, repaired
        again, a message tossed into it by crashmail: --restore refuses,
        naming the .jdx, and changes nothing; --force puts the backups back."""
        base = self.copy(source, name)
        before = jam.read_files(base)
        rc, lines, out = self.basvet.run(base, '/F')
        expect(rc == 0 and os.path.exists(base + '.manifest.bak'), 'no repair with its manifest:\n' + out)
        expect(jam.read_files(base) != before, 'the repair wrote nothing: the case tests nothing')
        rc, lines, out = self.basvet.run(base, '--restore')
        expect(rc == 0 and lines[1].startswith('The base was as the repair of '), 'not undone:\n' + out)
        after = jam.read_files(base)
        for ext in ('.jhr', '.jdx'):
            expect_bytes(after[ext], before[ext], ext + ' after --restore')

        rc, lines, out = self.basvet.run(base, '/F')
        expect(rc == 0, 'the second repair: status %d\n%s' % (rc, out))
        cm = peers.Crashmail(self.work, name + '-toss', base)
        cm.write('Sender 10', 'All', 'Tossed after the repair', body('Tossed after the repair.'))
        cm.toss()
        tossed = jam.read_files(base)
        rc, lines, out = self.basvet.run(base, '--restore', '--status')
        expect(rc == 4 and lines[1].startswith('Refused: %s.jdx: 1 record longer than after the repair of ' % base),
               'not refused (%d):\n%s' % (rc, out))
        expect(jam.read_files(base) == tossed, 'a refused restore changed the base')
        rc, lines, out = self.basvet.run(base, '--restore', '--force')
        expect(rc == 0 and lines[1].startswith('Forced (--force): ') and lines[2] == 'Restored the backups.',
               'not forced (%d):\n%s' % (rc, out))
        after = jam.read_files(base)
        for ext in ('.jhr', '.jdx'):
            expect_bytes(after[ext], before[ext], ext + ' after --restore --force')

    def damaged(self, c):
        """A copy of the reference (a base that is sound for the tool),
        damaged, repaired with /F: every byte the damage touched is restored
        but those it destroyed beyond recovery (the .jdx with the records it
        lost off its end added back), a second run finds nothing, and later
        every article but those missing reads back as from the reference."""
        base = self.copy(c.reference, c.name)
        ref_files = jam.read_files(c.reference)
        c.damage(base)
        damaged = jam.read_files(base)
        expect(damaged != ref_files, 'the damage changed nothing: the case tests nothing')
        want = c.want(ref_files, damaged) if c.want else ref_files
        rc, lines, out = self.basvet.run(base, '/F')
        self.readback.append((c.name, c.group, base, c.readback_expectations()))
        expect(rc == 0, 'exit status %d:\n%s' % (rc, out))
        self.expect_repaired(base, c, damaged, want)
        self.clean_second_run(base)

    def expect_repaired(self, base, c, damaged, want):
        got = jam.read_files(base)
        ref = jam.Base(c.reference)
        masked = c.masked(ref)
        expect_bytes(got['.jdt'], damaged['.jdt'], '.jdt (never written)')
        expect(len(got['.jhr']) == len(damaged['.jhr']), '.jhr size changed')
        expect_bytes(got['.jhr'], want['.jhr'], 'repaired .jhr against the sound base', masked['.jhr'],
                     header_place(ref))
        expect_bytes(got['.jdx'], want['.jdx'], 'repaired .jdx against the sound base', masked['.jdx'],
                     record_place)
        repaired = jam.Base(base)
        for n in c.destroyed_headers():
            h, r = repaired.message(n), ref.message(n)
            expect(h is not None and h.signature == b'JAM\0', 'message %d has no header after the repair' % n)
            expect((h.msg_num, h.txt_offset, h.txt_len) == (r.msg_num, r.txt_offset, r.txt_len),
                   'message %d: number %d, text %d+%d after the repair; it had %d, %d+%d'
                   % (n, h.msg_num, h.txt_offset, h.txt_len, r.msg_num, r.txt_offset, r.txt_len))

    def index_file_lost(self, c):
        """The .jdx deleted (by `c.damage`), the .jhr of mode 640. A check without /F creates nothing; /F rebuilds
        it from the headers, with the permissions of the .jhr. Skipped while
        the tool refuses such a base as unloadable."""
        base = self.copy(c.reference, c.name)
        os.chmod(base + '.jhr', 0o640)
        c.damage(base)
        rc, lines, out = self.basvet.run(base)
        if rc == 1 and UNLOADABLE in lines:
            raise Skipped('the tool does not rebuild a missing .jdx yet: "%s"' % UNLOADABLE)
        expect(rc == 0, 'exit status %d of the check:\n%s' % (rc, out))
        expect(not os.path.exists(base + '.jdx'), 'a check without /F created the .jdx')
        rc, lines, out = self.basvet.run(base, '/F')
        self.readback.append((c.name, c.group, base, c.readback_expectations()))
        expect(rc == 0, 'exit status %d:\n%s' % (rc, out))
        expect(os.path.exists(base + '.jdx'), '/F did not create the .jdx:\n' + out)
        mode = os.stat(base + '.jdx').st_mode & 0o7777
        expect(mode == 0o640, 'the new .jdx has mode %o, the .jhr 640' % mode)
        ref_files = jam.read_files(c.reference)  # the damage left the .jhr and .jdt as they were
        self.expect_repaired(base, c, ref_files, ref_files)
        self.clean_second_run(base)

    def crashmaint_damage(self, name, reference, maint_base, group):
        """crashmaint flags old messages deleted and, doing so, scrambles
        fields of some headers it rewrites. Messages it did not touch must
        come through /F unchanged; those flagged deleted have their index
        records wiped (the tool re-deletes them without /U)."""
        base = self.copy(maint_base, name)
        ref_b = jam.Base(reference)
        maint = jam.Base(base)
        untouched, flagged = [], []
        for n in range(1, len(maint.index) + 1):
            h = maint.message(n)
            if h.deleted:
                flagged.append(n)
            elif h.raw == ref_b.message(n).raw:
                untouched.append(n)
        expect(flagged and untouched, 'crashmaint flagged %s, left %s untouched' % (flagged, untouched))
        rc, lines, out = self.basvet.run(base, '/F')
        self.readback.append((name, group, base, {n + maint.base_msg_num - 1: 'gone' for n in flagged}))
        expect(rc == 0, 'exit status %d:\n%s' % (rc, out))
        got = jam.Base(base)
        expect_bytes(got.jdt, maint.jdt, '.jdt (never written)')
        for n in untouched:
            h = got.message(n)
            expect(h is not None and h.offset == maint.index[n - 1][1], 'message %d lost its header' % n)
            expect_bytes(h.raw, maint.message(n).raw, 'header of untouched message %d' % n)
        for n in flagged:
            expect(got.index[n - 1] == (0xFFFFFFFF, 0xFFFFFFFF), 'index record of deleted message %d kept' % n)
        self.clean_second_run(base)

    def crashmaint_undelete(self, name, reference, maint_base, group):
        """/U keeps what crashmaint flagged deleted. Every message keeps
        its sender, subject and receiver; a text offset crashmaint threw
        out of the file is rebuilt from the text window to the text the
        message had; a text crashmaint shortened (it then lacks its final
        line end, which a sound message may) keeps its length, as every
        other usable header keeps its text fields."""
        base = self.copy(maint_base, name)
        ref_b, maint = jam.Base(reference), jam.Base(base)
        rc, lines, out = self.basvet.run(base, '/F', '/U')
        expect(rc == 0, 'exit status %d:\n%s' % (rc, out))
        got = jam.Base(base)
        rebuilt = 0
        for n in range(1, len(ref_b.index) + 1):
            h, r, m = got.message(n), ref_b.message(n), maint.message(n)
            expect(h is not None, 'message %d has no header after /U' % n)
            for kind in (jam.SF_SENDER, jam.SF_SUBJECT, jam.SF_RECEIVER):
                expect(h.field(kind) == r.field(kind), 'message %d: subfield %d is %r, was %r'
                       % (n, kind, h.field(kind), r.field(kind)))
            if m.txt_offset + m.txt_len > len(maint.jdt) or m.txt_offset > 0x7FFFFFFF:
                rebuilt += 1
                expect(got.text(h) == ref_b.text(r), 'message %d: rebuilt text %r, was %r'
                       % (n, got.text(h), ref_b.text(r)))
            else:
                expect((h.txt_offset, h.txt_len) == (m.txt_offset, m.txt_len),
                       'message %d: usable text fields changed' % n)
        expect(rebuilt, 'crashmaint threw no text offset out of the file this time: nothing was rebuilt')

    # --- reading back

    def read_all(self, groups):
        """Every article of every repaired base, through jamnntpd, against
        the same article of its reference base."""
        names = {g: p for g, p in groups}
        for case, _group, base, _ in self.readback:
            names['fix.' + case] = base
        todo = sorted(names)
        articles = {group: {} for group in todo}
        numbers, n = None, 0  # the article numbers of todo[0], and how many were read
        while todo:
            # One server for every group still to read; it serves until an
            # article is deleted or missing, after which jamnntpd crashes at
            # the next command of the session, and with it the whole
            # server: go on with a new one.
            with peers.Jamnntpd(self.work, [(g, names[g]) for g in todo]) as server:
                client = server.client()
                missing = False
                while todo and not missing:
                    group = todo[0]
                    _count, first, last = client.group(group)
                    if numbers is None:
                        b = jam.Base(names[group])
                        numbers = list(range(min(first, b.base_msg_num),
                                             max(last, b.base_msg_num + len(b.index) - 1) + 1))
                    while n < len(numbers) and not missing:
                        art = articles[group][numbers[n]] = client.article(numbers[n])
                        missing = art is None
                        n += 1
                    if n == len(numbers):
                        todo.pop(0)
                        numbers, n = None, 0
                if missing:
                    client.sock.close()
                else:
                    client.quit()
        return articles

    def check_readback(self, articles, case, group, expectations):
        ref_articles = articles[group]
        got_articles = articles['fix.' + case]
        expect(any(a is not None for a in ref_articles.values()), 'the reference group %s serves nothing' % group)

        def normal(art, g, unknown):
            head, text = art
            head = [ln.replace(g.encode(), b'GROUP') for ln in head
                    if ln.split(b':')[0].decode('latin-1') not in unknown]
            return head, text

        for n, ref_art in sorted(ref_articles.items()):
            got = got_articles.get(n)
            known = expectations.get(n, set())
            if known == 'gone':
                expect(got is None, 'article %d is served, but it cannot have been recovered' % n)
                continue
            expect(ref_art is not None, 'reference article %d of %s missing' % (n, group))
            expect(got is not None, 'article %d is not served after the repair' % n)
            want_h, want_b = normal(ref_art, group, known if known != 'prefix' else set())
            got_h, got_b = normal(got, 'fix.' + case, known if known != 'prefix' else set())
            if known == 'prefix':
                expect(b'\n'.join(want_b).startswith(b'\n'.join(got_b).rstrip()),
                       'article %d: body is no beginning of its own:\n%r\nexpected a beginning of\n%r'
                       % (n, got_b, want_b))
            else:
                expect(got_b == want_b, 'article %d: body differs:\n%r\nexpected\n%r' % (n, got_b, want_b))
            expect(known in ('body', 'prefix') or got_h == want_h,
                   'article %d: headers differ:\n%r\nexpected\n%r' % (n, got_h, want_h))

    def posted_articles_read_back(self, articles, group, posted, first):
        """The peer works: what was posted is what it serves."""
        for k, (sender, subject, text) in enumerate(posted):
            art = articles[group].get(first + k)
            expect(art is not None, 'article %d not served' % (first + k))
            head, served = art
            subj = [ln for ln in head if ln.startswith(b'Subject: ')]
            expect(subj and subj[0][9:].decode('latin-1') in (subject, subject[4:]),
                   'article %d subject %r, posted %r' % (first + k, subj, subject))
            expect(any(sender.split(' <')[0].encode('latin-1') in ln for ln in head if ln.startswith(b'X-JAM-From:')),
                   'article %d sender not %r: %r' % (first + k, sender, head))
            for ln in text:
                if ln and not ln.startswith(b'To: '):
                    expect(ln in served, 'article %d: posted line %r not served in %r' % (first + k, ln, served))


def clean_summary(lines):
    return any(CLEAN_SUMMARY in ln for ln in lines)


def into_zeroed_run(n, pointing):
    """Header n's fixed part zeroed, and the records of `pointing` led into
    the zeros, 30 bytes apart: a crash that zeroed a sector and scrambled
    part of the index."""
    def damage(b):
        at = hdr(b, n)
        jam.zero_jhr(b, at, jam.FIXED_SIZE)
        for k, m in enumerate(pointing, 1):
            jam.set_record_offset(b, m, at + 30 * k)
    return damage


def flip_subfield_len(n, grow):
    """One bit of header n's SubfieldLen flipped: bit 8, which these small
    headers have clear (it grows by 256), or its lowest set bit from bit 3
    on (it shrinks by 8 or more)."""
    def damage(b):
        length = jam.Base(b).message(n).subfield_len
        if grow:
            expect(length < 256, 'SubfieldLen %d of header %d has bit 8 set' % (length, n))
            bit = 8
        else:
            bit = next(k for k in range(3, 32) if length >> k & 1)
        jam.flip_field_bit(b, n, 'subfield_len', bit)
    return damage


def text_file_cut(n, keep):
    """The .jdt cut `keep` bytes into message n's text, with the texts of
    the later messages: a disk that filled, a crash before the data reached
    it."""
    return lambda b: jam.truncate(b, '.jdt', jam.Base(b).message(n).txt_offset + keep)


def texts_cut_and_gone(n, keep):
    """What the repair of text_file_cut(n, keep) leaves: message n's text
    ends with the file, every later text (past the end) becomes an empty one
    at the end; the .jdx is the reference's."""
    def want(ref, damaged):
        jhr = bytearray(ref['.jhr'])
        records = [struct.unpack_from('<II', ref['.jdx'], i * 8) for i in range(len(ref['.jdx']) // 8)]
        end = len(damaged['.jdt'])
        at, _size = jam.HEADER_PLACES['txt_offset']
        for m, (_crc, offset) in enumerate(records, start=1):
            h = jam.Header(ref['.jhr'], offset)
            if m == n:
                struct.pack_into('<i', jhr, offset + at + 4, end - h.txt_offset)
            elif h.txt_offset >= end:
                struct.pack_into('<ii', jhr, offset + at, end, 0)
        return {'.jhr': bytes(jhr), '.jdx': ref['.jdx']}
    return want


def zero_from_header(n, length):
    return lambda b: jam.zero_jhr(b, hdr(b, n), length)


def truncate_index(records):
    return lambda b: jam.truncate(b, '.jdx', 8 * records)


def grow_text(n, into):
    """Header n's TxtLen grown over the `into` texts that follow it."""
    def damage(b):
        jam.set_field(b, n, 'txt_len', sum(txt_len(b, k) for k in range(n, n + into + 1)))
    return damage


def shorten_text(n, by):
    return lambda b: jam.set_field(b, n, 'txt_len', txt_len(b, n) - by)


def garbage(size, seed):
    return random.Random(seed).randbytes(size)


def damage_cases(bases):
    """Every damage, on the bases where a writer meets it: the jamnntpd
    bases (numbered from 1 and from 1000, the one that quotes an origin
    line, the one with an edited message) and the crashmail base."""
    nntp1, nntp1000, edited, cm = bases['nntp1'], bases['nntp1000'], bases['edited'], bases['crashmail']
    cases = [
        Damage('lost-records', nntp1, 'ref.nntp1', lambda b: jam.wipe_records(b, [2, 5, 6])),
        Damage('lost-first-and-last', nntp1, 'ref.nntp1', lambda b: jam.wipe_records(b, [1, 12])),
        Damage('whole-index-lost', nntp1, 'ref.nntp1', jam.wipe_index),
        Damage('broken-signatures', nntp1, 'ref.nntp1', lambda b: jam.break_signatures(b, [1, 3, 7, 8])),
        Damage('lost-and-broken', nntp1, 'ref.nntp1',
               lambda b: (jam.break_signatures(b, [4]), jam.wipe_records(b, [4, 9]))),
        Damage('truncated-index', nntp1, 'ref.nntp1', lambda b: jam.truncate(b, '.jdx', 8 * 9 + 3)),
        Damage('base1000-lost-and-broken', nntp1000, 'ref.nntp1000',
               lambda b: (jam.wipe_records(b, [2, 3]), jam.break_signatures(b, [5]))),
        Damage('base1000-whole-index-lost', nntp1000, 'ref.nntp1000', jam.wipe_index),
        Damage('edited-then-later-signature', edited, 'ref.edited', lambda b: jam.break_signatures(b, [6])),
        Damage('edited-then-later-records', edited, 'ref.edited', lambda b: jam.wipe_records(b, [5, 6])),
        Damage('edited-own-signature', edited, 'ref.edited', lambda b: jam.break_signatures(b, [EDITED_MSG])),
        Damage('edited-own-record', edited, 'ref.edited', lambda b: jam.wipe_records(b, [EDITED_MSG])),
        Damage('crashmail-lost-and-broken', cm, 'ref.crashmail',
               lambda b: (jam.wipe_records(b, [3]), jam.break_signatures(b, [5, 6]))),
        # texts bounded by their neighbours: not by the edited message's
        # text at the end of the .jdt, nor by the old text it left behind
        Damage('edited-previous-text-shortened', edited, 'ref.edited', shorten_text(EDITED_MSG - 1, 30),
               want=jhr_as_damaged, shortened=(EDITED_MSG - 1,)),
        Damage('edited-own-text-shortened', edited, 'ref.edited', shorten_text(EDITED_MSG, 30), want=jhr_as_damaged,
               shortened=(EDITED_MSG,)),
        Damage('quoted-origin-text-length-64k', bases['quoted'], 'ref.quoted',
               lambda b: jam.set_field(b, QUOTING_MSG, 'txt_len', 65536)),
        # the header-info block
        Damage('info-base-zero', nntp1, 'ref.nntp1', lambda b: jam.set_info(b, 'base_msg_num', 0)),
        Damage('base1000-info-base-zero', nntp1000, 'ref.nntp1000', lambda b: jam.set_info(b, 'base_msg_num', 0)),
        Damage('base1000-info-overwritten', nntp1000, 'ref.nntp1000',
               lambda b: jam.overwrite(b, '.jhr', 0, garbage(300, 1000)),
               lost={'info': ('date_created', 'mod_counter', 'password_crc')}),
        Damage('base1000-index-cut-short', nntp1000, 'ref.nntp1000', truncate_index(5)),
        Damage('base1000-index-empty', nntp1000, 'ref.nntp1000', truncate_index(0)),
        Damage('base1000-records-shifted', nntp1000, 'ref.nntp1000', lambda b: jam.shift_records(b, 3, 12)),
    ]
    for layout in (NNTP_LAYOUT, CRASHMAIL_LAYOUT):
        cases += torn_append_cases(layout, bases) + faults_on_both(layout, bases)
    return cases


# The jamnntpd base numbered from 1 and the crashmail base, for the faults
# both get: their names, the base after one more append, and where each has
# the neighbours a fault needs (message 4 is the long one in both).
NNTP_LAYOUT = {'prefix': '', 'base': 'nntp1', 'appended': 'appended', 'messages': 12,
               'shift_from': 3, 'sector_from': 5}
CRASHMAIL_LAYOUT = {'prefix': 'crashmail-', 'base': 'crashmail', 'appended': 'crashmail-appended', 'messages': 8,
                    'shift_from': 2, 'sector_from': 4}


def torn_append_cases(layout, bases):
    """A writer that died at each point of an append. Text only, or a cut
    header: the base before the append is whole, the cut header stays as it
    is. A whole header without its record: the record is added. A record
    without its header: the message cannot come back, its record is wiped."""
    before, after = bases[layout['base']], bases[layout['appended']]
    group, after_group = 'ref.' + layout['base'], 'ref.' + layout['appended']
    last = layout['messages'] + 1

    def torn(point):
        return lambda b: jam.torn_append(b, before, after, point)
    name = layout['prefix'] + 'torn-append-'
    return [
        Damage(name + 'text-only', before, group, torn('text only')),
        Damage(name + 'header-cut', before, group, torn('header cut'), want=jhr_as_damaged),
        Damage(name + 'header-without-record', after, after_group, torn('header without record'),
               want=jhr_as_damaged),
        Damage(name + 'record-without-header', after, after_group, torn('record without header'),
               missing=(last,), want=last_record_wiped),
    ]


def faults_on_both(layout, bases):
    prefix, ref, group = layout['prefix'], bases[layout['base']], 'ref.' + layout['base']
    n_msgs, sector = layout['messages'], layout['sector_from']
    return [
        Damage(prefix + 'index-cut-short', ref, group, truncate_index(n_msgs // 2 + 1)),
        Damage(prefix + 'index-empty', ref, group, truncate_index(0)),
        # a packer that dropped a record and moved the rest up: the records
        # up to the last each lead to the next message's header, the last
        # is wiped (ten records in the jamnntpd base)
        Damage(prefix + 'records-shifted', ref, group,
               lambda b: jam.shift_records(b, layout['shift_from'], n_msgs)),
        Damage(prefix + 'records-into-zeroed-run', ref, group, into_zeroed_run(5, [4, 7]),
               lost=lost_to(ref, hdr(ref, 5), jam.FIXED_SIZE)),
        Damage(prefix + 'header-start-zeroed', ref, group, zero_from_header(3, 40),
               lost=lost_to(ref, hdr(ref, 3), 40)),
        Damage(prefix + 'text-length-shortened', ref, group, shorten_text(4, 30), want=jhr_as_damaged,
               shortened=(4,)),
        Damage(prefix + 'text-length-grown', ref, group, grow_text(3, 3)),
        Damage(prefix + 'subfield-length-grown', ref, group, flip_subfield_len(3, True)),
        Damage(prefix + 'subfield-length-shrunk', ref, group, flip_subfield_len(6, False)),
        # a lost sector from the start of a header: in the jamnntpd base
        # headers 5 and 6 whole and header 7's signature, in the crashmail
        # base headers 4 and 5 whole and most of header 6
        Damage(prefix + 'zeroed-sector', ref, group, zero_from_header(sector, 512),
               lost=lost_to(ref, hdr(ref, sector), 512)),
        Damage(prefix + 'header-copied-over-another', ref, group, lambda b: jam.copy_fixed_part(b, 7, 4),
               lost=lost_to(ref, hdr(ref, 4), jam.FIXED_SIZE)),
        # a record taken out of the middle of the .jdx, the rest moved up:
        # each header gets the record of its own number back
        Damage(prefix + 'record-removed', ref, group, lambda b: jam.remove_record(b, 3)),
        # the .jdt cut inside the text before the last two: that text keeps
        # what survives of it, the last two keep their headers with empty
        # texts, none is given another's text
        Damage(prefix + 'text-file-cut', ref, group, text_file_cut(n_msgs - 2, 25),
               want=texts_cut_and_gone(n_msgs - 2, 25), shortened=(n_msgs - 2, n_msgs - 1, n_msgs)),
    ]


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument('basvet')
    ap.add_argument('--workdir')
    ap.add_argument('--keep', action='store_true')
    args = ap.parse_args(argv[1:])
    exe = os.path.abspath(args.basvet)
    if not os.access(exe, os.X_OK):
        sys.exit('no basvet at %s' % exe)
    missing = peers.missing_peers()
    if os.geteuid() != 0:
        missing.append('root (for a private network namespace)')
    if missing:
        print('SKIP: the interop suite needs %s; tests/interop/install.sh installs the peers (as root)'
              % ', '.join(missing))
        return SKIP
    enter_private_network(argv)

    if args.workdir:
        shutil.rmtree(args.workdir, ignore_errors=True)
        os.makedirs(args.workdir)
        work = os.path.abspath(args.workdir)
    else:
        work = short_work_dir()
    made = os.path.join(work, 'made')
    os.makedirs(made)

    suite = Suite(Basvet(exe), work)
    posted = make_nntp_bases(work, made)
    nntp1, nntp1000 = os.path.join(made, 'nntp1'), os.path.join(made, 'nntp1000')
    quoted = os.path.join(made, 'quoted')
    appended = make_nntp_appended(work, made, nntp1)
    cm = make_crashmail_base(work, made)
    cm_appended = make_crashmail_appended(work, made, cm)
    maint = make_crashmaint_base(work, made, cm)
    edited = make_edited_base(made, nntp1)

    # The crashmail bases as the tool leaves them: CRCs mended, nothing else.
    cm_mended = os.path.join(made, 'crashmail-mended')
    cm_appended_mended = os.path.join(made, 'crashmail-appended-mended')
    for source, mended in ((cm, cm_mended), (cm_appended, cm_appended_mended)):
        jam.copy_base(source, mended)
        suite.basvet.run(mended, '/F')
    swapped, cm_swapped = os.path.join(made, 'nntp1-swapped'), os.path.join(made, 'crashmail-swapped')
    for source, base in ((nntp1, swapped), (cm_mended, cm_swapped)):
        jam.copy_base(source, base)
        jam.swap_headers(base, 4)

    s = suite
    s.case('jamnntpd stores receiver-name CRCs', s.writer_crcs_are_right, nntp1)
    s.case('jamnntpd honours base number 1000', lambda: expect(
        [h.msg_num for h in jam.Base(nntp1000).headers()] == list(range(1000, 1012)),
        'message numbers %s' % [h.msg_num for h in jam.Base(nntp1000).headers()]))
    s.case('sound jamnntpd base: nothing reported, nothing changed', s.sound_unchanged, nntp1, 'sound-nntp1')
    s.case('sound jamnntpd base numbered from 1000', s.sound_unchanged, nntp1000, 'sound-nntp1000')
    s.case('sound jamnntpd base quoting an origin line', s.sound_unchanged, quoted, 'sound-quoted')
    s.case('sound base with an edited message', s.sound_unchanged, edited, 'sound-edited')
    s.case('sound base with two headers stored swapped', s.sound_unchanged, swapped, 'sound-swapped', 'ref.nntp1')
    s.case('sound crashmail base with two headers stored swapped', s.sound_unchanged, cm_swapped,
           'sound-crashmail-swapped', 'ref.crashmail')
    s.case('sound crashmail base: index CRC lines only', s.crashmail_crc_lines_only, cm, 'sound-crashmail')
    s.case('a repair undone; refused once crashmail tossed into the base since', s.restore_after_toss, cm,
           'restore-toss')

    bases = {'nntp1': nntp1, 'nntp1000': nntp1000, 'quoted': quoted, 'appended': appended, 'edited': edited,
             'crashmail': cm_mended, 'crashmail-appended': cm_appended_mended}
    for c in damage_cases(bases):
        s.case('damaged %s: /F restores it' % c.name, s.damaged, c)
    for c in (Damage('index-file-lost', nntp1, 'ref.nntp1', jam.remove_index),
              Damage('crashmail-index-file-lost', cm_mended, 'ref.crashmail', jam.remove_index)):
        s.case('damaged %s: /F rebuilds it' % c.name, s.index_file_lost, c)
    s.case('crashmaint damage: untouched messages kept', s.crashmaint_damage, 'crashmaint', cm_mended, maint,
           'ref.crashmail')
    s.case('crashmaint damage undeleted with /U', s.crashmaint_undelete, 'crashmaint-undelete', cm_mended, maint,
           'ref.crashmail')
    s.case('the nightly --preen of an area crashmail tosses into', s.preen_nightly, cm_mended, 'crashmail-nightly')

    refs = [('ref.nntp1', nntp1), ('ref.nntp1000', nntp1000), ('ref.quoted', quoted), ('ref.appended', appended),
            ('ref.edited', edited), ('ref.crashmail', cm), ('ref.crashmail-appended', cm_appended)]
    articles = {}
    if s.case('jamnntpd serves every base', lambda: articles.update(s.read_all(refs))):
        s.case('posted articles read back', s.posted_articles_read_back, articles, 'ref.nntp1', posted['nntp1'], 1)
        s.case('posted articles read back from base 1000', s.posted_articles_read_back, articles, 'ref.nntp1000',
               posted['nntp1000'], 1000)
        for case, group, _base, expectations in s.readback:
            s.case('read back %s' % case, s.check_readback, articles, case, group, expectations)

    print('%d passed, %d failed, %d XFAIL (known faults of the tool, not counted as failures), %d skipped'
          % (s.passed, s.failed, s.xfailed, s.skipped))
    if s.failed == 0 and not args.keep and not args.workdir:
        shutil.rmtree(work, ignore_errors=True)
    elif s.failed:
        print('work files kept in %s' % work)
    return 1 if s.failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
