// The pending I/O error and the step that turns it into the end of a run.
//
// A failing file or console operation does not stop the run where it
// happens: it stores its code here (the latest failure wins) and returns.
// File operations go on regardless; console writes do nothing while a code
// is pending. At the places where the run may end, Check() ends it at once
// by throwing RunEnd, which the run driver turns into the run-time error
// report: "Runtime error <code> at <where>" on standard error, and the code
// as the exit status.
#pragma once

#include <string>
#include <utility>

namespace basvet {

inline constexpr int kShortRead = 100;
inline constexpr int kShortWrite = 101;
inline constexpr int kOutOfMemory = 203;

// Thrown to end the run at once with the run-time error report.
struct RunEnd {
  int code;
  std::string where;
};

class IoLatch {
 public:
  // Records a failure; `where` names the operation for the report.
  void Fail(int code, std::string where) {
    code_ = code;
    where_ = std::move(where);
  }
  int pending() const { return code_; }
  const std::string& where() const { return where_; }
  // Returns the pending code and clears it.
  int Take() {
    const int code = code_;
    code_ = 0;
    where_.clear();
    return code;
  }
  // Ends the run when a code is pending.
  void Check() const;

 private:
  int code_ = 0;
  std::string where_;
};

}  // namespace basvet
