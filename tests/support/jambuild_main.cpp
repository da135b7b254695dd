// jambuild RECIPE OUTBASE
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
//   wipe-index N              index record N becomes eight 0xFF bytes
//   break-signature N         the signature of header N becomes four zeros
//   set-usercrc N NUM         set-hdroffset N NUM     (index record N)
//   set-revision N NUM        set-subfieldlen N NUM   set-msgnum N NUM
//   set-attribute N NUM       set-txtoffset N NUM     set-txtlen N NUM
//   move-text-to-end N        an edited message: its text appended to the
//                             .jdt and its header pointed there
//   truncate-jhr SIZE         truncate-jdx SIZE       truncate-jdt SIZE
//
// NUM is decimal or 0x-hexadecimal and may be negative (a 32-bit field takes
// -1 as 0xFFFFFFFF). TEXT is a bare word or a double-quoted string with the
// escapes \r \n \t \\ \" and \xHH. Lines of a body end with \r, as in a JAM
// text: body="First line\rSecond line".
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
using basvet::testing::Message;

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

int64_t ParseNumber(const std::string& s, int64_t min, int64_t max) {
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++i;
  int base = 10;
  if (s.size() > i + 1 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == s.size()) throw RecipeError("not a number: '" + s + "'");
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    const int d = HexDigit(s[i]);
    if (d < 0 || d >= base) throw RecipeError("not a number: '" + s + "'");
    v = v * base + d;
    if (v > (int64_t{1} << 40)) throw RecipeError("number out of range: " + s);
  }
  if (negative) v = -v;
  if (v < min || v > max) throw RecipeError("number out of range: " + s);
  return v;
}

// A 32-bit field: anything from -2^31 to 2^32 - 1, taken modulo 2^32.
uint32_t ParseU32(const std::string& s) {
  return static_cast<uint32_t>(ParseNumber(s, INT32_MIN, UINT32_MAX));
}
int32_t ParseI32(const std::string& s) { return static_cast<int32_t>(ParseU32(s)); }
int ParsePos(const std::string& s) { return static_cast<int>(ParseNumber(s, 1, INT32_MAX)); }

bool ParseFlag(const std::string& s) {
  if (s == "1" || s == "yes" || s == "true") return true;
  if (s == "0" || s == "no" || s == "false") return false;
  throw RecipeError("not 0 or 1: '" + s + "'");
}

Message ParseMessage(const std::vector<Token>& args) {
  Message m;
  for (const Token& t : args) {
    if (!t.key) throw RecipeError("message takes KEY=VALUE pairs, not '" + t.value + "'");
    const std::string& k = *t.key;
    const std::string& v = t.value;
    if (k == "from") m.from = v;
    else if (k == "to") m.to = v;
    else if (k == "subject") m.subject = v;
    else if (k == "msgid") m.msgid = v;
    else if (k == "address") m.address = v;
    else if (k == "system") m.system = v;
    else if (k == "body") m.body = v;
    else if (k == "origin") m.origin = ParseFlag(v);
    else if (k == "deleted") m.deleted = ParseFlag(v);
    else if (k == "attribute") m.attribute = ParseU32(v);
    else if (k == "reply-to") m.reply_to = ParsePos(v);
    else if (k.size() > 2 && k.compare(0, 2, "sf") == 0)
      m.extra.push_back({static_cast<uint16_t>(ParseNumber(k.substr(2), 0, 0xFFFF)), v, 0});
    else throw RecipeError("unknown message key '" + k + "'");
  }
  return m;
}

void Run(const std::vector<Token>& words, std::optional<BaseBuilder>& b) {
  if (words[0].key) throw RecipeError("a line starts with a command, not '" + *words[0].key + "='");
  const std::string& cmd = words[0].value;
  const std::vector<Token> args(words.begin() + 1, words.end());
  if (cmd != "message")
    for (const Token& t : args)
      if (t.key) throw RecipeError("'" + *t.key + "=' is only for message");
  auto want = [&](size_t n) {
    if (args.size() != n)
      throw RecipeError(cmd + " takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s"));
  };

  if (cmd == "base") {
    want(1);
    if (b) throw RecipeError("base must come before the first message");
    b.emplace(ParseU32(args[0].value));
    return;
  }
  if (!b) b.emplace(1);
  if (cmd == "message") {
    b->Add(ParseMessage(args));
  } else if (cmd == "many") {
    want(1);
    b->AddMany(static_cast<int>(ParseNumber(args[0].value, 0, 1000000)));
  } else if (cmd == "wipe-index") {
    want(1);
    b->WipeIndex(ParsePos(args[0].value));
  } else if (cmd == "break-signature") {
    want(1);
    b->BreakSignature(ParsePos(args[0].value));
  } else if (cmd == "move-text-to-end") {
    want(1);
    b->MoveTextToEnd(ParsePos(args[0].value));
  } else if (cmd == "truncate-jhr" || cmd == "truncate-jdx" || cmd == "truncate-jdt") {
    want(1);
    const size_t size = static_cast<size_t>(ParseNumber(args[0].value, 0, UINT32_MAX));
    if (cmd == "truncate-jhr") b->TruncateJhr(size);
    else if (cmd == "truncate-jdx") b->TruncateJdx(size);
    else b->TruncateJdt(size);
  } else if (cmd.compare(0, 4, "set-") == 0) {
    want(2);
    const int n = ParsePos(args[0].value);
    const std::string& v = args[1].value;
    const std::string field = cmd.substr(4);
    if (field == "usercrc") b->SetUserCRC(n, ParseU32(v));
    else if (field == "hdroffset") b->SetHdrOffset(n, ParseU32(v));
    else if (field == "revision") b->SetRevision(n, static_cast<uint16_t>(ParseNumber(v, 0, 0xFFFF)));
    else if (field == "subfieldlen") b->SetSubfieldLen(n, ParseI32(v));
    else if (field == "msgnum") b->SetMsgNum(n, ParseI32(v));
    else if (field == "attribute") b->SetAttribute(n, ParseU32(v));
    else if (field == "txtoffset") b->SetTxtOffset(n, ParseI32(v));
    else if (field == "txtlen") b->SetTxtLen(n, ParseI32(v));
    else throw RecipeError("unknown command '" + cmd + "'");
  } else {
    throw RecipeError("unknown command '" + cmd + "'");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: jambuild RECIPE OUTBASE\n";
    return 2;
  }
  const std::string recipe = argv[1];
  std::ifstream in(recipe, std::ios::binary);
  if (!in) {
    std::cerr << "jambuild: cannot read " << recipe << "\n";
    return 1;
  }
  std::optional<BaseBuilder> builder;
  std::string line;
  for (int line_no = 1; std::getline(in, line); ++line_no) {
    try {
      const std::vector<Token> words = Tokenize(line);
      if (!words.empty()) Run(words, builder);
    } catch (const std::exception& e) {
      std::cerr << recipe << ":" << line_no << ": " << e.what() << "\n";
      return 1;
    }
  }
  if (!builder) builder.emplace(1);
  try {
    builder->WriteFiles(argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "jambuild: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
