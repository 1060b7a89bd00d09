#include <windows.h>

#include "platform/child_process.h"
#include "platform/files.h"

namespace zirori::platform {

namespace {

// Quotes one argument the way the C runtime splits a command line.
std::string Quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

HANDLE OpenInheritable(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void CloseEnd(std::intptr_t* handle) {
  if (*handle != -1) CloseHandle(reinterpret_cast<HANDLE>(*handle));
  *handle = -1;
}

// Starts `program` with these standard handles, which it inherits.
bool Spawn(const std::string& program, const std::vector<std::string>& arguments, HANDLE in, HANDLE out, HANDLE err,
           PROCESS_INFORMATION* process) {
  std::string command_line = Quoted(program);
  for (const std::string& argument : arguments) command_line += " " + Quoted(argument);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  if (!CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      process)) {
    return false;
  }
  CloseHandle(process->hThread);
  return true;
}

}  // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& output_file, const std::string& error_file, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  HANDLE out = OpenInheritable(output_file, true);
  HANDLE err = OpenInheritable(error_file, true);
  HANDLE in = OpenInheritable("NUL", false);
  PROCESS_INFORMATION process{};
  bool started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE;
  if (!started) {
    *error = SystemError("cannot open the output files", output_file + " and " + error_file);
  } else if (!(started = Spawn(program, arguments, in, out, err, &process))) {
    *error = SystemError("cannot start", program);
  }
  for (HANDLE handle : {out, err, in}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  if (!started) return false;
  process_ = reinterpret_cast<std::intptr_t>(process.hProcess);
  id_ = static_cast<long>(process.dwProcessId);
  return true;
}

bool ChildProcess::StartTalking(const std::string& program, const std::vector<std::string>& arguments,
                                std::string* error) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE child_in = nullptr, to_child = nullptr, from_child = nullptr, child_out = nullptr;
  if (!CreatePipe(&child_in, &to_child, &inherit, 0) || !CreatePipe(&from_child, &child_out, &inherit, 0)) {
    *error = SystemError("cannot make a pipe for", program);
    for (HANDLE handle : {child_in, to_child}) {
      if (handle != nullptr) CloseHandle(handle);
    }
    return false;
  }
  // This process's ends stay here.
  SetHandleInformation(to_child, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);
  input_ = reinterpret_cast<std::intptr_t>(to_child);
  output_ = reinterpret_cast<std::intptr_t>(from_child);
  // A job whose last handle, ours, ends the child when it closes.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr) {
    group_ = reinterpret_cast<std::intptr_t>(job);
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  PROCESS_INFORMATION process{};
  const bool started = Spawn(program, arguments, child_in, child_out, GetStdHandle(STD_ERROR_HANDLE), &process);
  if (!started) *error = SystemError("cannot start", program);
  CloseHandle(child_in);
  CloseHandle(child_out);
  if (!started) {
    CloseEnd(&input_);
    CloseEnd(&output_);
    CloseEnd(&group_);
    return false;
  }
  if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  process_ = reinterpret_cast<std::intptr_t>(process.hProcess);
  id_ = static_cast<long>(process.dwProcessId);
  return true;
}

bool ChildProcess::Send(const std::string& text) { return input_ != -1 && WriteAll(input_, text); }

bool ChildProcess::Receive(std::string* text, int timeout_ms) {
  // An anonymous pipe cannot be waited on: look every few milliseconds.
  const HANDLE pipe = reinterpret_cast<HANDLE>(output_);
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) break;
    if (GetTickCount64() >= until) return false;
    Sleep(5);
  }
  char chunk[512];
  DWORD got = 0;
  if (!ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) || got == 0) return false;
  text->append(chunk, got);
  return true;
}

void ChildProcess::Terminate() {
  if (process_ != -1) TerminateProcess(reinterpret_cast<HANDLE>(process_), 1);
}

int ChildProcess::Wait() {
  CloseEnd(&input_);
  int result = -1;
  if (process_ != -1) {
    HANDLE process = reinterpret_cast<HANDLE>(process_);
    DWORD code = 0;
    if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code)) {
      result = static_cast<int>(code);
    }
    CloseHandle(process);
  }
  process_ = id_ = -1;
  CloseEnd(&output_);
  CloseEnd(&group_);
  return result;
}

}  // namespace zirori::platform
