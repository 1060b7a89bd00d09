/*
 * Runs a child with fork and execv and keeps its pid in handle_, where -1 means there is nothing
 * to wait for. Start sets the pid and Wait gives it up as it collects the exit status. The
 * destructor waits too, so destroying a running Child blocks until it ends.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "process.h"

namespace zirori::e2e {

const char* const kExecutableSuffix = "";

void SetEnvironment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

void UnsetEnvironment(const std::string& name) { unsetenv(name.c_str()); }

std::string GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

Child::Child(Child&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

Child::~Child() {
  if (handle_ > 0) Wait();
}

bool Child::Start(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& stdout_file, const std::string& stderr_file) {
  // Built before fork; the pointers borrow from program and arguments, and execv needs the closing
  // null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int out = open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    // _exit skips the exit handlers and stream buffers copied from the parent. Start still returns
    // true there, so a failed open or exec shows up as status 127 from Wait.
    if (out < 0 || err < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  handle_ = pid;
  return true;
}

int Child::Wait() {
  if (handle_ <= 0) return -1;
  int status = 0;
  const pid_t pid = static_cast<pid_t>(handle_);
  // Cleared first, so a second Wait returns -1 instead of waiting on a pid that may have been
  // reused.
  handle_ = -1;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReadShared(const std::string& path, std::string* content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  *content = text.str();
  return true;
}

}  // namespace zirori::e2e
