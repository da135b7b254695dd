// Builds JAM message bases in memory, sound or damaged on purpose.
//
// Every test, the fuzzer, the benchmark and the sample base in examples/ get
// their bases from here. The builder is written from the JAM format alone and
// shares no code with the tool (it has its own offsets and its own bitwise
// CRC), so that a fault in the tool's readers cannot hide behind the same
// fault in the bases it is tested on.
//
// A built base is what a careful JAM writer leaves behind:
//   .jhr  the 1024-byte header-info block, then one header per message in
//         message order: the 76-byte fixed part and its subfields;
//   .jdx  one 8-byte record per message: UserCRC of the lower-cased receiver
//         name, then the header's offset;
//   .jdt  the texts back to back in message order, from offset 0.
// Message n (1-based position) carries MsgNum n + base_msg_num - 1.
//
// The header fields the tool does not interpret (dates, MSGID/REPLY CRCs,
// reply links, Attribute2, Cost, the reserved word) hold plausible non-zero
// values that differ from message to message, so that a test can prove they
// are carried through unchanged.
//
// The same calls always give the same bytes: nothing depends on a clock or
// on unseeded randomness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace basvet::testing {

// Subfield kinds (LoID) of the JAM format that the builder writes.
inline constexpr uint16_t kSfOriginAddress = 0;
inline constexpr uint16_t kSfDestAddress = 1;
inline constexpr uint16_t kSfSender = 2;
inline constexpr uint16_t kSfReceiver = 3;
inline constexpr uint16_t kSfMsgId = 4;
inline constexpr uint16_t kSfReply = 5;
inline constexpr uint16_t kSfSubject = 6;
inline constexpr uint16_t kSfPid = 7;
inline constexpr uint16_t kSfKludge = 2000;

// Attribute bits a JAM writer sets on an echomail message it wrote locally.
inline constexpr uint32_t kAttrLocal = 0x00000001u;
inline constexpr uint32_t kAttrEcho = 0x01000000u;
inline constexpr uint32_t kAttrDeletedBit = 0x80000000u;

struct Subfield {
  uint16_t lo_id = 0;
  std::string data{};
  uint16_t hi_id = 0;
};

struct Message {
  // Each empty string leaves its subfield out; an empty `to` gives a header
  // without a receiver and the index record UserCRC 0xFFFFFFFF.
  std::string from = "Sysop";
  std::string to = "All";
  std::string subject = "Test message";
  std::string msgid{};                       // MSGID subfield, e.g. "2:5020/1 0001a2b3"
  std::string address = "2:5020/1";          // origin address subfield and origin line
  std::string system = "Harbour Light BBS";  // the name in the origin line
  // Text lines, each ending with CR. With `origin` the builder makes sure the
  // body ends with CR and appends the tear line "--- " and the origin line
  // " * Origin: <system> (<address>)"; without it the text is exactly `body`
  // (which may then be empty or lack its final CR).
  std::string body = "Body line one\rBody line two\r";
  bool origin = true;
  // Sets Attribute bit 31 only. A JAM writer that deletes a message also
  // wipes its index record; do that with WipeIndex.
  bool deleted = false;
  uint32_t attribute = kAttrEcho | kAttrLocal;  // bit 31 comes from `deleted`
  // Position of an earlier message this one answers (0 = none): sets ReplyTo,
  // links the thread through Reply1st/ReplyNext, and adds a REPLY subfield
  // when the earlier message has a MSGID.
  int reply_to = 0;
  std::vector<Subfield> extra{};  // written after the standard subfields
};

struct JamFiles {
  std::vector<uint8_t> jhr, jdx, jdt;
};

// One of the three files, for the byte-level operations.
enum class JamFile { kJhr, kJdx, kJdt };

// The fields of the header-info block at the start of the .jhr, by their
// byte offset in the block.
enum class InfoField : uint32_t {
  kDateCreated = 4,
  kModCounter = 8,
  kActiveMsgs = 12,
  kPasswordCRC = 16,
  kBaseMsgNum = 20,
};

// The fixed part of a header as a test wants it, sound or not. The fields a
// check interprets are named; every other byte of the 76 holds a filler
// (byte k of the fixed part holds 0x80 + k) that no check looks at and that
// is easy to spot in a dump.
struct RawHeader {
  bool signature = true;  // "JAM" and a zero byte, or four zero bytes
  uint16_t revision = 1;
  int32_t subfield_len = 0;
  int32_t msg_num = 0;
  uint32_t attribute = 0;
  int32_t txt_offset = 0;
  int32_t txt_len = 0;
};

// The bytes of one record or header part, laid out field by field.
std::vector<uint8_t> EncodeRawHeader(const RawHeader& h);  // 76 bytes
// A subfield head (LoID, HiID, DatLen) with any DatLen, without data.
std::vector<uint8_t> EncodeSubfieldHead(uint16_t lo_id, int32_t dat_len, uint16_t hi_id = 0);
// A whole subfield: the head with DatLen = data.size(), then the data.
std::vector<uint8_t> EncodeSubfield(uint16_t lo_id, std::string_view data, uint16_t hi_id = 0);
// An index record: UserCRC, then HdrOffset.
std::vector<uint8_t> EncodeRecord(uint32_t user_crc, uint32_t hdr_offset);

// UserCRC of a receiver name: CRC-32 (reflected, polynomial 0xEDB88320,
// initial value 0xFFFFFFFF, no final inversion) over the name with A..Z
// lower-cased; no other byte is changed. The empty name gives 0xFFFFFFFF.
uint32_t ReceiverCRC(std::string_view name);

// Damage operations change the bytes in place and nothing else. They throw
// std::out_of_range for a position that was never added or whose bytes a
// truncation has cut away.
class BaseBuilder {
 public:
  explicit BaseBuilder(uint32_t base_msg_num = 1);

  // Appends a message; returns its position n (1-based).
  int Add(const Message& m = {});
  // Appends `count` varied messages (names, subjects, body lengths, MSGIDs,
  // kludges, replies); message n's content depends only on n. Returns the
  // last position.
  int AddMany(int count);

  const JamFiles& files() const { return files_; }
  JamFiles& files() { return files_; }
  int count() const { return static_cast<int>(places_.size()); }
  uint32_t base_msg_num() const { return base_msg_num_; }
  int32_t MsgNum(int n) const;  // the number message n carries as built

  // Where message n lies, as built. HeaderEnd is the first byte after its
  // subfields, where the next header starts. After MoveTextToEnd the text
  // place is the new one.
  uint32_t HeaderOffset(int n) const;
  uint32_t HeaderEnd(int n) const;
  uint32_t TextOffset(int n) const;
  uint32_t TextLen(int n) const;
  // SubfieldLen of header n as built, and the size of its last subfield,
  // head included (0 when it has none).
  uint32_t SubfieldLen(int n) const;
  uint32_t LastSubfieldSize(int n) const;

  // Index record n.
  void WipeIndex(int n);  // all eight bytes 0xFF
  void SetUserCRC(int n, uint32_t v);
  void SetHdrOffset(int n, uint32_t v);

  // Header fields of message n (at its built offset).
  void BreakSignature(int n);  // the four signature bytes become 0
  void SetRevision(int n, uint16_t v);
  void SetSubfieldLen(int n, int32_t v);
  void SetMsgNum(int n, int32_t v);
  void SetAttribute(int n, uint32_t v);
  void SetTxtOffset(int n, int32_t v);
  void SetTxtLen(int n, int32_t v);

  // An edited message: its text is appended to the .jdt and its header
  // points there; the old bytes stay where they were.
  void MoveTextToEnd(int n);

  // Cut a file to `size` bytes (std::invalid_argument if it is shorter).
  void TruncateJhr(size_t size);
  void TruncateJdx(size_t size);
  void TruncateJdt(size_t size);

  // Index records moved about. SwapRecords exchanges records n and m.
  // ShiftRecords gives each record from..to-1 the contents of the record
  // after it and wipes record `to`: record `from` is lost and the records
  // behind it move up one place, as a packer that dropped one record
  // without renumbering would leave them.
  void SwapRecords(int n, int m);
  void ShiftRecords(int from, int to);
  // The index one record shorter or longer: RemoveRecord takes record n
  // out and the records behind it move up one place (the .jdx is 8 bytes
  // shorter); InsertRecord puts a record before record n (n may be one past
  // the last) and the records from n on move down one place. The builder's
  // places keep the message positions as built, so record k then no longer
  // belongs to message k.
  void RemoveRecord(int n);
  void InsertRecord(int n, uint32_t user_crc, uint32_t hdr_offset);

  // Exchanges the header blocks (fixed part and subfields) of messages n
  // and m = n +/- 1, stored next to each other, in the .jhr and points both
  // index records at the new places: a sound base whose headers are stored
  // out of message order. HeaderOffset and HeaderEnd give the new places.
  void SwapHeaders(int n, int m);
  // Exchanges the texts of messages n and m = n +/- 1, stored next to each
  // other, in the .jdt and points both headers at the new places: a sound
  // base whose texts are stored out of message order. TextOffset gives the
  // new places.
  void SwapTexts(int n, int m);

  // The header-info block. Later calls of Add keep ModCounter and
  // ActiveMsgs up to date again, so damage them after the last message.
  void SetInfo(InfoField field, uint32_t v);
  void BreakInfoSignature();  // the four signature bytes become 0

  // A base without an index file: WriteFiles writes no .jdx and removes
  // one that is there. No message can be added afterwards.
  void RemoveJdx();
  bool jdx_removed() const { return jdx_removed_; }

  // Byte-level operations on any file. The bytes read, by FlipBit and from
  // the source of Copy, must lie inside the file (std::out_of_range
  // otherwise); the bytes written may reach past its end, which grows the
  // file with zero bytes first. The source and destination of Copy may
  // overlap.
  void Fill(JamFile f, size_t from, size_t len, uint8_t byte);
  void Poke(JamFile f, size_t at, uint8_t byte);
  void FlipBit(JamFile f, size_t at, int bit);  // bit 0..7
  void Copy(JamFile f, size_t from, size_t to, size_t len);
  void PutBytes(JamFile f, size_t at, const std::vector<uint8_t>& bytes);
  void PutRawHeader(size_t at, const RawHeader& h) { PutBytes(JamFile::kJhr, at, EncodeRawHeader(h)); }

  // Writes base_path + ".jhr", ".jdx" and ".jdt"; std::runtime_error on failure.
  void WriteFiles(const std::string& base_path) const;

 private:
  struct Place {
    uint32_t hdr_off, hdr_end, txt_off, txt_len;
    uint32_t last_sf;  // size of the last subfield, head included
    std::string msgid;
  };
  const Place& At(int n) const;
  uint8_t* Header(int n);  // the 76 fixed bytes of message n, in the .jhr
  uint8_t* Record(int n);  // the 8 bytes of index record n, in the .jdx
  void LinkReply(int parent, int32_t child_num);
  std::vector<uint8_t>& File(JamFile f);

  uint32_t base_msg_num_;
  uint32_t active_ = 0;
  bool jdx_removed_ = false;
  JamFiles files_;
  std::vector<Place> places_;
};

}  // namespace basvet::testing
