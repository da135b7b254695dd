// lock_helper FILE: holds the lock every JAM writer takes before it writes
// (byte 0 of the .jhr file, length 1, exclusive) as a tosser in the middle
// of its work would. Prints "locked" once the lock is held and keeps it until
// its standard input is closed. Exit status 1 when the file cannot be opened
// or locked.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lock_helper FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR);
  if (fd < 0) {
    std::fprintf(stderr, "lock_helper: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(fd, F_SETLK, &fl) != 0) {
    std::fprintf(stderr, "lock_helper: lock %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  ::close(fd);
  return 0;
}
