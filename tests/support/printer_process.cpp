/*
 * Runs the printer program as a child and talks to it in lines of text. Start reads what it
 * announces until "ready"; Fault sends a command and reads until its answer. Both go through
 * NextLine, which keeps the bytes after a line's end in buffered_ for the next call.
 */
#include "printer_process.h"

#include "module_loader.h"
#include "platform/paths.h"

namespace zirori::device_test {

constexpr int kStartTimeoutMs = 10000;

std::string PrinterProgram() { return host::TreePath("bin/zirori-printer") + platform::kExecutableSuffix; }

PrinterProcess::~PrinterProcess() { Stop(); }

bool PrinterProcess::Start(const std::vector<std::string>& arguments, std::string* error) {
  const std::string program = PrinterProgram();
  if (!child_.StartTalking(program, arguments, error)) return false;
  std::string line;
  // The timeout applies to each wait for bytes, not to the whole start, so a child that keeps
  // printing can take longer.
  while (NextLine(&line, kStartTimeoutMs)) {
    if (line.compare(0, 4, "pty ") == 0) pty = line.substr(4);
    if (line.compare(0, 4, "tcp ") == 0) tcp = line.substr(4);
    if (line == "ready") return true;
  }
  *error = program + " did not say \"ready\"";
  return false;
}

bool PrinterProcess::NextLine(std::string* line, int timeout_ms) {
  for (;;) {
    const std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      *line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return true;
    }
    if (!child_.Receive(&buffered_, timeout_ms)) return false;
  }
}

bool PrinterProcess::Fault(const std::string& name) {
  if (!child_.Send("fault " + name + "\n")) return false;
  std::string line;
  // Lines before the answer are read and dropped, so a caller cannot get them from NextLine
  // afterwards.
  while (NextLine(&line, kStartTimeoutMs)) {
    if (line.compare(0, 7, "faults ") == 0) return true;
    if (line.compare(0, 6, "error ") == 0) return false;
  }
  return false;
}

void PrinterProcess::Stop() {
  child_.Terminate();
  child_.Wait();
}

}  // namespace zirori::device_test
