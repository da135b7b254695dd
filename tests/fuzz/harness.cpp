#include "harness.h"

#include <algorithm>
#include <exception>

#include "jam_builder.h"
#include "quick_agreement.h"

namespace basvet::testing {
namespace {

Switches SwitchesOf(uint8_t b) { return Switches{(b & 1) != 0, (b & 2) != 0, (b & 4) != 0}; }

uint8_t SwitchByte(const Switches& sw) {
  return static_cast<uint8_t>((sw.fix ? 1 : 0) | (sw.undelete ? 2 : 0) | (sw.debug ? 4 : 0));
}

// Takes values from the front of a fuzz input; an exhausted input gives
// zeros, so every input, however short, makes a whole case.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  bool empty() const { return p_ == end_; }
  uint8_t Byte() { return p_ == end_ ? 0 : *p_++; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  bool Bit() { return (Byte() & 1) != 0; }
  // `n` bytes or what is left.
  std::string Text(size_t n) {
    n = std::min<size_t>(n, static_cast<size_t>(end_ - p_));
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Names and bodies from a small set, or bytes from the input.
std::string Pick(Reader& in, std::initializer_list<const char*> choices, size_t max_raw) {
  const uint8_t k = in.Byte();
  const size_t n = choices.size();
  if (k % (n + 1) < n) return *(choices.begin() + k % (n + 1));
  return in.Text(in.Byte() % (max_raw + 1));
}

Message MessageFrom(Reader& in, int count_so_far) {
  Message m;
  const uint8_t flags = in.Byte();
  if (flags & 0x01) m.to = Pick(in, {"", "All", "Sysop", "Jürgen Müller", "A"}, 40);
  if (flags & 0x02) m.from = Pick(in, {"", "Sysop", "Point 12"}, 40);
  if (flags & 0x04) m.subject = Pick(in, {"", "Re: Test", "x"}, 60);
  if (flags & 0x08)
    m.body = Pick(in, {"", "\r", "no line end", "one\rtwo\r", "lf\nlines\n", " * Origin: fake (1:2/3)\r"}, 120);
  m.origin = (flags & 0x10) == 0;
  m.deleted = (flags & 0x20) != 0;
  if (flags & 0x40) m.msgid = "2:5020/1 " + std::to_string(1000 + count_so_far);
  if (flags & 0x80) {
    m.reply_to = in.Byte() % (count_so_far + 1);
    const uint8_t extras = in.Byte() % 3;
    for (uint8_t i = 0; i < extras; ++i) m.extra.push_back(Subfield{in.U16(), in.Text(in.Byte() % 32), in.U16()});
  }
  return m;
}

// A message position for a damage operation: mostly a real one, sometimes
// one past the end.
int Position(Reader& in, int count) { return 1 + in.Byte() % (count + 1); }

// An offset: a place of the base as built (so that damage can point one
// message at another's header or text), near it, or any value.
uint32_t Place(Reader& in, const BaseBuilder& b, bool text) {
  const uint8_t how = in.Byte();
  const int m = Position(in, b.count());
  if (m > b.count() || how % 8 == 7) return in.U32();
  const uint32_t at = text ? b.TextOffset(m) : b.HeaderOffset(m);
  const uint32_t end = text ? b.TextOffset(m) + b.TextLen(m) : b.HeaderEnd(m);
  switch (how % 8) {
    case 0:
    case 1:
    case 2: return at;
    case 3: return end;
    case 4: return at + (in.Byte() % 16) - 8;
    case 5: return end + (in.Byte() % 16) - 8;
    default: return text ? 0 : 1024;
  }
}

void Poke(Bytes& file, Reader& in) {
  const uint32_t at = in.U32();
  const uint8_t v = in.Byte();
  if (!file.empty()) file[at % file.size()] = v;
}

// Copies a run of .jhr bytes, e.g. a whole header over another place: a
// duplicate header, or headers no longer in message order.
void CopyJhr(BaseBuilder& b, Reader& in) {
  Bytes& jhr = b.files().jhr;
  const uint32_t from = Place(in, b, false);
  const uint32_t to = Place(in, b, false);
  const size_t len = 1 + in.Byte() % 160;
  if (jhr.empty() || from >= jhr.size() || to >= jhr.size()) return;
  const size_t n = std::min({len, jhr.size() - from, jhr.size() - to});
  std::copy_n(Bytes(jhr.begin() + from, jhr.begin() + static_cast<std::ptrdiff_t>(from + n)).begin(), n,
              jhr.begin() + to);
}

void SwapRecords(BaseBuilder& b, Reader& in) {
  Bytes& jdx = b.files().jdx;
  const size_t records = jdx.size() / 8;
  if (records < 2) return;
  const size_t x = in.Byte() % records, y = in.Byte() % records;
  std::swap_ranges(jdx.begin() + static_cast<std::ptrdiff_t>(x * 8),
                   jdx.begin() + static_cast<std::ptrdiff_t>(x * 8 + 8),
                   jdx.begin() + static_cast<std::ptrdiff_t>(y * 8));
}

void Damage(BaseBuilder& b, Reader& in) {
  const uint8_t op = in.Byte();
  const int n = Position(in, b.count());
  JamFiles& f = b.files();
  switch (op % 20) {
    case 0: b.WipeIndex(n); break;
    case 1: b.SetUserCRC(n, in.U32()); break;
    case 2: b.SetHdrOffset(n, Place(in, b, false)); break;
    case 3: b.BreakSignature(n); break;
    case 4: b.SetRevision(n, static_cast<uint16_t>(in.Byte() % 4)); break;
    case 5: b.SetSubfieldLen(n, static_cast<int32_t>(Place(in, b, false) - b.HeaderOffset(n) - 76)); break;
    case 6: b.SetMsgNum(n, static_cast<int32_t>(b.MsgNum(n) + static_cast<int8_t>(in.Byte()))); break;
    case 7: b.SetAttribute(n, in.Bit() ? 0x80000000u : in.U32()); break;
    case 8: b.SetTxtOffset(n, static_cast<int32_t>(Place(in, b, true))); break;
    case 9: b.SetTxtLen(n, static_cast<int32_t>(Place(in, b, true) - b.TextOffset(n))); break;
    case 10: b.MoveTextToEnd(n); break;
    case 11: b.TruncateJhr(f.jhr.size() - std::min<size_t>(f.jhr.size(), in.U16() % 600)); break;
    case 12: b.TruncateJdx(f.jdx.size() - std::min<size_t>(f.jdx.size(), in.Byte() % 24)); break;
    case 13: b.TruncateJdt(f.jdt.size() - std::min<size_t>(f.jdt.size(), in.U16() % 400)); break;
    case 14: Poke(f.jhr, in); break;
    case 15: Poke(f.jdx, in); break;
    case 16: Poke(f.jdt, in); break;
    case 17: CopyJhr(b, in); break;
    case 18: SwapRecords(b, in); break;
    default: b.SetHdrOffset(n, 0xFFFFFFFFu); break;
  }
}

}  // namespace

RawCase SplitRawInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  RawCase c;
  c.sw = SwitchesOf(in.Byte());
  const size_t jhr_len = in.U16();
  const size_t jdx_len = in.U16();
  const std::string jhr = in.Text(jhr_len);
  const std::string jdx = in.Text(jdx_len);
  const std::string jdt = in.Text(size);
  c.base.jhr.assign(jhr.begin(), jhr.end());
  c.base.jdx.assign(jdx.begin(), jdx.end());
  c.base.jdt.assign(jdt.begin(), jdt.end());
  return c;
}

std::vector<uint8_t> JoinRawInput(const BaseFiles& base, const Switches& sw) {
  std::vector<uint8_t> out = {SwitchByte(sw)};
  for (const size_t len : {base.jhr.size(), base.jdx.size()}) {
    out.push_back(static_cast<uint8_t>(len));
    out.push_back(static_cast<uint8_t>(len >> 8));
  }
  for (const Bytes* f : {&base.jhr, &base.jdx, &base.jdt}) out.insert(out.end(), f->begin(), f->end());
  return out;
}

RawCase BuildFromInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  RawCase c;
  const uint8_t first = in.Byte();
  c.sw = SwitchesOf(first);
  const uint8_t shape = in.Byte();
  uint32_t base_num = 1;
  if (shape & 0x10) base_num = (shape & 0x20) ? 1000 : in.U32();
  // A base number the format cannot hold is the tool's to reject; the
  // builder needs one it can write.
  if (base_num == 0 || base_num > 0x7FFF0000u) base_num = 1;
  BaseBuilder b(base_num);
  const int count = shape & 0x0F;
  if (shape & 0x40) {
    if (count > 0) b.AddMany(count);
  } else {
    for (int i = 0; i < count; ++i) {
      try {
        b.Add(MessageFrom(in, b.count()));
      } catch (const std::exception&) {
        // Content the builder refuses (say a reply link it cannot make).
      }
    }
  }
  while (!in.empty()) {
    try {
      Damage(b, in);
    } catch (const std::exception&) {
      // An operation on a message or bytes that are not there: no damage.
    }
  }
  const JamFiles& f = b.files();
  c.base = BaseFiles{f.jhr, f.jdx, f.jdt};
  // Bit 3 of the first byte: the .jdx is missing altogether.
  if ((first & 0x08) != 0) {
    c.base.jdx.clear();
    c.base.jdx_missing = true;
  }
  return c;
}

std::vector<std::string> CheckCase(const RawCase& c) {
  const InMemoryRun first = RunInMemory(c.base, c.sw);
  std::vector<std::string> broken = CheckRun(c.base, first, c.sw);
  for (std::string& line : CheckQuickAgreement(c.base, c.sw.undelete)) broken.push_back(line);
  for (std::string& line : CheckReturnAgreement(c.base, c.sw.undelete).differs) broken.push_back(line);
  if (c.sw.fix) {
    for (std::string& line : CheckQuickAgreement(first.after, c.sw.undelete))
      broken.push_back("after the run: " + line);
  }
  if (c.sw.fix && broken.empty()) {
    for (std::string& line : CheckStatusAgainstFix(c.base, first, c.sw)) broken.push_back(line);
    const InMemoryRun second = RunInMemory(first.after, c.sw);
    for (std::string& line : CheckRun(first.after, second, c.sw)) broken.push_back("second run: " + line);
    for (std::string& line : CheckIdempotent(first.after, second, c.sw)) broken.push_back("second run: " + line);
  }
  return broken;
}

}  // namespace basvet::testing
