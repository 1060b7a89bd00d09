/*
 * Runs a program by fork and execv, with its standard streams on files or on two pipes. Start and
 * StartTalking both go through Spawn and record the pid; Send and Receive use the pipe ends kept
 * here, -1 where there is none. Wait closes those ends, reaps the child and resets the object, and
 * the destructor calls it too.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/child_process.h"
#include "platform/files.h"

namespace zirori::platform {

namespace {

void CloseEnd(std::intptr_t* fd) {
  if (*fd >= 0) close(static_cast<int>(*fd));
  *fd = -1;
}

// Starts `program` with `in`, `out` and `err` (-1: this process's own) as
// its standard input, output and error; -1 when no process can be made. A
// program that cannot be run exits with 127.
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments, int in, int out, int err,
            bool end_with_parent) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  // The parent leaves here, with the pid or with -1 when fork failed; only the child runs what
  // follows.
  if (pid != 0) return pid;
  // Set in the child because fork does not pass this setting on.
  if (end_with_parent) prctl(PR_SET_PDEATHSIG, SIGTERM);
  // dup2 leaves the copies open across exec; the originals close there.
  if ((in >= 0 && dup2(in, STDIN_FILENO) < 0) || (out >= 0 && dup2(out, STDOUT_FILENO) < 0) ||
      (err >= 0 && dup2(err, STDERR_FILENO) < 0)) {
    // _exit skips the exit handlers and stream buffers copied from the parent.
    _exit(127);
  }
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& output_file, const std::string& error_file, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  SystemFile in, out, err;
  in.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  out.Reset(open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  err.Reset(open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!in.IsOpen() || !out.IsOpen() || !err.IsOpen()) {
    *error = SystemError("cannot open the output files", output_file + " and " + error_file);
    return false;
  }
  const pid_t pid = Spawn(program, arguments, static_cast<int>(in.handle()), static_cast<int>(out.handle()),
                          static_cast<int>(err.handle()), false);
  if (pid < 0) {
    *error = SystemError("cannot start", program);
    return false;
  }
  process_ = id_ = pid;
  return true;
}

bool ChildProcess::StartTalking(const std::string& program, const std::vector<std::string>& arguments,
                                std::string* error) {
  int to_child[2], from_child[2];
  // Close-on-exec keeps the child from holding the write end of its own input, which would hide
  // the end of input from it.
  if (pipe2(to_child, O_CLOEXEC) != 0) {
    *error = SystemError("cannot make a pipe for", program);
    return false;
  }
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    *error = SystemError("cannot make a pipe for", program);
    close(to_child[0]);
    close(to_child[1]);
    return false;
  }
  const pid_t pid = Spawn(program, arguments, to_child[0], from_child[1], -1, true);
  // The closes below may change errno, which SystemError reads.
  const int saved = errno;
  close(to_child[0]);
  // With this copy open, Receive would never see the end of the child's output.
  close(from_child[1]);
  input_ = to_child[1];
  output_ = from_child[0];
  if (pid < 0) {
    errno = saved;
    *error = SystemError("cannot start", program);
    return false;
  }
  process_ = id_ = pid;
  return true;
}

bool ChildProcess::Send(const std::string& text) { return input_ >= 0 && WriteAll(input_, text); }

bool ChildProcess::Receive(std::string* text, int timeout_ms) {
  for (;;) {
    pollfd entry{static_cast<int>(output_), POLLIN, 0};
    const int ready = poll(&entry, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[512];
    const ssize_t got = read(static_cast<int>(output_), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    text->append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

void ChildProcess::Terminate() {
  // The guard matters: kill with pid -1 would signal every process this user may signal.
  if (process_ > 0) kill(static_cast<pid_t>(process_), SIGTERM);
}

int ChildProcess::Wait() {
  // A child that reads until its input ends can finish only once this end is closed, so it goes
  // before waitpid.
  CloseEnd(&input_);
  int result = -1;
  if (process_ > 0) {
    const pid_t pid = static_cast<pid_t>(process_);
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A child that exits with 3 gives 3; one ended by a signal keeps the -1.
    if (waited == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
  }
  // A second Wait finds no pid and returns -1 at once.
  process_ = id_ = -1;
  CloseEnd(&output_);
  return result;
}

}  // namespace zirori::platform
