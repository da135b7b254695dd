"""Reading and writing JAM bases at the byte level, for the interop suite.

Only what the suite needs: the header-info block, the index records, the
message headers with their subfields, and the receiver-name CRC as JAM
software computes it. Everything works on plain bytes so that a test can say
exactly which bytes a run changed.
"""

import os
import shutil
import struct
import time
import zlib

EXTS = ('.jhr', '.jdx', '.jdt')
HEADER_INFO_SIZE = 1024
FIXED_SIZE = 76
HEADER_LAYOUT = '<4sHHI16I'
INFO_LAYOUT = '<4sIIIII'
NO_CRC = 0xFFFFFFFF
WIPED_RECORD = b'\xff' * 8
DELETED = 0x80000000

# Subfield kinds the suite looks at.
SF_OADDRESS = 0
SF_SENDER = 2
SF_RECEIVER = 3
SF_MSGID = 4
SF_REPLYID = 5
SF_SUBJECT = 6


def name_crc(name: bytes) -> int:
    """UserCRC of a receiver name: CRC-32 of the ASCII-lower-cased bytes,
    without the final inversion."""
    lowered = bytes(b | 0x20 if 0x41 <= b <= 0x5A else b for b in name)
    return zlib.crc32(lowered) ^ 0xFFFFFFFF


def read_files(base):
    return {e: open(base + e, 'rb').read() for e in EXTS}


def copy_base(src, dst):
    for e in EXTS:
        shutil.copyfile(src + e, dst + e)
    jlr = src + '.jlr'
    if os.path.exists(jlr):
        shutil.copyfile(jlr, dst + '.jlr')


def create_empty(base, base_msg_num=1):
    """An empty base as a JAM writer lays it out: the header-info block
    alone, with the given base message number, and empty index, text and
    lastread files."""
    info = struct.pack(INFO_LAYOUT, b'JAM\0', int(time.time()), 0, 0, NO_CRC, base_msg_num)
    with open(base + '.jhr', 'wb') as f:
        f.write(info + bytes(HEADER_INFO_SIZE - len(info)))
    for e in ('.jdx', '.jdt', '.jlr'):
        open(base + e, 'wb').close()


HEADER_FIELDS = ('signature', 'revision', 'reserved', 'subfield_len', 'times_read', 'msgid_crc',
                 'reply_crc', 'reply_to', 'reply_1st', 'reply_next', 'date_written', 'date_received',
                 'date_processed', 'msg_num', 'attribute', 'attribute2', 'txt_offset', 'txt_len',
                 'password_crc', 'cost')
INFO_FIELDS = ('signature', 'date_created', 'mod_counter', 'active_msgs', 'password_crc', 'base_msg_num')


def _places(names, sizes):
    """{field: (offset, size)} for fields laid out back to back."""
    places, pos = {}, 0
    for name, size in zip(names, sizes):
        places[name] = (pos, size)
        pos += size
    return places


# The signature, Revision and ReservedWord, then 32-bit fields only.
HEADER_PLACES = _places(HEADER_FIELDS, (4, 2, 2) + (4,) * 17)
INFO_PLACES = _places(INFO_FIELDS, (4,) * 6)


class Header:
    """One message header: the fixed part and the subfields that follow."""

    FIELDS = HEADER_FIELDS

    def __init__(self, jhr: bytes, offset: int):
        self.offset = offset
        values = struct.unpack_from(HEADER_LAYOUT, jhr, offset)
        for name, value in zip(self.FIELDS, values):
            setattr(self, name, value)
        self.end = offset + FIXED_SIZE + self.subfield_len
        self.raw = jhr[offset:self.end]
        self.subfields = []
        pos = offset + FIXED_SIZE
        while pos + 8 <= min(self.end, len(jhr)):
            lo_id, _hi_id, dat_len = struct.unpack_from('<HHI', jhr, pos)
            self.subfields.append((lo_id, jhr[pos + 8:pos + 8 + dat_len]))
            pos += 8 + dat_len

    def field(self, lo_id):
        for kind, data in self.subfields:
            if kind == lo_id:
                return data
        return None

    @property
    def deleted(self):
        return bool(self.attribute & DELETED)


class Base:
    """A parsed snapshot of a base on disk."""

    def __init__(self, path):
        self.path = path
        self.files = read_files(path)
        jhr = self.files['.jhr']
        for name, value in zip(INFO_FIELDS, struct.unpack_from(INFO_LAYOUT, jhr, 0)):
            setattr(self, name, value)
        jdx = self.files['.jdx']
        self.index = [struct.unpack_from('<II', jdx, i * 8) for i in range(len(jdx) // 8)]

    @property
    def jhr(self):
        return self.files['.jhr']

    @property
    def jdt(self):
        return self.files['.jdt']

    def header_at(self, offset):
        return Header(self.jhr, offset)

    def headers(self):
        """Every header from the end of the header-info block on, in file
        order, as a sound base lays them out back to back."""
        out, pos = [], HEADER_INFO_SIZE
        while pos + FIXED_SIZE <= len(self.jhr) and self.jhr[pos:pos + 4] == b'JAM\0':
            h = Header(self.jhr, pos)
            out.append(h)
            pos = h.end
        return out

    def message(self, n):
        """The header of index position n (1-based), or None when the record
        is wiped or out of range."""
        if not 1 <= n <= len(self.index):
            return None
        _crc, offset = self.index[n - 1]
        if offset == 0xFFFFFFFF or offset + FIXED_SIZE > len(self.jhr):
            return None
        return Header(self.jhr, offset)

    def text(self, h):
        return self.jdt[h.txt_offset:h.txt_offset + h.txt_len]


# Damage, done in place to the files of a copy, the way a disk or a careless
# program does it.

def _patch(path, offset, data):
    with open(path, 'r+b') as f:
        f.seek(offset)
        f.write(data)


def wipe_records(base, numbers):
    """Index records lost: set to all 0xFF, the deleted-record marker."""
    for n in numbers:
        _patch(base + '.jdx', (n - 1) * 8, WIPED_RECORD)


def wipe_index(base):
    size = os.path.getsize(base + '.jdx')
    _patch(base + '.jdx', 0, b'\xff' * size)


def break_signatures(base, numbers, garbage=b'\0\0\0\0'):
    b = Base(base)
    for n in numbers:
        _patch(base + '.jhr', b.message(n).offset, garbage)


def remove_index(base):
    os.remove(base + '.jdx')


def remove_record(base, n):
    """Index record n taken out and the records behind it moved up one
    place, the .jdx eight bytes shorter: a packer that dropped a record."""
    jdx = open(base + '.jdx', 'rb').read()
    with open(base + '.jdx', 'wb') as f:
        f.write(jdx[:(n - 1) * 8] + jdx[n * 8:])


def truncate(base, ext, size):
    with open(base + ext, 'r+b') as f:
        f.truncate(size)


def edit_message(base, n, new_text: bytes):
    """What an editor does to message n: the new text goes to the end of the
    .jdt and the header is pointed at it; the old text stays where it was."""
    b = Base(base)
    h = b.message(n)
    offset = len(b.jdt)
    with open(base + '.jdt', 'ab') as f:
        f.write(new_text)
    _patch(base + '.jhr', h.offset + 60, struct.pack('<ii', offset, len(new_text)))


def overwrite(base, ext, offset, data):
    _patch(base + ext, offset, data)


def zero_jhr(base, offset, length):
    _patch(base + '.jhr', offset, bytes(length))


def _pack_field(places, name, value):
    size = places[name][1]
    return struct.pack('<H' if size == 2 else '<I', value & (0xFFFF if size == 2 else 0xFFFFFFFF))


def set_field(base, n, name, value):
    """Field `name` of message n's header (where its record leads)."""
    offset = Base(base).message(n).offset + HEADER_PLACES[name][0]
    _patch(base + '.jhr', offset, _pack_field(HEADER_PLACES, name, value))


def flip_field_bit(base, n, name, bit):
    set_field(base, n, name, getattr(Base(base).message(n), name) ^ (1 << bit))


def set_info(base, name, value):
    _patch(base + '.jhr', INFO_PLACES[name][0], _pack_field(INFO_PLACES, name, value))


def set_record_offset(base, n, offset):
    _patch(base + '.jdx', (n - 1) * 8 + 4, struct.pack('<I', offset))


def shift_records(base, first, last):
    """Records first..last-1 each take the bytes of the record after them and
    record `last` is wiped: record `first` lost, the rest moved up one, as a
    packer that died half-way leaves them."""
    jdx = open(base + '.jdx', 'rb').read()
    shifted = jdx[first * 8:last * 8] + WIPED_RECORD
    _patch(base + '.jdx', (first - 1) * 8, shifted)


def copy_fixed_part(base, src, dst):
    """Header src's fixed part written over header dst's: a writer that wrote
    a header to the wrong offset."""
    b = Base(base)
    h = b.message(src)
    _patch(base + '.jhr', b.message(dst).offset, b.jhr[h.offset:h.offset + FIXED_SIZE])


def swap_headers(base, n):
    """The headers of messages n and n + 1 exchanged in the .jhr, and both
    records pointed at the new places: a sound base stored out of message
    order, as a writer that rewrote each in the other's place leaves it."""
    b = Base(base)
    first, second = b.message(n), b.message(n + 1)
    if first.end != second.offset:
        raise ValueError('headers %d and %d are not adjacent' % (n, n + 1))
    _patch(base + '.jhr', first.offset, second.raw + first.raw)
    set_record_offset(base, n + 1, first.offset)
    set_record_offset(base, n, first.offset + len(second.raw))


TORN_POINTS = ('text only', 'header cut', 'header without record', 'record without header')


def torn_append(base, before, after, point):
    """The files a writer leaves when it dies while appending the message
    that makes the base `before` into `after`: its text is written, and then
    (by `point`) 40 bytes of its header, its whole header, or its index
    record before its header. The header-info block is the one before the
    append, which a writer updates last."""
    b, a = read_files(before), read_files(after)
    if a['.jhr'][HEADER_INFO_SIZE:len(b['.jhr'])] != b['.jhr'][HEADER_INFO_SIZE:] \
            or a['.jdx'][:len(b['.jdx'])] != b['.jdx'] or a['.jdt'][:len(b['.jdt'])] != b['.jdt']:
        raise ValueError('the append to %s changed more than the end of its files' % before)
    jhr_end = {'text only': len(b['.jhr']), 'header cut': len(b['.jhr']) + 40,
               'header without record': len(a['.jhr']), 'record without header': len(b['.jhr'])}[point]
    jdx = a['.jdx'] if point == 'record without header' else b['.jdx']
    files = {'.jhr': b['.jhr'][:HEADER_INFO_SIZE] + a['.jhr'][HEADER_INFO_SIZE:jhr_end], '.jdx': jdx,
             '.jdt': a['.jdt']}
    for ext, data in files.items():
        with open(base + ext, 'wb') as f:
            f.write(data)
