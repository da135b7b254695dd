/*
 * Turns a base's failure into an Outcome and a reason on standard error. ErrorLine flushes the
 * console first, so the report comes out ahead of the error. Load and RuntimeErrorOutcome both
 * empty the shared latch, but only Load puts an earlier failure back.
 */
#include "driver/run_parts.h"

namespace basvet {

void ErrorLine(Console& out, OutputStream& err, const std::string& text) {
  out.Flush();
  const std::string line = text + "\r\n";
  err.Write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

Outcome CannotOpen(Console& out, OutputStream& err, const std::string& why) {
  out.Release();
  out.Line("Can't open JAM base files.");
  ErrorLine(out, err, why);
  return {kExitCannotLoad, kStatusNotExamined};
}

bool Load(const RunEnv& env, IoLatch& latch, const std::string& name, bool for_fix, uint32_t wait_s, Base* base,
          std::string* why, const std::function<void(BaseLoad&)>& while_reading) {
  // Code and place are copied first, because Take clears the pending failure.
  const int console_error = latch.pending();
  const std::string console_where = latch.where();
  latch.Take();
  bool loaded = false;
  {
    // The inner block destroys the load before the console failure goes back into the latch.
    BaseLoad load(env.fs, latch, name, for_fix, base, wait_s);
    if (while_reading && load.Going()) while_reading(load);
    loaded = load.Finish(why);
  }
  if (console_error != 0) latch.Fail(console_error, console_where);
  return loaded;
}

Outcome RuntimeErrorOutcome(Console& out, OutputStream& err, IoLatch& latch, int code, const std::string& where) {
  // The error arrives as arguments, so it need not stay pending once reported here.
  latch.Take();
  out.DropPartialLine();
  // The lines held back belong to the report of a base that needs looking
  // at; when standard output itself failed there is nothing more to say.
  if (!out.failed()) out.Release();
  ErrorLine(out, err, "Runtime error " + std::to_string(code) + " at " + where + ": " + ReasonText(code));
  return {code, kStatusNotExamined};
}

std::string Count(uint64_t n, const char* one, const char* many) {
  // Zero takes the plural: "0 pages".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string WrittenLine(const std::string& path, uint32_t pages, uint64_t bytes, uint64_t length, uint64_t before) {
  std::string line = "Wrote " + path + ": " + Count(pages, "page", "pages") + ", " + Count(bytes, "byte", "bytes");
  // An index going from 29 to 24 bytes adds ", cut to 24 bytes".
  if (length != before) line += ", cut to " + Count(length, "byte", "bytes");
  return line;
}

}  // namespace basvet
