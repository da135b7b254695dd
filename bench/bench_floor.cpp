// bench_floor BASE: the floor of the work a check must do on a base.
//
// Reads the .jhr and the .jdx whole, one read each, and makes two
// single-byte positioned reads of the .jdt per index record, moving forward
// through the file as the line-end tests of a sound base do. Nothing can
// check a base with less I/O than this.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadWhole(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  struct stat st;
  fstat(fd, &st);
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = read(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string base = argv[1];
  const std::vector<uint8_t> jhr = ReadWhole(base + ".jhr");
  const std::vector<uint8_t> jdx = ReadWhole(base + ".jdx");
  const int fd = open((base + ".jdt").c_str(), O_RDONLY);
  if (fd < 0) return 1;
  struct stat st;
  fstat(fd, &st);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t reads = 2 * (jdx.size() / 8);
  unsigned sum = jhr.empty() ? 0 : jhr.back();
  for (uint64_t k = 0; k < reads && size > 0; ++k) {
    uint8_t byte = 0;
    if (pread(fd, &byte, 1, static_cast<off_t>(k * size / reads)) == 1) sum += byte;
  }
  close(fd);
  std::printf("%u\n", sum & 1);
  return 0;
}
