/*
 * Builds a random base that is sound by construction, together with the recipe that rebuilds it
 * and the truth about where its bytes lie. GenerateSoundBase draws the features, the message count
 * and the first number from one Rng, and Generator then adds the messages and rearranges them,
 * writing a recipe line beside each change. TruthOf reads the finished builder last, when the
 * offsets are final. A draw that is added, dropped or moved changes the bases that existing seeds
 * give, and with them the meaning of seeds listed as known findings.
 */
#include "sound_bases.h"

#include <algorithm>
#include <cstdio>

namespace basvet::testing {
namespace {

constexpr uint32_t kLargestNumber = 0x7FFFFFFFu;

// The digits are capitals without padding, so 255 gives 0xFF. The longest result is 18 characters
// and the closing zero, which fits the buffer.
std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// A \x escape takes in every hex digit that follows it. These are followed by r and l, which are
// none; a name with a to f or a digit there would need its literal split.
const char* const kNames[] = {"Sysop",          "All",           "Ivan Petrov", "ANNA SCHMIDT",        "John Doe",
                              "Marja Virtanen", "Kees de Vries", "o'Brien",     "J\xFCrgen M\xFCller", "A"};
const char* const kSubjects[] = {
    "Welcome", "Re: Welcome", "Nodelist segment", "Echo rules", "Modem settings", "", "Re: Re: Re: Uplink change"};
// Some of these look like structure: a quote, a tear line, an origin line, an empty line. Body
// puts them anywhere in a text, so such a line does not prove that the text ends there.
const char* const kLines[] = {
    "Hello everybody.",
    "The nodelist segment for this week is out.",
    "> Quoted line from the previous message",
    " * Origin: a quoted origin line (1:2/3)",
    "--- ",
    "",
    "Regards,",
    ("A line long enough to matter: the quick brown fox jumps over the lazy dog, again and again, until the line "
     "is well past the width of an old terminal screen."),
};

// Takes the array by reference so that N is its real length; an entry added to a table is picked
// without further change, but the picks of existing seeds shift.
template <typename T, size_t N>
const T& Pick(Rng& r, const T (&choices)[N]) {
  return choices[r.Below(N)];
}

// The layouts a base of class `l` uses; kEverything mixes them at random.
struct Features {
  bool texts_out_of_order = false, unused_bytes = false, no_final_eol = false, empty_texts = false;
  bool headers_out_of_order = false, edited = false, deleted = false, no_receiver = false, field_mends = false;
};

// A class with a single feature draws nothing here, so with the same numbering and seed such
// classes start from the same message count. kEverything takes nine draws and may, once in 512 on
// average, come out with no feature at all.
Features FeaturesOf(Layout l, Rng& r) {
  Features f;
  switch (l) {
    case Layout::kPlain: break;
    case Layout::kTextsOutOfOrder: f.texts_out_of_order = true; break;
    case Layout::kUnusedBytes: f.unused_bytes = true; break;
    case Layout::kNoFinalLineEnd: f.no_final_eol = true; break;
    case Layout::kEmptyTexts: f.empty_texts = true; break;
    case Layout::kHeadersOutOfOrder: f.headers_out_of_order = true; break;
    case Layout::kEdited: f.edited = true; break;
    case Layout::kDeleted: f.deleted = true; break;
    case Layout::kNoReceiver: f.no_receiver = true; break;
    case Layout::kFieldMends: f.field_mends = true; break;
    case Layout::kEverything:
      // Values in braces are evaluated from left to right, so the draws fall on the fields in the
      // order Features declares them.
      f = Features{r.Percent(50), r.Percent(50), r.Percent(50), r.Percent(50), r.Percent(50),
                   r.Percent(50), r.Percent(50), r.Percent(50), r.Percent(50)};
      break;
  }
  return f;
}

// Builds a base and writes the recipe of every step beside it.
class Generator {
 public:
  Generator(Rng& r, const Features& f, uint32_t base) : r_(r), f_(f), b_(base) {
    recipe_ = "base " + std::to_string(base) + "\n";
  }

  // The order of the steps matters. Swapping needs texts and headers that still lie next to each
  // other, so it comes before EditSome moves texts away. EditSome notes old places that no later
  // step shifts. MendSome reads wiped_, which WipeDeletedRecords fills.
  void Build(int count, bool replies) {
    // Unused bytes may also stand ahead of the first message's text and header, not just between
    // messages.
    if (f_.unused_bytes && r_.Percent(40)) Gap(JamFile::kJdt);
    if (f_.unused_bytes && r_.Percent(40)) Gap(JamFile::kJhr);
    for (int n = 1; n <= count; ++n) {
      const bool no_eol = AddMessage(n, replies);
      // The carriage return after an origin line that the text leaves out.
      if (no_eol && r_.Percent(30)) Put(JamFile::kJdt, "\r");
      if (f_.unused_bytes && r_.Percent(35)) Gap(JamFile::kJdt);
      if (f_.unused_bytes && r_.Percent(35)) Gap(JamFile::kJhr);
    }
    if (f_.texts_out_of_order) SwapNeighbours(true);
    if (f_.headers_out_of_order) SwapNeighbours(false);
    if (f_.edited) EditSome();
    WipeDeletedRecords();
    if (f_.field_mends) MendSome();
  }

  BaseBuilder& builder() { return b_; }
  const std::string& recipe() const { return recipe_; }
  const std::vector<std::vector<ByteRange>>& old_texts() const { return old_texts_; }
  const std::vector<bool>& wiped() const { return wiped_; }

 private:
  void Line(const std::string& s) { recipe_ += s + "\n"; }

  static const char* FileName(JamFile f) { return f == JamFile::kJhr ? "jhr" : f == JamFile::kJdx ? "jdx" : "jdt"; }

  // Appends bytes to the .jhr or the .jdt; it is not meant for the .jdx, whose size is not looked
  // up here. The recipe names the place as jhrsize or jdtsize rather than as a number, so it means
  // the end of the file at that step.
  void Put(JamFile f, const std::string& bytes) {
    Line(std::string("raw-bytes ") + FileName(f) + " " + FileName(f) + "size " + RecipeText(bytes));
    const size_t at = f == JamFile::kJhr ? b_.files().jhr.size() : b_.files().jdt.size();
    b_.PutBytes(f, at, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }

  // Unused bytes at the end of a file: zeros, or garbage. Garbage in the
  // .jhr holds no 'J' and no zero byte, so that no signature can form in
  // it or across its ends.
  void Gap(JamFile f) {
    // One gap in ten is long, 100 to 700 bytes; the others have 1 to 40.
    const size_t len =
        r_.Percent(10) ? static_cast<size_t>(r_.Between(100, 700)) : static_cast<size_t>(r_.Between(1, 40));
    if (r_.Percent(50)) {
      Line(std::string("zero-") + FileName(f) + " " + FileName(f) + "size " + std::to_string(len));
      const size_t at = f == JamFile::kJhr ? b_.files().jhr.size() : b_.files().jdt.size();
      b_.Fill(f, at, len, 0);
      return;
    }
    std::string bytes;
    for (size_t i = 0; i < len; ++i) {
      uint8_t c = static_cast<uint8_t>(r_.Below(256));
      if (f == JamFile::kJhr && (c == 0 || c == 'J')) c = 0xEE;
      bytes += static_cast<char>(c);
    }
    Put(f, bytes);
  }

  // Gives 0 to 7 lines, each closed by a carriage return, so a body is either empty or ends in
  // one. AddMessage relies on this when it takes the final line end away. Random lines start at
  // 0x20 and so hold no stray carriage return.
  std::string Body() {
    std::string body;
    const int lines = r_.Between(0, 7);
    for (int l = 0; l < lines; ++l) {
      if (r_.Percent(10)) {
        for (int i = r_.Between(1, 30); i > 0; --i) body += static_cast<char>(r_.Between(0x20, 0xFF));
      } else {
        body += Pick(r_, kLines);
      }
      body += '\r';
    }
    return body;
  }

  // Returns whether the message's text lacks its final line end.
  bool AddMessage(int n, bool replies) {
    Message m;
    m.from = Pick(r_, kNames);
    m.to = f_.no_receiver && r_.Percent(40) ? "" : Pick(r_, kNames);
    m.subject = Pick(r_, kSubjects);
    // The serial is up to eight hex digits, with the 0x that Hex puts in front cut off.
    if (r_.Percent(60)) m.msgid = "2:5020/1 " + Hex(r_.Next() & 0xFFFFFFFFu).substr(2);
    bool no_eol = false;
    m.body = Body();
    // The final line end goes missing in one of two ways: the body closes with an origin line that
    // has no carriage return, or its trailing carriage returns are stripped. The ending is written
    // into the body by hand, hence m.origin is off.
    if (f_.no_final_eol && r_.Percent(40)) {
      m.origin = false;
      if (r_.Percent(50)) {
        m.body += "--- \r * Origin: " + m.system + " (" + m.address + ")";
      } else {
        while (!m.body.empty() && m.body.back() == '\r') m.body.pop_back();
        // A body that was empty, or held nothing but empty lines, has nothing left after the
        // stripping. It gets some text here, so that the case stays one of a missing line end and
        // not of an empty text.
        if (m.body.empty()) m.body = "no line end";
      }
      no_eol = true;
    } else if (f_.empty_texts && r_.Percent(35)) {
      m.origin = false;
      m.body.clear();
    }
    m.deleted = f_.deleted && r_.Percent(35);
    if (r_.Percent(25)) m.extra.push_back({kSfPid, "JamBuilder 1.0", 0});
    if (r_.Percent(25)) m.extra.push_back({kSfKludge, "TZUTC: 0300", 0});
    if (r_.Percent(10)) {
      std::string data;
      for (int i = r_.Between(0, 40); i > 0; --i) data += static_cast<char>(r_.Below(256));
      // The type may be any 16-bit number, known or not, and the data 0 to 40 bytes of any value,
      // zeros and quotes included; RecipeText has to be able to write them all.
      m.extra.push_back({static_cast<uint16_t>(r_.Below(0x10000)), data, 0});
    }
    // A reply points to an earlier message, so the first one cannot be a reply: for n = 1 the
    // range 1 to n - 1 would be empty. Zero stands for no reply.
    if (replies && n > 1 && r_.Percent(20)) m.reply_to = r_.Between(1, n - 1);
    b_.Add(m);
    Line(MessageLine(m));
    return no_eol;
  }

  // Has to name whatever AddMessage sets differently from the defaults. A value drawn there and
  // left out here would make jambuild build other bytes than the test ran on. Subfields are
  // written with lo_id and data alone, which is enough while AddMessage gives 0 as their third
  // value.
  static std::string MessageLine(const Message& m) {
    std::string s = "message from=" + RecipeText(m.from) + " to=" + RecipeText(m.to) +
                    " subject=" + RecipeText(m.subject) + " msgid=" + RecipeText(m.msgid) +
                    " body=" + RecipeText(m.body);
    if (!m.origin) s += " origin=0";
    if (m.deleted) s += " deleted=1";
    if (m.reply_to != 0) s += " reply-to=" + std::to_string(m.reply_to);
    for (const Subfield& sf : m.extra) s += " sf" + std::to_string(sf.lo_id) + "=" + RecipeText(sf.data);
    return s;
  }

  // Exchanges disjoint pairs of neighbours stored next to each other: texts
  // or headers out of message order.
  void SwapNeighbours(bool texts) {
    for (int n = 1; n < b_.count(); ++n) {
      // Next to each other means that the first ends exactly where the second begins. A gap
      // between them rules the pair out, and no draw is spent on it.
      const bool adjacent =
          texts ? b_.TextOffset(n) + b_.TextLen(n) == b_.TextOffset(n + 1) : b_.HeaderEnd(n) == b_.HeaderOffset(n + 1);
      if (!adjacent || !r_.Percent(35)) continue;
      if (texts) {
        b_.SwapTexts(n, n + 1);
        Line("swap-texts " + std::to_string(n) + " " + std::to_string(n + 1));
      } else {
        b_.SwapHeaders(n, n + 1);
        Line("swap-headers " + std::to_string(n) + " " + std::to_string(n + 1));
      }
      // After 1 and 2 are exchanged the next pair looked at is 3 and 4, so no message moves twice.
      ++n;  // the pairs stay disjoint
    }
  }

  void EditSome() {
    // The list gets its size here, so it stays empty for bases without edits; TruthOf tests for
    // that before it indexes.
    old_texts_.resize(static_cast<size_t>(b_.count()));
    for (int n = 1; n <= b_.count(); ++n) {
      if (!r_.Percent(25)) continue;
      // The old place must be noted before the move, after which TextOffset gives the new one. The
      // end is added in 64 bits so that it cannot wrap.
      old_texts_[static_cast<size_t>(n - 1)].push_back({b_.TextOffset(n), uint64_t{b_.TextOffset(n)} + b_.TextLen(n)});
      b_.MoveTextToEnd(n);
      Line("move-text-to-end " + std::to_string(n));
    }
  }

  // A deleted message's writer mostly wipes its record too.
  void WipeDeletedRecords() {
    // Runs for every class, even where no message is deleted, because TruthOf and MendSome index
    // wiped_ by position without asking whether it is filled.
    wiped_.assign(static_cast<size_t>(b_.count()), false);
    for (int n = 1; n <= b_.count(); ++n) {
      const uint32_t attr = Attribute(n);
      if ((attr & kAttrDeletedBit) == 0 || !r_.Percent(50)) continue;
      b_.WipeIndex(n);
      Line("wipe-index " + std::to_string(n));
      wiped_[static_cast<size_t>(n - 1)] = true;
    }
  }

  void MendSome() {
    for (int n = 1; n <= b_.count(); ++n) {
      // A wiped record is left out, so field mends fall on messages that the index still leads to.
      if (wiped_[static_cast<size_t>(n - 1)]) continue;
      if (r_.Percent(20)) {
        // JAM headers carry revision 1, so both values are wrong and leave /F a field to mend.
        const uint16_t rev = r_.Percent(50) ? 0 : 2;
        b_.SetRevision(n, rev);
        Line("set-revision " + std::to_string(n) + " " + std::to_string(rev));
      }
      if (r_.Percent(20)) {
        const uint32_t crc = r_.Percent(30) ? 0xFFFFFFFFu : static_cast<uint32_t>(r_.Next());
        b_.SetUserCRC(n, crc);
        Line("set-usercrc " + std::to_string(n) + " " + Hex(crc));
      }
    }
  }

  uint32_t Attribute(int n) const {
    const Bytes& jhr = b_.files().jhr;
    // The attribute is the 32-bit field at byte 52 of a JAM header, lowest byte first. The bytes
    // are widened before the shift, as a high byte of 0x80 moved up 24 places would not fit a
    // signed int.
    const size_t at = b_.HeaderOffset(n) + 52;
    return uint32_t{jhr[at]} | (uint32_t{jhr[at + 1]} << 8) | (uint32_t{jhr[at + 2]} << 16) |
           (uint32_t{jhr[at + 3]} << 24);
  }

  using Bytes = std::vector<uint8_t>;
  // Held by reference, so the draws go on from where GenerateSoundBase stopped; the Rng must
  // outlive the generator.
  Rng& r_;
  Features f_;
  BaseBuilder b_;
  std::string recipe_;
  // Indexed by position - 1, like wiped_.
  std::vector<std::vector<ByteRange>> old_texts_;
  std::vector<bool> wiped_;
};

uint32_t BaseNumberOf(Numbering numbering, int count, Rng& r) {
  switch (numbering) {
    case Numbering::kOne: return 1;
    case Numbering::kLarge: {
      // With 16 messages top is 0x7FFFFFF0, and the last message gets 0x7FFFFFFF.
      const uint32_t top = kLargestNumber - static_cast<uint32_t>(count) + 1;  // the last number the block holds
      // Three bases in ten end at the limit or up to two numbers below it. The others start
      // between 2 and 100001, or anywhere from 2 to top - 1.
      if (r.Percent(30)) return top - r.Below(3);
      return 2 + r.Below(r.Percent(70) ? 100000 : top - 2);
    }
    case Numbering::kZero: return 0;
    case Numbering::kAllOnes: return 0xFFFFFFFFu;
    // Needs at least two messages, which GenerateSoundBase sees to. With two, the first number is
    // 0x7FFFFFFF and the second is already past the limit.
    case Numbering::kNearTop:
      // The last 1..count-1 numbers pass 2^31 - 1.
      return kLargestNumber - static_cast<uint32_t>(count) + 1 + static_cast<uint32_t>(r.Between(1, count - 1));
  }
  return 1;
}

Truth TruthOf(const Generator& g, BaseBuilder& b, uint32_t base, int count) {
  Truth t;
  t.base = base;
  // The sum is made in 64 bits: from 0xFFFFFFFF two messages reach 0x100000000 and fail the test,
  // while in 32 bits the sum would wrap to 0 and pass. A first number of 0 is ruled out by itself.
  t.block_holds = base >= 1 && uint64_t{base} + static_cast<uint64_t>(count) - 1 <= kLargestNumber;
  const JamFiles& f = b.files();
  for (int n = 1; n <= count; ++n) {
    TruthMessage m;
    m.position = n;
    // Index records are 8 bytes long, so message 3 has bytes 16 to 24, the end not included. The
    // other ranges are half open too.
    m.record = {uint64_t{8} * static_cast<uint64_t>(n - 1), uint64_t{8} * static_cast<uint64_t>(n)};
    m.hdr_offset = b.HeaderOffset(n);
    m.header = {b.HeaderOffset(n), b.HeaderEnd(n)};
    // A header is 76 fixed bytes followed by its subfields; the two ranges meet at that point and
    // together cover m.header.
    m.fixed = {b.HeaderOffset(n), b.HeaderOffset(n) + uint64_t{76}};
    m.subfields = {b.HeaderOffset(n) + uint64_t{76}, b.HeaderEnd(n)};
    m.text = {b.TextOffset(n), uint64_t{b.TextOffset(n)} + b.TextLen(n)};
    if (!g.old_texts().empty()) m.old_texts = g.old_texts()[static_cast<size_t>(n - 1)];
    m.number = b.MsgNum(n);
    // The judge's reading of the header as built gives its receiver; the
    // header's own bytes are the builder's.
    const JudgedHeader h = ReadHeaderAt(f.jhr, f.jdt.size(), b.HeaderOffset(n));
    m.deleted = h.deleted();
    m.receiver_crc = h.receiver_crc;
    m.record_wiped = g.wiped()[static_cast<size_t>(n - 1)];
    t.messages.push_back(std::move(m));
  }
  return t;
}

}  // namespace

// The SplitMix64 generator: a counter moved on by a fixed odd step and then mixed. It uses nothing
// but unsigned 64-bit arithmetic, which wraps by definition, so a seed gives the same numbers on
// every platform.
uint64_t Rng::Next() {
  state_ += 0x9E3779B97F4A7C15ull;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// These strings become part of the test names and of the classes in the known findings, as in
// plain_from_1. They must be unique and made of letters, digits and underscores, and renaming one
// cuts its listed seeds off from their test.
const char* LayoutName(Layout l) {
  switch (l) {
    case Layout::kPlain: return "plain";
    case Layout::kTextsOutOfOrder: return "texts_out_of_order";
    case Layout::kUnusedBytes: return "unused_bytes";
    case Layout::kNoFinalLineEnd: return "no_final_line_end";
    case Layout::kEmptyTexts: return "empty_texts";
    case Layout::kHeadersOutOfOrder: return "headers_out_of_order";
    case Layout::kEdited: return "edited";
    case Layout::kDeleted: return "deleted";
    case Layout::kNoReceiver: return "no_receiver";
    case Layout::kFieldMends: return "field_mends";
    case Layout::kEverything: return "everything";
  }
  return "?";
}

// Joined to a layout's name with an underscore in the test names, so the same rules hold here.
const char* NumberingName(Numbering n) {
  switch (n) {
    case Numbering::kOne: return "from_1";
    case Numbering::kLarge: return "from_a_large_number";
    case Numbering::kZero: return "from_0";
    case Numbering::kAllOnes: return "from_0xFFFFFFFF";
    case Numbering::kNearTop: return "near_the_top";
  }
  return "?";
}

// Writes bytes as a quoted recipe string of plain ASCII. Going through uint8_t matters: 0xFC comes
// out as \xFC, where a signed char would print as FFFFFFFC and be cut off by the buffer. Two
// digits are written even for small values, so zero is \x00.
std::string RecipeText(const std::string& bytes) {
  std::string s = "\"";
  for (const char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == '\\' || c == '"') {
      s += '\\';
      s += ch;
    } else if (c == '\r') {
      s += "\\r";
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\t') {
      s += "\\t";
    } else if (c >= 0x20 && c < 0x7F) {
      s += ch;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    }
  }
  return s + "\"";
}

SoundBase GenerateSoundBase(uint64_t seed, Layout layout, Numbering numbering, int min_messages) {
  Rng r(seed);
  const Features f = FeaturesOf(layout, r);
  // The least count is capped at 16, the most a base gets, so that the range below cannot be
  // empty. kNearTop raises it to 2: a caller asking for 1 gets at least 2 there, one asking for 3
  // keeps 3.
  const int least = std::max(numbering == Numbering::kNearTop ? 2 : 1, std::min(min_messages, 16));
  const int count = r.Between(least, 16);
  // Comes after the count, because the highest first number that fits depends on how many messages
  // follow.
  const uint32_t base = BaseNumberOf(numbering, count, r);
  Generator g(r, f, base);
  // Replies link by number; the builder follows them only within the
  // numbers the block can hold.
  const bool replies = numbering == Numbering::kOne || numbering == Numbering::kLarge;
  g.Build(count, replies);
  SoundBase s{layout, numbering, g.builder(), g.recipe(), {}, {}};
  s.truth = TruthOf(g, s.builder, base, count);
  // Keeps the sound bytes apart from the builder. DamageBase later changes the builder's files,
  // and a comparison with this copy shows what the damage did.
  s.files = s.builder.files();
  return s;
}

}  // namespace basvet::testing
