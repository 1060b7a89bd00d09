/*
 * Runs the printer program as a child process with its standard input and output on pipes. Start
 * forks it and reads its lines until "ready", picking up the pty and tcp values on the way; Fault
 * writes one command line and reads until its answer. Both read through NextLine, which keeps
 * bytes beyond the current line in buffered_ for the next call. Stop, which the destructor also
 * calls, ends the child and closes the pipes.
 */
#include "printer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "module_loader.h"

namespace zirori::device_test {

constexpr int kStartTimeoutMs = 10000;

std::string PrinterProgram() { return host::TreePath("bin/zirori-printer"); }

PrinterProcess::~PrinterProcess() { Stop(); }

bool PrinterProcess::Start(const std::vector<std::string>& arguments, std::string* error) {
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  const std::string program = PrinterProgram();
  // These pointers lead into `program` and `arguments`, which must stay alive and unchanged until
  // the exec.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);  // nothing buffered is written twice
  pid_ = fork();
  if (pid_ == 0) {
    // The printer ends with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // dup2 clears close-on-exec on the copies, so they survive the exec while the pipes' original
    // descriptors close.
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    execv(program.c_str(), argv.data());
    // _exit, not exit: the child must not run the test process's exit handlers.
    _exit(127);
  }
  // The parent must drop the child's ends; while it held the write end open, the child's death
  // would never show as end of file in NextLine.
  close(to_child[0]);
  close(from_child[1]);
  input_ = to_child[1];
  output_ = from_child[0];
  if (pid_ < 0) {
    *error = "cannot start " + program;
    return false;
  }
  std::string line;
  while (NextLine(&line, kStartTimeoutMs)) {
    if (line.compare(0, 4, "pty ") == 0) pty = line.substr(4);
    if (line.compare(0, 4, "tcp ") == 0) tcp = line.substr(4);
    if (line == "ready") return true;
  }
  *error = program + " did not say \"ready\"";
  return false;
}

// timeout_ms bounds each wait for bytes, not the whole call. Returns false on timeout, end of file
// or error; an unfinished line then stays in buffered_.
bool PrinterProcess::NextLine(std::string* line, int timeout_ms) {
  for (;;) {
    const std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      *line = buffered_.substr(0, end);
      // One read may bring several lines: after "tcp X\nready\n" the first call returns "tcp X"
      // and the next returns "ready" without polling.
      buffered_.erase(0, end + 1);
      return true;
    }
    pollfd entry{output_, POLLIN, 0};
    const int ready = poll(&entry, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[512];
    const ssize_t got = read(output_, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

bool PrinterProcess::Fault(const std::string& name) {
  const std::string command = "fault " + name + "\n";
  if (write(input_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return false;
  std::string line;
  // Lines that are neither answer are read and dropped.
  while (NextLine(&line, kStartTimeoutMs)) {
    if (line.compare(0, 7, "faults ") == 0) return true;
    if (line.compare(0, 6, "error ") == 0) return false;
  }
  return false;
}

// Can be called again: the pid and both descriptors are reset to -1, so a second call does
// nothing.
void PrinterProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits for the child so that no zombie is left; a signal that interrupts the wait only
    // restarts it.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (input_ >= 0) close(input_);
  if (output_ >= 0) close(output_);
  input_ = output_ = -1;
}

}  // namespace zirori::device_test
