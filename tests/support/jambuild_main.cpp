// jambuild [--expected] RECIPE OUTBASE
//
// Builds a JAM base from a plain-text recipe and writes OUTBASE.jhr,
// OUTBASE.jdx and OUTBASE.jdt. The same recipe always gives the same bytes.
//
// A recipe holds one command per line; '#' starts a comment (outside quotes),
// blank lines are ignored. Messages are named by their position N (1-based,
// in the order they were added); damage commands change the bytes as built.
//
//   base NUM                  BaseMsgNum of the base (default 1); only before
//                             the first message
//   message [KEY=VALUE ...]   one message; keys, each optional:
//       from to subject msgid address system body   text (an empty `to` leaves
//                             the receiver out, likewise for the others)
//       origin=0|1            append tear and origin line (default 1)
//       deleted=0|1           set Attribute bit 31 (the index record stays)
//       attribute=NUM         the other Attribute bits (default 0x01000001)
//       reply-to=N            answers message N
//       sfLOID=TEXT           one more subfield of kind LOID, e.g.
//                             sf2000="TZUTC: 0300"; may be repeated
//   many COUNT                COUNT varied messages
//
// Damage to the index and the headers, by message:
//   wipe-index N              index record N becomes eight 0xFF bytes
//   break-signature N         the signature of header N becomes four zeros
//   set-usercrc N NUM         set-hdroffset N NUM     (index record N)
//   set-revision N NUM        set-subfieldlen N NUM   set-msgnum N NUM
//   set-attribute N NUM       set-txtoffset N NUM     set-txtlen N NUM
//   move-text-to-end N        an edited message: its text appended to the
//                             .jdt and its header pointed there
//   swap-records N M          index records N and M exchanged
//   shift-records FROM TO     records FROM..TO-1 each take the contents of
//                             the record after it, record TO is wiped
//                             (record FROM is lost, the rest move up one)
//   swap-headers N M          the header blocks of the adjacent messages N
//                             and M = N + 1 exchanged in the .jhr and both
//                             records pointed at the new places: a sound base
//                             stored out of message order
//   swap-texts N M            the same for their texts in the .jdt, both
//                             headers pointed at the new places
//   remove-record N           index record N taken out, the records behind
//                             it moved up one place (the .jdx 8 bytes shorter)
//   insert-record N CRC OFS   a record (UserCRC, HdrOffset) put before record
//                             N (N may be one past the last), the records
//                             from N on moved down one place
//   remove-jdx                no .jdx is written (a stale one is removed)
//
// Damage to the header-info block (the first 1024 bytes of the .jhr):
//   break-info-signature      its signature "JAM\0" becomes four zeros
//   set-info FIELD NUM        FIELD is datecreated (byte 4), modcounter (8),
//                             activemsgs (12), passwordcrc (16) or
//                             basemsgnum (20)
//
// Bytes anywhere; FILE is jhr, jdx or jdt:
//   truncate-FILE SIZE        cut the file to SIZE bytes
//   zero-FILE FROM LEN        LEN bytes from FROM become 0
//   fill-FILE FROM LEN BYTE   LEN bytes from FROM become BYTE
//   poke-FILE AT BYTE         the byte at AT becomes BYTE
//   flip-bit-FILE AT BIT      bit BIT (0..7) of the byte at AT flipped
//   copy-FILE FROM TO LEN     LEN bytes from FROM copied to TO (the ranges
//                             may overlap)
//   raw-bytes FILE AT TEXT    the bytes of TEXT written at AT
//   raw-header AT [KEY=VALUE ...]
//                             a 76-byte fixed part written at .jhr offset AT;
//                             keys signature=0|1 (default 1), revision
//                             (default 1), subfieldlen, msgnum, attribute,
//                             txtoffset, txtlen (default 0); every other
//                             byte k of the fixed part holds 0x80 + k
// The bytes a command reads (flip-bit, and the source of a copy) must lie
// inside the file; the bytes it writes may reach past its end, which grows
// the file with zero bytes first: `zero-jhr jhrsize 100` appends 100 zeros.
//
// NUM is a small expression: terms joined by + and - without blanks, such
// as `hdr(3)+5` or `jdxsize-8`. A term is a number, decimal or 0x-hex, or a
// place of the base as built (after swap-headers and move-text-to-end the
// new place; truncations do not change them):
//   hdr(N)     offset of header N          end(N)     first byte after its
//   sflen(N)   its SubfieldLen                        subfields
//   lastsf(N)  size of its last subfield, head included
//   txt(N)     offset of text N            txtlen(N)  its length
//   txtend(N)  txt(N) + txtlen(N)          num(N)     its MsgNum
//   jhrsize    jdxsize    jdtsize          the current sizes of the files
// A leading - makes a negative number (a 32-bit field takes -1 as
// 0xFFFFFFFF). TEXT is a bare word or a double-quoted string with the
// escapes \r \n \t \\ \" and \xHH. Lines of a body end with \r, as in a
// JAM text: body="First line\rSecond line".
//
// A torn append (a writer stopped while adding message N, the last one) is
// the base with message N, cut back:
//   text only, no header or record   truncate-jhr hdr(N)  truncate-jdx jdxsize-8
//   header cut, no record            truncate-jhr hdr(N)+40  truncate-jdx jdxsize-8
//   header whole, no record          truncate-jdx jdxsize-8
//   record without a header          truncate-jhr hdr(N)
//
// What a repair must restore. A line `damage` ends the building: the base
// built so far is the sound base, and every command after it damages that
// base. A line `expect sound` or `expect damaged` after the damage names the
// base that a repair with /F must leave in the .jhr and .jdx: the sound base
// or the damaged one unchanged. Commands after the expect line edit that
// base, for a repair that legitimately differs from it:
//
//   many 10
//   damage
//   set-subfieldlen 3 -5
//   expect sound
//   set-subfieldlen 3 sflen(3)-lastsf(3)   # the repair leaves the last one out
//
// jambuild RECIPE OUTBASE writes the damaged base (everything before the
// expect line). jambuild --expected RECIPE OUTBASE writes the expected base
// instead (a recipe without an expect line is an error then).
//
// Exit status: 0 when the files are written, 1 for a recipe error (reported
// as RECIPE:LINE: reason) or a failed write, 2 for a wrong command line.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jam_builder.h"

namespace {

using basvet::testing::BaseBuilder;
using basvet::testing::InfoField;
using basvet::testing::JamFile;
using basvet::testing::Message;
using basvet::testing::RawHeader;

struct RecipeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Token {
  std::optional<std::string> key;  // set for KEY=VALUE
  std::string value;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line into words and KEY=VALUE pairs, resolving quotes and escapes.
std::vector<Token> Tokenize(const std::string& line) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i == line.size() || line[i] == '#') break;
    Token t;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
      const char c = line[i];
      if (c == '=' && !t.key) {
        t.key = t.value;
        t.value.clear();
        ++i;
      } else if (c == '"') {
        for (++i;; ++i) {
          if (i == line.size()) throw RecipeError("unterminated string");
          if (line[i] == '"') break;
          if (line[i] != '\\') {
            t.value += line[i];
            continue;
          }
          if (++i == line.size()) throw RecipeError("unterminated string");
          switch (line[i]) {
            case 'r': t.value += '\r'; break;
            case 'n': t.value += '\n'; break;
            case 't': t.value += '\t'; break;
            case '\\': t.value += '\\'; break;
            case '"': t.value += '"'; break;
            case 'x': {
              const int hi = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
              const int lo = i + 2 < line.size() ? HexDigit(line[i + 2]) : -1;
              if (hi < 0 || lo < 0) throw RecipeError("\\x needs two hexadecimal digits");
              t.value += static_cast<char>(hi * 16 + lo);
              i += 2;
              break;
            }
            default: throw RecipeError(std::string("unknown escape \\") + line[i]);
          }
        }
        ++i;  // the closing quote
      } else {
        t.value += c;
        ++i;
      }
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

// Numbers and sums stay far below what int64_t holds.
constexpr int64_t kLargest = int64_t{1} << 40;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads the expression `s` term by term. Invariant of every loop: `i` is
// the first character not read yet.
class Expression {
 public:
  Expression(const std::string& s, const BaseBuilder* b) : s_(s), b_(b) {}

  int64_t Value() {
    if (s_.empty()) Fail();
    int64_t sum = 0;
    bool negative = false;
    if (s_[i_] == '-' || s_[i_] == '+') negative = s_[i_++] == '-';
    while (true) {
      const int64_t term = Term();
      sum += negative ? -term : term;
      if (sum > kLargest || sum < -kLargest) throw RecipeError("number out of range: " + s_);
      if (i_ == s_.size()) return sum;
      if (s_[i_] != '+' && s_[i_] != '-') Fail();
      negative = s_[i_++] == '-';
    }
  }

 private:
  [[noreturn]] void Fail() const { throw RecipeError("not a number: '" + s_ + "'"); }

  int64_t Term() {
    if (i_ < s_.size() && IsDigit(s_[i_])) return Number();
    const size_t start = i_;
    while (i_ < s_.size() && IsNameChar(s_[i_])) ++i_;
    const std::string name = s_.substr(start, i_ - start);
    if (name.empty()) Fail();
    if (i_ == s_.size() || s_[i_] != '(') return Size(name);
    ++i_;
    const size_t arg = i_;
    while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    if (i_ == arg || i_ - arg > 9 || i_ == s_.size() || s_[i_] != ')')
      throw RecipeError("'" + name + "(' takes a message position");
    const int n = std::stoi(s_.substr(arg, i_ - arg));
    ++i_;
    return Place(name, n);
  }

  int64_t Number() {
    int base = 10;
    if (i_ + 1 < s_.size() && s_[i_] == '0' && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      base = 16;
      i_ += 2;
    }
    const size_t start = i_;
    int64_t v = 0;
    for (; i_ < s_.size(); ++i_) {
      const int d = HexDigit(s_[i_]);
      if (d < 0 || d >= base) break;
      v = v * base + d;
      if (v > kLargest) throw RecipeError("number out of range: " + s_);
    }
    if (i_ == start) Fail();
    // A digit or letter right after the number (12z, 0x1g) is no term.
    if (i_ < s_.size() && (IsDigit(s_[i_]) || IsNameChar(s_[i_]))) Fail();
    return v;
  }

  const BaseBuilder& Base(const std::string& name) const {
    if (b_ == nullptr) throw RecipeError("'" + name + "' needs a base, and there is none yet");
    return *b_;
  }

  int64_t Size(const std::string& name) const {
    if (name == "jhrsize") return static_cast<int64_t>(Base(name).files().jhr.size());
    if (name == "jdxsize") return static_cast<int64_t>(Base(name).files().jdx.size());
    if (name == "jdtsize") return static_cast<int64_t>(Base(name).files().jdt.size());
    throw RecipeError("unknown term '" + name + "' in '" + s_ + "'");
  }

  int64_t Place(const std::string& name, int n) const {
    const BaseBuilder& b = Base(name);
    if (name == "hdr") return b.HeaderOffset(n);
    if (name == "end") return b.HeaderEnd(n);
    if (name == "sflen") return b.SubfieldLen(n);
    if (name == "lastsf") return b.LastSubfieldSize(n);
    if (name == "txt") return b.TextOffset(n);
    if (name == "txtlen") return b.TextLen(n);
    if (name == "txtend") return int64_t{b.TextOffset(n)} + b.TextLen(n);
    if (name == "num") return b.MsgNum(n);
    throw RecipeError("unknown term '" + name + "(N)' in '" + s_ + "'");
  }

  const std::string& s_;
  const BaseBuilder* b_;
  size_t i_ = 0;
};

// The value of the expression `s` on base `b` (null before there is one),
// which must lie in min..max.
class Numbers {
 public:
  explicit Numbers(const BaseBuilder* b) : b_(b) {}

  int64_t Get(const std::string& s, int64_t min, int64_t max) const {
    const int64_t v = Expression(s, b_).Value();
    if (v < min || v > max) throw RecipeError("number out of range: " + s);
    return v;
  }
  // A 32-bit field: anything from -2^31 to 2^32 - 1, taken modulo 2^32.
  uint32_t U32(const std::string& s) const { return static_cast<uint32_t>(Get(s, INT32_MIN, UINT32_MAX)); }
  int32_t I32(const std::string& s) const { return static_cast<int32_t>(U32(s)); }
  uint16_t U16(const std::string& s) const { return static_cast<uint16_t>(Get(s, 0, 0xFFFF)); }
  uint8_t Byte(const std::string& s) const { return static_cast<uint8_t>(Get(s, 0, 0xFF)); }
  int Pos(const std::string& s) const { return static_cast<int>(Get(s, 1, INT32_MAX)); }
  size_t Offset(const std::string& s) const { return static_cast<size_t>(Get(s, 0, UINT32_MAX)); }

 private:
  const BaseBuilder* b_;
};

bool ParseFlag(const std::string& s) {
  if (s == "1" || s == "yes" || s == "true") return true;
  if (s == "0" || s == "no" || s == "false") return false;
  throw RecipeError("not 0 or 1: '" + s + "'");
}

Message ParseMessage(const std::vector<Token>& args, const Numbers& num) {
  Message m;
  for (const Token& t : args) {
    if (!t.key) throw RecipeError("message takes KEY=VALUE pairs, not '" + t.value + "'");
    const std::string& k = *t.key;
    const std::string& v = t.value;
    if (k == "from")
      m.from = v;
    else if (k == "to")
      m.to = v;
    else if (k == "subject")
      m.subject = v;
    else if (k == "msgid")
      m.msgid = v;
    else if (k == "address")
      m.address = v;
    else if (k == "system")
      m.system = v;
    else if (k == "body")
      m.body = v;
    else if (k == "origin")
      m.origin = ParseFlag(v);
    else if (k == "deleted")
      m.deleted = ParseFlag(v);
    else if (k == "attribute")
      m.attribute = num.U32(v);
    else if (k == "reply-to")
      m.reply_to = num.Pos(v);
    else if (k.size() > 2 && k.compare(0, 2, "sf") == 0)
      m.extra.push_back({static_cast<uint16_t>(num.Get(k.substr(2), 0, 0xFFFF)), v, 0});
    else
      throw RecipeError("unknown message key '" + k + "'");
  }
  return m;
}

RawHeader ParseRawHeader(const std::vector<Token>& fields, const Numbers& num) {
  RawHeader h;
  for (const Token& t : fields) {
    if (!t.key) throw RecipeError("raw-header takes AT, then KEY=VALUE pairs, not '" + t.value + "'");
    const std::string& k = *t.key;
    const std::string& v = t.value;
    if (k == "signature")
      h.signature = ParseFlag(v);
    else if (k == "revision")
      h.revision = num.U16(v);
    else if (k == "subfieldlen")
      h.subfield_len = num.I32(v);
    else if (k == "msgnum")
      h.msg_num = num.I32(v);
    else if (k == "attribute")
      h.attribute = num.U32(v);
    else if (k == "txtoffset")
      h.txt_offset = num.I32(v);
    else if (k == "txtlen")
      h.txt_len = num.I32(v);
    else
      throw RecipeError("unknown raw-header key '" + k + "'");
  }
  return h;
}

// "jhr", "jdx" or "jdt".
std::optional<JamFile> FileNamed(const std::string& name) {
  if (name == "jhr") return JamFile::kJhr;
  if (name == "jdx") return JamFile::kJdx;
  if (name == "jdt") return JamFile::kJdt;
  return std::nullopt;
}

InfoField InfoFieldNamed(const std::string& name) {
  if (name == "datecreated") return InfoField::kDateCreated;
  if (name == "modcounter") return InfoField::kModCounter;
  if (name == "activemsgs") return InfoField::kActiveMsgs;
  if (name == "passwordcrc") return InfoField::kPasswordCRC;
  if (name == "basemsgnum") return InfoField::kBaseMsgNum;
  throw RecipeError("unknown header-info field '" + name + "'");
}

// The commands named COMMAND-FILE (zero-jhr, poke-jdt, ...): the command
// without its file, or false when `cmd` is not one of them.
bool SplitFileCommand(const std::string& cmd, std::string* op, JamFile* file) {
  const size_t dash = cmd.rfind('-');
  if (dash == std::string::npos) return false;
  const std::optional<JamFile> f = FileNamed(cmd.substr(dash + 1));
  if (!f) return false;
  *op = cmd.substr(0, dash);
  *file = *f;
  return true;
}

// The recipe as read so far: the base being built, damaged or edited, and
// the bases kept at the `damage` and `expect` lines.
struct Recipe {
  enum class Stage { kBuild, kDamage, kExpect };
  Stage stage = Stage::kBuild;
  std::optional<BaseBuilder> current;
  std::optional<BaseBuilder> sound;    // as it was at the `damage` line
  std::optional<BaseBuilder> damaged;  // as it was at the `expect` line

  BaseBuilder& Base() {
    if (!current) current.emplace(1);
    return *current;
  }
  // What jambuild writes without --expected.
  const BaseBuilder& Damaged() { return damaged ? *damaged : Base(); }
};

void RunStage(const std::string& cmd, const std::vector<Token>& args, Recipe& r) {
  if (cmd == "damage") {
    if (!args.empty()) throw RecipeError("damage takes no arguments");
    if (r.stage != Recipe::Stage::kBuild) throw RecipeError("damage may come only once, before expect");
    r.sound = r.Base();
    r.stage = Recipe::Stage::kDamage;
    return;
  }
  // expect
  if (args.size() != 1 || (args[0].value != "sound" && args[0].value != "damaged"))
    throw RecipeError("expect takes 'sound' or 'damaged'");
  if (r.stage == Recipe::Stage::kExpect) throw RecipeError("expect may come only once");
  const bool sound = args[0].value == "sound";
  if (sound && !r.sound) throw RecipeError("expect sound needs a damage line before it");
  r.damaged = r.Base();
  if (sound) r.current = *r.sound;
  r.stage = Recipe::Stage::kExpect;
}

void Run(const std::vector<Token>& words, Recipe& r) {
  if (words[0].key) throw RecipeError("a line starts with a command, not '" + *words[0].key + "='");
  const std::string& cmd = words[0].value;
  const std::vector<Token> args(words.begin() + 1, words.end());
  if (cmd != "message" && cmd != "raw-header")
    for (const Token& t : args)
      if (t.key) throw RecipeError("'" + *t.key + "=' is only for message and raw-header");
  auto want = [&](size_t n) {
    if (args.size() != n) throw RecipeError(cmd + " takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s"));
  };
  auto arg = [&](size_t i) -> const std::string& { return args[i].value; };

  if (cmd == "damage" || cmd == "expect") return RunStage(cmd, args, r);
  if (cmd == "base") {
    want(1);
    if (r.current) throw RecipeError("base must come before the first message");
    r.current.emplace(Numbers(nullptr).U32(arg(0)));
    return;
  }
  BaseBuilder& b = r.Base();
  const Numbers num(&b);
  std::string op;
  JamFile file{};
  if (cmd == "message") {
    b.Add(ParseMessage(args, num));
  } else if (cmd == "many") {
    want(1);
    b.AddMany(static_cast<int>(num.Get(arg(0), 0, 1000000)));
  } else if (cmd == "wipe-index") {
    want(1);
    b.WipeIndex(num.Pos(arg(0)));
  } else if (cmd == "break-signature") {
    want(1);
    b.BreakSignature(num.Pos(arg(0)));
  } else if (cmd == "move-text-to-end") {
    want(1);
    b.MoveTextToEnd(num.Pos(arg(0)));
  } else if (cmd == "swap-records") {
    want(2);
    b.SwapRecords(num.Pos(arg(0)), num.Pos(arg(1)));
  } else if (cmd == "shift-records") {
    want(2);
    b.ShiftRecords(num.Pos(arg(0)), num.Pos(arg(1)));
  } else if (cmd == "swap-headers") {
    want(2);
    b.SwapHeaders(num.Pos(arg(0)), num.Pos(arg(1)));
  } else if (cmd == "swap-texts") {
    want(2);
    b.SwapTexts(num.Pos(arg(0)), num.Pos(arg(1)));
  } else if (cmd == "remove-record") {
    want(1);
    b.RemoveRecord(num.Pos(arg(0)));
  } else if (cmd == "insert-record") {
    want(3);
    b.InsertRecord(num.Pos(arg(0)), num.U32(arg(1)), num.U32(arg(2)));
  } else if (cmd == "remove-jdx") {
    want(0);
    b.RemoveJdx();
  } else if (cmd == "break-info-signature") {
    want(0);
    b.BreakInfoSignature();
  } else if (cmd == "set-info") {
    want(2);
    b.SetInfo(InfoFieldNamed(arg(0)), num.U32(arg(1)));
  } else if (cmd == "raw-header") {
    if (args.empty() || args[0].key) throw RecipeError("raw-header takes AT first");
    b.PutRawHeader(num.Offset(arg(0)), ParseRawHeader({args.begin() + 1, args.end()}, num));
  } else if (cmd == "raw-bytes") {
    want(3);
    const std::optional<JamFile> f = FileNamed(arg(0));
    if (!f) throw RecipeError("raw-bytes takes jhr, jdx or jdt, not '" + arg(0) + "'");
    b.PutBytes(*f, num.Offset(arg(1)), std::vector<uint8_t>(arg(2).begin(), arg(2).end()));
  } else if (SplitFileCommand(cmd, &op, &file) &&
             (op == "truncate" || op == "zero" || op == "fill" || op == "poke" || op == "flip-bit" || op == "copy")) {
    if (op == "truncate") {
      want(1);
      const size_t size = num.Offset(arg(0));
      if (file == JamFile::kJhr)
        b.TruncateJhr(size);
      else if (file == JamFile::kJdx)
        b.TruncateJdx(size);
      else
        b.TruncateJdt(size);
    } else if (op == "zero") {
      want(2);
      b.Fill(file, num.Offset(arg(0)), num.Offset(arg(1)), 0);
    } else if (op == "fill") {
      want(3);
      b.Fill(file, num.Offset(arg(0)), num.Offset(arg(1)), num.Byte(arg(2)));
    } else if (op == "poke") {
      want(2);
      b.Poke(file, num.Offset(arg(0)), num.Byte(arg(1)));
    } else if (op == "flip-bit") {
      want(2);
      b.FlipBit(file, num.Offset(arg(0)), static_cast<int>(num.Get(arg(1), 0, 7)));
    } else {
      want(3);
      b.Copy(file, num.Offset(arg(0)), num.Offset(arg(1)), num.Offset(arg(2)));
    }
  } else if (cmd.compare(0, 4, "set-") == 0) {
    want(2);
    const int n = num.Pos(arg(0));
    const std::string& v = arg(1);
    const std::string field = cmd.substr(4);
    if (field == "usercrc")
      b.SetUserCRC(n, num.U32(v));
    else if (field == "hdroffset")
      b.SetHdrOffset(n, num.U32(v));
    else if (field == "revision")
      b.SetRevision(n, num.U16(v));
    else if (field == "subfieldlen")
      b.SetSubfieldLen(n, num.I32(v));
    else if (field == "msgnum")
      b.SetMsgNum(n, num.I32(v));
    else if (field == "attribute")
      b.SetAttribute(n, num.U32(v));
    else if (field == "txtoffset")
      b.SetTxtOffset(n, num.I32(v));
    else if (field == "txtlen")
      b.SetTxtLen(n, num.I32(v));
    else
      throw RecipeError("unknown command '" + cmd + "'");
  } else {
    throw RecipeError("unknown command '" + cmd + "'");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool expected = argc == 4 && std::string(argv[1]) == "--expected";
  if (argc != 3 && !expected) {
    std::cerr << "usage: jambuild [--expected] RECIPE OUTBASE\n";
    return 2;
  }
  const std::string recipe = argv[argc - 2];
  const std::string out_base = argv[argc - 1];
  std::ifstream in(recipe, std::ios::binary);
  if (!in) {
    std::cerr << "jambuild: cannot read " << recipe << "\n";
    return 1;
  }
  Recipe r;
  std::string line;
  for (int line_no = 1; std::getline(in, line); ++line_no) {
    try {
      const std::vector<Token> words = Tokenize(line);
      if (!words.empty()) Run(words, r);
    } catch (const std::exception& e) {
      std::cerr << recipe << ":" << line_no << ": " << e.what() << "\n";
      return 1;
    }
  }
  if (expected && r.stage != Recipe::Stage::kExpect) {
    std::cerr << recipe << ": no expect line says what a repair must leave\n";
    return 1;
  }
  try {
    (expected ? r.Base() : r.Damaged()).WriteFiles(out_base);
  } catch (const std::exception& e) {
    std::cerr << "jambuild: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
