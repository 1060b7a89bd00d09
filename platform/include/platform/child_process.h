// A child process, as the tests start the programs they check: with its
// output sent to files, or talked to through pipes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zirori::platform {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept
      : process_(other.process_), id_(other.id_), input_(other.input_), output_(other.output_), group_(other.group_) {
    other.process_ = other.input_ = other.output_ = other.group_ = -1;
    other.id_ = -1;
  }
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  // Waits for a child still running.
  ~ChildProcess() { Wait(); }

  // Starts `program` with `arguments`, its standard input from the null
  // device, its output and errors into these files (created or emptied).
  // False, and why in `error` when given, when it cannot be started; a
  // program that cannot be run ends with exit status 127.
  bool Start(const std::string& program, const std::vector<std::string>& arguments, const std::string& output_file,
             const std::string& error_file, std::string* error = nullptr);
  // Starts it with its standard input and output on pipes of this process
  // (Send, Receive) and its errors on this process's. It ends with this
  // process, however that ends.
  bool StartTalking(const std::string& program, const std::vector<std::string>& arguments, std::string* error);
  // Writes all of `text` to its standard input.
  bool Send(const std::string& text);
  // Appends what it writes next to its standard output to `text`, waiting
  // at most `timeout_ms` for it; false when nothing comes in time or its
  // output has ended.
  bool Receive(std::string* text, int timeout_ms);
  // Asks it to end (SIGTERM; on Windows it is ended, with exit status 1).
  void Terminate();
  // Closes its standard input, waits for its end and returns its exit
  // status; -1 when there is none (no child, or one that a signal ended).
  int Wait();
  // The system's number of the process, while it runs.
  long id() const { return id_; }

 private:
  std::intptr_t process_ = -1;  // the pid, or the process's HANDLE
  long id_ = -1;
  std::intptr_t input_ = -1;   // its standard input, talking
  std::intptr_t output_ = -1;  // its standard output, talking
  std::intptr_t group_ = -1;   // Windows: the job that ends it with us
};

}  // namespace zirori::platform
