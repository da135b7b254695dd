// A base on disk in a scratch directory, for tests that run the built tool.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/report_text.h"
#include "cli/run_tool.h"
#include "jam_builder.h"

namespace basvet::testing {

inline const char* const kExts[] = {".jhr", ".jdx", ".jdt"};

// Runs as "nobody" when the tests run as root (permission bits do not apply
// to root), else as the user the tests run as.
inline RunOptions Unprivileged() {
  RunOptions opt;
  if (::geteuid() == 0) opt.As(kNobody);
  return opt;
}

// Gives a file or directory to the user of Unprivileged() (a no-op when not
// root) and sets its mode.
inline void GiveToRunner(const std::string& path, mode_t mode) {
  if (::geteuid() == 0 && ::chown(path.c_str(), kNobody.uid, kNobody.gid) != 0)
    throw std::runtime_error("chown " + path);
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path);
}

class CliTest : public ::testing::Test {
 protected:
  CliTest() : base_(dir_ / "base") {}

  // Writes a sound base of `count` messages as dir/base.*.
  void WriteBase(int count = 3) {
    BaseBuilder b;
    for (int i = 0; i < count; ++i) b.Add();
    WriteBase(b.files());
  }
  void WriteBase(const JamFiles& files) {
    files_ = files;
    WriteFile(base_ + ".jhr", files.jhr);
    WriteFile(base_ + ".jdx", files.jdx);
    WriteFile(base_ + ".jdt", files.jdt);
  }

  // The tool on this base, with the switches after the base name.
  RunResult Check(const std::vector<std::string>& switches, const RunOptions& opt = {}) {
    std::vector<std::string> args{base_};
    args.insert(args.end(), switches.begin(), switches.end());
    return RunBasvet(args, opt);
  }

  // Standard output after the banner (a failure when there is no banner).
  static std::string Body(const RunResult& r) {
    std::string rest;
    EXPECT_TRUE(AfterBanner(r.out, &rest)) << "no banner line in: " << r.out;
    return rest;
  }

  static std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

  // The three base files hold what WriteBase wrote, and no backup or
  // temporary file was left in the directory.
  void ExpectUntouched() const {
    EXPECT_EQ(ReadFile(base_ + ".jhr", std::nothrow), Bytes(files_.jhr)) << ".jhr changed";
    EXPECT_EQ(ReadFile(base_ + ".jdx", std::nothrow), Bytes(files_.jdx)) << ".jdx changed";
    EXPECT_EQ(ReadFile(base_ + ".jdt", std::nothrow), Bytes(files_.jdt)) << ".jdt changed";
    EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"base.jdt", "base.jdx", "base.jhr"}));
  }

  TempDir dir_;
  std::string base_;
  JamFiles files_;
};

}  // namespace basvet::testing
