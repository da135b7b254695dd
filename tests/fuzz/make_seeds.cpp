// Writes the seed corpus of the two fuzz targets:
//   fuzz_make_seeds OUTDIR [BASE...]
// OUTDIR/raw/ gets raw inputs made from built bases, sound and damaged, and
// one for each BASE given (a path without extension, e.g. examples/sample);
// OUTDIR/built/ gets builder inputs for the same kinds of base.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "jam_builder.h"

namespace {

using basvet::testing::BaseBuilder;
using basvet::testing::BaseFiles;
using basvet::testing::Bytes;
using basvet::testing::Switches;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BaseFiles FilesOf(const BaseBuilder& b) { return BaseFiles{b.files().jhr, b.files().jdx, b.files().jdt}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds OUTDIR [BASE...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const Switches fix{true, false, false}, fix_undelete{true, true, false}, check{false, false, true};

  {
    BaseBuilder b;
    b.AddMany(4);
    WriteFile(dir + "/raw/sound4_fix", JoinRawInput(FilesOf(b), fix));
    WriteFile(dir + "/raw/sound4_check", JoinRawInput(FilesOf(b), check));
  }
  {
    BaseBuilder b;
    b.AddMany(6);
    b.WipeIndex(2);
    b.BreakSignature(3);
    b.SetMsgNum(4, 99);
    b.SetTxtLen(5, 7);
    WriteFile(dir + "/raw/damaged6_fix", JoinRawInput(FilesOf(b), fix));
  }
  {
    BaseBuilder b(1000);
    b.AddMany(3);
    basvet::testing::Message deleted;
    deleted.deleted = true;
    b.Add(deleted);
    b.WipeIndex(4);
    b.MoveTextToEnd(1);
    WriteFile(dir + "/raw/from1000_fix_undelete", JoinRawInput(FilesOf(b), fix_undelete));
  }
  for (int i = 2; i < argc; ++i) {
    const std::string base = argv[i];
    const BaseFiles files{ReadFile(base + ".jhr"), ReadFile(base + ".jdx"), ReadFile(base + ".jdt")};
    const std::string name = base.substr(base.find_last_of('/') + 1);
    WriteFile(dir + "/raw/" + name + "_fix", JoinRawInput(files, fix));
  }

  // Builder inputs: switches, shape (count in the low four bits, 0x40 varied
  // messages, 0x10 base number), then message content or damage operations.
  const std::vector<std::vector<uint8_t>> built = {
      {0x01, 0x45},                                                  // 5 varied messages, /F
      {0x03, 0x46, 0x00, 0x02, 0x03, 0x03, 0x03, 0x00, 0x02},        // wipe 2, broken signature 3, /F /U
      {0x01, 0x74, 0x0A, 0x01, 0x06, 0x03, 0x05},                    // from 1000, edited message 1
      {0x05, 0x03, 0x21, 0x00, 0x80, 0x00, 0x01, 0x00, 0x13, 0x02},  // own content, deleted, /F /D
      {0x01, 0x48, 0x11, 0x02, 0x00, 0x05, 0x00, 0x00, 0x03, 0x00},  // a header copied over another
  };
  for (size_t i = 0; i < built.size(); ++i) WriteFile(dir + "/built/seed" + std::to_string(i + 1), built[i]);
  return 0;
}
