/*
 * Starts a child with CreateProcessA and keeps its process handle in handle_ until Wait takes it,
 * waits and closes it. Start joins the arguments into one command line through Quoted, since
 * Windows passes a single string, and hands over inheritable handles for the three standard
 * streams. The destructor waits as well.
 */
#include <windows.h>

#include "process.h"

namespace zirori::e2e {

const char* const kExecutableSuffix = ".exe";

void SetEnvironment(const std::string& name, const std::string& value) {
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

void UnsetEnvironment(const std::string& name) { SetEnvironmentVariableA(name.c_str(), nullptr); }

std::string GetEnvironment(const std::string& name) {
  char value[32768];
  const DWORD n = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
  // For a value too long for the buffer, n is the size needed, so the value reads as empty, like
  // an unset one.
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

namespace {

// Quotes one argument the way the C runtime splits a command line.
std::string Quoted(const std::string& argument) {
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special just before a quote: one backslash and a quote become three
    // backslashes and a quote, while a backslash before a letter stays single.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote comes next, so trailing backslashes are doubled to keep them from escaping
  // it.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

HANDLE OpenInheritable(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Child::Child(Child&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

Child::~Child() {
  if (handle_ != -1) Wait();
}

bool Child::Start(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& stdout_file, const std::string& stderr_file) {
  std::string command_line = Quoted(program);
  for (const std::string& argument : arguments) command_line += " " + Quoted(argument);
  HANDLE out = OpenInheritable(stdout_file, true);
  HANDLE err = OpenInheritable(stderr_file, true);
  HANDLE in = OpenInheritable("NUL", false);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  // A started child holds its own inherited copies, so the parent's are closed on success and
  // failure alike.
  for (HANDLE handle : {out, err, in}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  if (!started) return false;
  CloseHandle(process.hThread);
  handle_ = reinterpret_cast<std::intptr_t>(process.hProcess);
  return true;
}

int Child::Wait() {
  if (handle_ == -1) return -1;
  HANDLE process = reinterpret_cast<HANDLE>(handle_);
  // Cleared before the handle is closed, so a second Wait or the destructor cannot use it again.
  handle_ = -1;
  DWORD code = 0;
  const bool ok = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return ok ? static_cast<int>(code) : -1;
}

bool ReadShared(const std::string& path, std::string* content) {
  // FILE_SHARE_DELETE is what lets another process rename over the file while it is open here.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  content->clear();
  char chunk[65536];
  DWORD n = 0;
  while (ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0) content->append(chunk, n);
  CloseHandle(file);
  return true;
}

}  // namespace zirori::e2e
