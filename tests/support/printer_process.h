// zirori-printer run as a child process with pipes on its standard input
// and output: the paths it serves, and its faults switched between exchanges.
#pragma once

#include <string>
#include <vector>

#include "platform/child_process.h"

namespace zirori::device_test {

class PrinterProcess {
 public:
  PrinterProcess() = default;
  PrinterProcess(const PrinterProcess&) = delete;
  PrinterProcess& operator=(const PrinterProcess&) = delete;
  ~PrinterProcess();

  // Starts the program and waits (bounded) until it says "ready".
  bool Start(const std::vector<std::string>& arguments, std::string* error);
  // Sends "fault NAME" and waits for its answer; false when refused.
  bool Fault(const std::string& name);
  // The next line it prints, within `timeout_ms`; false when none comes.
  bool NextLine(std::string* line, int timeout_ms);
  // Stops it (SIGTERM) and reaps it.
  void Stop();

  std::string pty;       // the slave path it serves
  std::string tcp;       // "127.0.0.1:PORT"
  long pid() const { return child_.id(); }

 private:
  platform::ChildProcess child_;
  std::string buffered_;
};

// The program's path in this tree.
std::string PrinterProgram();

}  // namespace zirori::device_test
