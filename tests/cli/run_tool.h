// Runs programs for the command-line and scenario tests, and gives them a
// scratch directory and whole-file reads and writes.
//
//   RunResult r = RunProgram(BASVET_EXE, {base, "/F"});
//   EXPECT_EQ(r.status, 0);  r.out and r.err hold the bytes, CR LF and all.
//
// RunOptions can set the working directory, run the child as another user
// (the parent must be root for that), send standard output to a file such as
// /dev/full instead of capturing it, and feed standard input. A Background
// process keeps running while the test goes on (lock holders and the like);
// it is ended when its standard input is closed or when it goes out of scope.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace basvet::testing {

struct RunAs {
  uid_t uid;
  gid_t gid;
};

// The user "nobody" on Debian: owns nothing, belongs to no group.
inline constexpr RunAs kNobody{65534, 65534};

// Set fields directly or chain: RunOptions().As(kNobody).Cwd(dir).
// (Designated initializers that leave fields out trip g++'s
// -Wmissing-field-initializers.)
struct RunOptions {
  std::string cwd;          // empty: the test's own
  std::optional<RunAs> as;  // run under this uid/gid, no extra groups
  std::string stdout_path;  // non-empty: standard output goes there
  std::string input;        // standard input (closed after it)
  // The largest file the child may write (RLIMIT_FSIZE, with SIGXFSZ
  // ignored): a write past it fails with EFBIG. With stdout_path it makes
  // standard output fail after so many bytes.
  std::optional<uint64_t> file_size_limit;
  // With file_size_limit: the write past it kills the child (SIGXFSZ, no
  // core file) instead of failing, as a kill at that moment would.
  bool size_limit_kills = false;

  RunOptions& Cwd(std::string dir) {
    cwd = std::move(dir);
    return *this;
  }
  RunOptions& As(RunAs who) {
    as = who;
    return *this;
  }
  RunOptions& StdoutTo(std::string path) {
    stdout_path = std::move(path);
    return *this;
  }
  RunOptions& Input(std::string bytes) {
    input = std::move(bytes);
    return *this;
  }
  RunOptions& FileSizeLimit(uint64_t bytes) {
    file_size_limit = bytes;
    return *this;
  }
  RunOptions& KilledPastFileSize(uint64_t bytes) {
    file_size_limit = bytes;
    size_limit_kills = true;
    return *this;
  }
};

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  bool signaled = false;
  std::string out;  // standard output (empty when it went to stdout_path)
  std::string err;  // standard error
};

namespace run_detail {

[[noreturn]] inline void ChildFail(int err_fd, const char* what) {
  const int e = errno;
  std::string msg = std::string("run_tool: ") + what + ": " + std::strerror(e) + "\n";
  [[maybe_unused]] ssize_t n = ::write(err_fd, msg.data(), msg.size());
  ::_exit(127);
}

// In the child, after fork: wires the descriptors, changes directory and
// user, and executes. Only async-signal-safe calls up to execv.
[[noreturn]] inline void ExecChild(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opt,
                                   int in_fd, int out_fd, int err_fd) {
  ::signal(SIGPIPE, SIG_DFL);  // the test process ignores it; the child must not inherit that
  if (::dup2(in_fd, 0) < 0) ChildFail(err_fd, "dup2 stdin");
  if (::dup2(out_fd, 1) < 0) ChildFail(err_fd, "dup2 stdout");
  if (::dup2(err_fd, 2) < 0) ChildFail(2, "dup2 stderr");
  if (!opt.cwd.empty() && ::chdir(opt.cwd.c_str()) != 0) ChildFail(2, "chdir");
  if (opt.as) {
    if (::setgroups(0, nullptr) != 0) ChildFail(2, "setgroups");
    if (::setresgid(opt.as->gid, opt.as->gid, opt.as->gid) != 0) ChildFail(2, "setresgid");
    if (::setresuid(opt.as->uid, opt.as->uid, opt.as->uid) != 0) ChildFail(2, "setresuid");
  }
  if (opt.file_size_limit) {
    ::signal(SIGXFSZ, opt.size_limit_kills ? SIG_DFL : SIG_IGN);  // kept across execv
    const rlimit limit{*opt.file_size_limit, *opt.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFail(2, "setrlimit");
    const rlimit no_core{0, 0};
    if (opt.size_limit_kills && ::setrlimit(RLIMIT_CORE, &no_core) != 0) ChildFail(2, "setrlimit");
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(exe.c_str(), argv.data());
  ChildFail(2, "execv");
}

inline void Pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
}

inline void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

inline int StatusOf(int wstatus, bool* signaled) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  *signaled = WIFSIGNALED(wstatus);
  return *signaled ? 128 + WTERMSIG(wstatus) : -1;
}

inline int WaitFor(pid_t pid, bool* signaled) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  return StatusOf(wstatus, signaled);
}

}  // namespace run_detail

// Runs `exe` with `args` (byte strings, passed as they are) to its end.
inline RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opt = {}) {
  using namespace run_detail;
  int in[2], out[2], err[2];
  Pipe(in);
  Pipe(out);
  Pipe(err);
  int out_target = out[1];
  if (!opt.stdout_path.empty()) {
    out_target = ::open(opt.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_target < 0) throw std::system_error(errno, std::generic_category(), "open " + opt.stdout_path);
  }
  // Feeding the input must not kill the test when the child exits early.
  ::signal(SIGPIPE, SIG_IGN);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) ExecChild(exe, args, opt, in[0], out_target, err[1]);

  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (out_target != out[1]) ::close(out_target);

  // Feed standard input and drain both outputs together, so that a child
  // filling one pipe never blocks on it while we wait on the other.
  RunResult result;
  const std::string& input = opt.input;
  size_t fed = 0;
  int in_fd = in[1];
  if (input.empty()) CloseFd(in_fd);
  int out_fd = out[0];
  int err_fd = err[0];
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = ::write(in_fd, input.data() + fed, input.size() - fed);
        if (w > 0) fed += static_cast<size_t>(w);
        if (w < 0 || fed == input.size()) CloseFd(in_fd);
        continue;
      }
      char buf[65536];
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        CloseFd(fds[i].fd == out_fd ? out_fd : err_fd);
      }
    }
  }
  result.status = WaitFor(pid, &result.signaled);
  return result;
}

// A program that runs beside the test: started with a pipe on its standard
// input and one on its standard output. Closing the input (Finish, or the
// destructor) is its sign to end.
class Background {
 public:
  Background(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opt = {}) {
    using namespace run_detail;
    int in[2], out[2];
    Pipe(in);
    Pipe(out);
    pid_ = ::fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) ExecChild(exe, args, opt, in[0], out[1], 2);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    if (pid_ > 0) {
      run_detail::CloseFd(in_);
      run_detail::CloseFd(out_);
      bool signaled = false;
      try {
        run_detail::WaitFor(pid_, &signaled);
      } catch (...) {
      }
    }
  }

  // Reads standard output up to and including the next "\n" (without it);
  // an empty result means the program closed its output first.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  // Closes standard input and waits; the exit status as RunResult::status.
  int Finish() {
    run_detail::CloseFd(in_);
    bool signaled = false;
    const int status = run_detail::WaitFor(pid_, &signaled);
    pid_ = -1;
    run_detail::CloseFd(out_);
    return status;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// A fresh directory under /tmp (mode 0700 as mkdtemp makes it), removed
// with everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string templ = "/tmp/basvet-test-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = templ;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A test may have taken permissions away; give them back so that
    // everything can be removed also when the tests do not run as root.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file as bytes; std::runtime_error when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadFile(const std::string& path, std::nothrow_t) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : std::string();
}

// Creates or replaces the file with exactly `bytes`.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The names in a directory, sorted (without "." and "..").
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// True when the tool runs through a launcher (BASVET_LAUNCHER, such as wine
// for the Windows build): tests that need the tool to be a process of this
// system (another user, /dev/full) skip themselves then.
inline bool UnderLauncher() {
  const char* launcher = std::getenv("BASVET_LAUNCHER");
  return launcher != nullptr && *launcher != '\0';
}

#ifdef BASVET_EXE
// Runs the built tool, or the program that BASVET_EXE_OVERRIDE names (the
// Windows build), started by BASVET_LAUNCHER (a full path) when that is set.
inline RunResult RunBasvet(const std::vector<std::string>& args, const RunOptions& opt = {}) {
  const char* other = std::getenv("BASVET_EXE_OVERRIDE");
  if (other == nullptr || *other == '\0') return RunProgram(BASVET_EXE, args, opt);
  if (!UnderLauncher()) return RunProgram(other, args, opt);
  std::vector<std::string> launched{other};
  launched.insert(launched.end(), args.begin(), args.end());
  return RunProgram(std::getenv("BASVET_LAUNCHER"), launched, opt);
}
#endif

}  // namespace basvet::testing
