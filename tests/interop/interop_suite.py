#!/usr/bin/env python3
"""basvet against real JAM software.

Bases are made by real writers (articles posted over NNTP to jamnntpd,
packets made with crashwrite and tossed by crashmail, old messages deleted by
crashmaint), checked and repaired by basvet, and read back through jamnntpd.

    interop_suite.py BASVET [--workdir DIR] [--keep]

Needs root (for a private network namespace) and the peers that install.sh
installs; without them it prints why and exits 77, which CTest counts as a
skip. The whole suite runs inside a network namespace of its own that holds
only the loopback interface, so jamnntpd is reachable from nowhere else.
"""

import argparse
import os
import re
import shutil
import subprocess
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
# A sound message whose text lies out of order (an edited message whose new
# text went to the end of the .jdt) stays in a chain of its own, counted in
# the summary although nothing is corrupted.
NO_CORRUPTED = re.compile(r'^ +0 corrupted headers in \d+ chains\.$')
CRC_LINE = re.compile(r'^Msg (\d+): index CRC minor error$')
MSG_LINE = re.compile(r'^Msg (\d+): ')

# Cases the tool gets wrong today. Each is run and reported; it fails the
# suite only once it passes, so that the entry is removed with the fix.
KNOWN_FAULTS = set()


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


def problem_lines(lines):
    return [ln for ln in lines if ln.startswith('Msg ')]


class Failure(Exception):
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


def expect_bytes(got: bytes, want: bytes, what):
    expect(got == want, '%s differs: %s' % (what, first_difference(got, want)))


# ---------------------------------------------------------------- making bases

def body(*lines):
    return [ln.encode('latin-1') for ln in lines]


def long_body(tag):
    return body(*['%s line %03d: the quick brown fox jumps over the lazy dog' % (tag, i) for i in range(120)])


def ref(n, group):
    return '<%d$%s@JamNNTPd>' % (n, group)


def post_area(client, group, first):
    """Posts a varied thread to `group`, whose numbering starts at `first`:
    plain posts, replies (jamnntpd links them into the parent's header),
    a line that starts with a dot, an empty line, a long text, a receiver
    other than All given by a To: line, an 8-bit sender name."""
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
    for sender, subject, references, text in posts:
        headers = [('From', sender), ('Newsgroups', group), ('Subject', subject)]
        if references:
            headers.append(('References', references))
        client.post(headers, text)
    return [(p[0], p[1], p[3]) for p in posts]


def make_nntp_bases(work, made):
    """Two areas posted through jamnntpd: one numbered from 1 and one whose
    header-info block was given base number 1000 before the first post."""
    areas = {'nntp1': 1, 'nntp1000': 1000}
    for name, base_num in areas.items():
        jam.create_empty(os.path.join(made, name), base_num)
    groups = [('made.' + name, os.path.join(made, name)) for name in areas]
    posted = {}
    with peers.Jamnntpd(work, groups) as server:
        client = server.client()
        for name, base_num in areas.items():
            posted[name] = post_area(client, 'made.' + name, base_num)
        client.quit()
    return posted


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


# ---------------------------------------------------------------- the checks

class Suite:
    def __init__(self, basvet, work):
        self.basvet = basvet
        self.work = work
        self.passed = 0
        self.failed = 0
        self.known = 0
        self.readback = []  # (case name, reference group, repaired base, expectations)

    def case(self, name, fn, *args):
        known = name in KNOWN_FAULTS
        try:
            fn(*args)
        except Failure as e:
            if known:
                self.known += 1
                print('known fault %s: %s' % (name, str(e).splitlines()[0]), flush=True)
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
            print('FAIL %s: passes now; take it out of KNOWN_FAULTS' % name, flush=True)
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

    def sound_unchanged(self, source, name, in_order=True):
        """No problem line, and not one byte changed, with and without /F;
        /F has nothing to write and makes no backup."""
        base = self.copy(source, name)
        before = jam.read_files(base)
        for switches in ((), ('/F',)):
            rc, lines, out = self.basvet.run(base, *switches)
            expect(rc == 0, 'exit status %d with %s:\n%s' % (rc, switches, out))
            expect(not problem_lines(lines), 'problem lines on a sound base with %s:\n%s' % (switches, out))
            expect(clean_summary(lines, in_order), 'summary is not clean:\n' + out)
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

    def clean_second_run(self, base, in_order=True, deleted=()):
        """A second /F changes nothing, and reports nothing but messages
        marked deleted (whose records the first run wiped; each run finds
        their headers again and wipes them again)."""
        before = jam.read_files(base)
        rc, lines, out = self.basvet.run(base, '--status')
        expect(rc == 0, 'after the repair a check still finds something to write (status %d):\n%s' % (rc, out))
        rc, lines, out = self.basvet.run(base, '/F')
        probs = [p for p in problem_lines(lines) if int(MSG_LINE.match(p).group(1)) not in deleted]
        expect(rc == 0 and not probs and (deleted or clean_summary(lines, in_order)),
               'second run with /F is not clean:\n' + out)
        after = jam.read_files(base)
        for ext in jam.EXTS:
            expect_bytes(after[ext], before[ext], ext + ' changed by the second run')

    # --- damaged bases

    def damaged(self, name, reference, damage, group, missing=(), in_order=True):
        """A copy of `reference` (a base that is sound for the tool), damaged,
        repaired with /F: every byte the damage touched is restored (the .jdx
        with the records it lost off its end added back), a second run finds
        nothing, and later every article but those in `missing` reads back as
        from the reference."""
        base = self.copy(reference, name)
        want = jam.read_files(reference)
        damage(base)
        damaged = jam.read_files(base)
        rc, lines, out = self.basvet.run(base, '/F')
        self.readback.append((name, group, base, {n: 'gone' for n in missing}))
        expect(rc == 0, 'exit status %d:\n%s' % (rc, out))
        got = jam.read_files(base)
        expect_bytes(got['.jdt'], damaged['.jdt'], '.jdt (never written)')
        expect(len(got['.jhr']) == len(damaged['.jhr']), '.jhr size changed')
        expect_bytes(got['.jhr'], want['.jhr'], 'repaired .jhr against the sound base')
        expect_bytes(got['.jdx'], want['.jdx'], 'repaired .jdx against the sound base')
        self.clean_second_run(base, in_order)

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
        self.readback.append((name, group, base, {n: 'gone' for n in flagged}))
        expect(rc == 0, 'exit status %d:\n%s' % (rc, out))
        got = jam.Base(base)
        expect_bytes(got.jdt, maint.jdt, '.jdt (never written)')
        for n in untouched:
            h = got.message(n)
            expect(h is not None and h.offset == maint.index[n - 1][1], 'message %d lost its header' % n)
            expect_bytes(h.raw, maint.message(n).raw, 'header of untouched message %d' % n)
        for n in flagged:
            expect(got.index[n - 1] == (0xFFFFFFFF, 0xFFFFFFFF), 'index record of deleted message %d kept' % n)
        self.clean_second_run(base, deleted=flagged)

    def crashmaint_undelete(self, name, reference, maint_base, group):
        """/U keeps what crashmaint flagged deleted. Every message keeps
        its sender, subject and receiver; a text offset crashmaint threw
        out of the file is rebuilt from the text window to the text the
        message had; a text crashmaint shortened (it then lacks its final
        line end) is extended to where the next message's text begins, which
        gives it back whole; any other usable header keeps its text fields
        as they are."""
        base = self.copy(maint_base, name)
        ref_b, maint = jam.Base(reference), jam.Base(base)
        rc, lines, out = self.basvet.run(base, '/F', '/U')
        expect(rc == 0, 'exit status %d:\n%s' % (rc, out))
        got = jam.Base(base)
        rebuilt = lengthened = 0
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
            elif m.txt_offset == r.txt_offset and m.txt_len < r.txt_len:
                lengthened += 1
                expect(got.text(h) == ref_b.text(r), 'message %d: shortened text came back as %r, was %r'
                       % (n, got.text(h), ref_b.text(r)))
            else:
                expect((h.txt_offset, h.txt_len) == (m.txt_offset, m.txt_len),
                       'message %d: usable text fields changed' % n)
        expect(rebuilt, 'crashmaint threw no text offset out of the file this time: nothing was rebuilt')
        expect(lengthened, 'crashmaint shortened no text this time: nothing was extended')

    # --- reading back

    def read_all(self, groups):
        """Every article of every repaired base, through jamnntpd, against
        the same article of its reference base."""
        names = {g: p for g, p in groups}
        for case, _group, base, _ in self.readback:
            names['fix.' + case] = base
        articles = {}
        for group in sorted(names):
            b = jam.Base(names[group])
            got = articles[group] = {}
            numbers = None
            n = 0
            while numbers is None or n < len(numbers):
                with peers.Jamnntpd(self.work, [(group, names[group])]) as server:
                    client = server.client()
                    _count, first, last = client.group(group)
                    if numbers is None:
                        numbers = list(range(min(first, b.base_msg_num),
                                             max(last, b.base_msg_num + len(b.index) - 1) + 1))
                    missing = False
                    while n < len(numbers) and not missing:
                        got[numbers[n]] = client.article(numbers[n])
                        missing = got[numbers[n]] is None
                        n += 1
                    if missing:
                        # After it has answered that an article is deleted
                        # or missing, jamnntpd crashes at the next command of
                        # the session, and with it the whole server: go on
                        # with a new one.
                        client.sock.close()
                    else:
                        client.quit()
        return articles

    def check_readback(self, articles, case, group, expectations):
        ref_articles = articles[group]
        got_articles = articles['fix.' + case]
        expect(any(a is not None for a in ref_articles.values()), 'the reference group %s serves nothing' % group)

        def normal(art, g):
            head, text = art
            return [ln.replace(g.encode(), b'GROUP') for ln in head], text

        for n, ref_art in sorted(ref_articles.items()):
            got = got_articles.get(n)
            if expectations.get(n) == 'gone':
                expect(got is None, 'article %d is served, but it cannot have been recovered' % n)
                continue
            expect(ref_art is not None, 'reference article %d of %s missing' % (n, group))
            expect(got is not None, 'article %d is not served after the repair' % n)
            want_h, want_b = normal(ref_art, group)
            got_h, got_b = normal(got, 'fix.' + case)
            expect(got_b == want_b, 'article %d: body differs:\n%r\nexpected\n%r' % (n, got_b, want_b))
            expect(got_h == want_h, 'article %d: headers differ:\n%r\nexpected\n%r' % (n, got_h, want_h))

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


def clean_summary(lines, in_order=True):
    if in_order:
        return any(CLEAN_SUMMARY in ln for ln in lines)
    return any(NO_CORRUPTED.match(ln) for ln in lines)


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
        work = tempfile.mkdtemp(prefix='basvet-interop-')
    made = os.path.join(work, 'made')
    os.makedirs(made)

    suite = Suite(Basvet(exe), work)
    posted = make_nntp_bases(work, made)
    nntp1, nntp1000 = os.path.join(made, 'nntp1'), os.path.join(made, 'nntp1000')
    cm = make_crashmail_base(work, made)
    maint = make_crashmaint_base(work, made, cm)
    edited = make_edited_base(made, nntp1)

    # The crashmail base as the tool leaves it: CRCs mended, nothing else.
    cm_mended = os.path.join(made, 'crashmail-mended')
    jam.copy_base(cm, cm_mended)
    suite.basvet.run(cm_mended, '/F')

    s = suite
    s.case('jamnntpd stores receiver-name CRCs', s.writer_crcs_are_right, nntp1)
    s.case('jamnntpd honours base number 1000', lambda: expect(
        [h.msg_num for h in jam.Base(nntp1000).headers()] == list(range(1000, 1012)),
        'message numbers %s' % [h.msg_num for h in jam.Base(nntp1000).headers()]))
    s.case('sound jamnntpd base: nothing reported, nothing changed', s.sound_unchanged, nntp1, 'sound-nntp1')
    s.case('sound jamnntpd base numbered from 1000', s.sound_unchanged, nntp1000, 'sound-nntp1000')
    s.case('sound base with an edited message', s.sound_unchanged, edited, 'sound-edited', False)
    s.case('sound crashmail base: index CRC lines only', s.crashmail_crc_lines_only, cm, 'sound-crashmail')

    damage_cases = [
        # name, reference, damage, reference group, articles that cannot come back
        ('lost-records', nntp1, lambda b: jam.wipe_records(b, [2, 5, 6]), 'ref.nntp1', ()),
        ('lost-first-and-last', nntp1, lambda b: jam.wipe_records(b, [1, 12]), 'ref.nntp1', ()),
        ('whole-index-lost', nntp1, jam.wipe_index, 'ref.nntp1', ()),
        ('broken-signatures', nntp1, lambda b: jam.break_signatures(b, [1, 3, 7, 8]), 'ref.nntp1', ()),
        ('lost-and-broken', nntp1, lambda b: (jam.break_signatures(b, [4]), jam.wipe_records(b, [4, 9])),
         'ref.nntp1', ()),
        ('truncated-index', nntp1, lambda b: jam.truncate(b, '.jdx', 8 * 9 + 3), 'ref.nntp1', ()),
        ('base1000-lost-and-broken', nntp1000,
         lambda b: (jam.wipe_records(b, [2, 3]), jam.break_signatures(b, [5])), 'ref.nntp1000', ()),
        ('base1000-whole-index-lost', nntp1000, jam.wipe_index, 'ref.nntp1000', ()),
        ('edited-then-later-signature', edited, lambda b: jam.break_signatures(b, [6]), 'ref.edited', ()),
        ('edited-then-later-records', edited, lambda b: jam.wipe_records(b, [5, 6]), 'ref.edited', ()),
        ('edited-own-signature', edited, lambda b: jam.break_signatures(b, [EDITED_MSG]), 'ref.edited', ()),
        ('edited-own-record', edited, lambda b: jam.wipe_records(b, [EDITED_MSG]), 'ref.edited', ()),
        ('crashmail-lost-and-broken', cm_mended,
         lambda b: (jam.wipe_records(b, [3]), jam.break_signatures(b, [5, 6])), 'ref.crashmail', ()),
    ]
    for name, reference, damage, group, missing in damage_cases:
        s.case('damaged %s: /F restores it' % name, s.damaged, name, reference, damage, group, missing,
               reference != edited)
    s.case('crashmaint damage: untouched messages kept', s.crashmaint_damage, 'crashmaint', cm_mended, maint,
           'ref.crashmail')
    s.case('crashmaint damage undeleted with /U', s.crashmaint_undelete, 'crashmaint-undelete', cm_mended, maint,
           'ref.crashmail')

    refs = [('ref.nntp1', nntp1), ('ref.nntp1000', nntp1000), ('ref.edited', edited), ('ref.crashmail', cm)]
    articles = {}
    if s.case('jamnntpd serves every base', lambda: articles.update(s.read_all(refs))):
        s.case('posted articles read back', s.posted_articles_read_back, articles, 'ref.nntp1', posted['nntp1'], 1)
        s.case('posted articles read back from base 1000', s.posted_articles_read_back, articles, 'ref.nntp1000',
               posted['nntp1000'], 1000)
        for case, group, _base, expectations in s.readback:
            s.case('read back %s' % case, s.check_readback, articles, case, group, expectations)

    if s.known:
        print('%d known faults of the tool reproduced (not counted as failures)' % s.known)
    print('%d passed, %d failed' % (s.passed, s.failed))
    if s.failed == 0 and not args.keep and not args.workdir:
        shutil.rmtree(work, ignore_errors=True)
    elif s.failed:
        print('work files kept in %s' % work)
    return 1 if s.failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
