/*
 * Supports a command-line tool: it records which command the parser selected, runs that command's
 * action, opens its session on demand and checks typed option values. Bind installs a parser
 * callback that only stores the choice; Run then refuses surplus ports and calls the stored action
 * with the Context, through which the action may ask for the session. The session, or the fact
 * that opening it failed, is kept in the Context. Parsing must come before Run. Validators return
 * an empty string to accept a value and a message to refuse it.
 */
#include "cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace zirori::tool {

void PrintError(const std::string& message) { std::cerr << "zirori: error: " << message << std::endl; }

void PrintNote(const std::string& message) { std::cerr << "zirori: note: " << message << std::endl; }

void Context::Bind(CLI::App* command, Action action, Needs needs) {
  // The callback only stores, so the action starts when Run is called and not during parsing. It
  // copies `action`, because the body of a non-mutable lambda cannot move its capture out.
  command->callback([this, command, action = std::move(action), needs] {
    chosen_ = command;
    action_ = action;
    needs_ = needs;
  });
}

Session* Context::OpenSession() {
  if (session_ != nullptr) return session_.get();
  // A failed attempt is remembered, so a second call returns null without running the hooks again
  // or printing the error twice.
  if (open_failed_) return nullptr;
  SessionOptions session_options;
  session_options.ports = options.ports;
  if (options.sim || (needs_.sim_by_default && options.transport_file.empty())) {
    session_options.transport = TransportChoice::kSim;
  }
  // Tested after the simulator choice, so that a named file wins when both are set.
  if (!options.transport_file.empty()) {
    session_options.transport = TransportChoice::kFile;
    session_options.transport_file = options.transport_file;
  }
  std::string error;
  // The hooks see the transport already chosen above; the first that returns false ends the
  // attempt before a Session is made.
  for (const auto& prepare : before_open) {
    if (!prepare(&session_options, &error)) {
      PrintError(error);
      open_failed_ = true;
      return nullptr;
    }
  }
  auto session = std::make_unique<Session>();
  if (!session->Open(session_options, &error)) {
    PrintError(error);
    open_failed_ = true;
    return nullptr;
  }
  session_ = std::move(session);
  return session_.get();
}

int Context::UsageError(const std::string& message) const {
  PrintUsageError(chosen_, message);
  return kExitUsage;
}

int Context::Run() {
  if (!needs_.many_ports && options.ports.size() > 1) {
    return UsageError("--port is given " + std::to_string(options.ports.size()) +
                      " times; this command uses one port");
  }
  return action_(*this);
}

std::string CommandPath(const CLI::App* command) {
  std::string path;
  // Walks from the command up to the root, putting each parent's name in front: "set", "sim set",
  // "zirori sim set".
  for (; command != nullptr; command = command->get_parent()) {
    path = command->get_name() + (path.empty() ? "" : " " + path);
  }
  return path;
}

void PrintUsageError(const CLI::App* command, const std::string& message) {
  std::string line = message;
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  PrintError(line + " (see " + (command != nullptr ? CommandPath(command) : "zirori") + " --help)");
}

namespace {

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool PrintableAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// A number as people write it: 3600, 0.01.
std::string Plain(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

CLI::Validator DecimalNumber(int64_t maximum) {
  return CLI::Validator(
      [maximum](std::string& text) -> std::string {
        const std::string wanted = "a whole number from 0 to " + std::to_string(maximum) + " is wanted, not \"" +
                                   text + "\"";
        if (!AllDigits(text)) return wanted;
        const std::size_t first = text.find_first_not_of('0');
        const std::string digits = first == std::string::npos ? "0" : text.substr(first);
        // Eighteen digits always fit in int64_t, so the length test keeps std::stoll from throwing
        // on a longer input. Leading zeros are stripped first and do not count: "007" becomes "7",
        // and "000" becomes "0".
        if (digits.size() > 18 || std::stoll(digits) > maximum) return wanted;
        text = digits;
        return "";
      },
      "");
}

CLI::Validator Seconds(double least, double most) {
  return CLI::Validator(
      [least, most](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        // `end` at the terminator means the whole text was read, so "5s" fails; errno catches
        // overflow such as "1e999".
        const bool number = !text.empty() && end != nullptr && *end == '\0' && errno == 0;
        if (!number || !std::isfinite(value) || value < least || value > most) {
          return "a number of seconds from " + Plain(least) + " to " + Plain(most) + " is wanted, not \"" + text +
                 "\"";
        }
        return "";
      },
      "");
}

CLI::Validator AsciiName(std::size_t longest, const char* what) {
  return CLI::Validator(
      [longest, what](std::string& text) -> std::string {
        if (text.empty() || text.size() > longest || !PrintableAscii(text)) {
          return std::string(what) + " \"" + text + "\" must be 1 to " + std::to_string(longest) +
                 " printable ASCII characters";
        }
        return "";
      },
      "");
}

CLI::Validator HexDigits() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          return "\"" + text + "\" is not an even number of hexadecimal digits";
        }
        return "";
      },
      "");
}

CLI::Validator ReadableFile() {
  return CLI::Validator(
      [](std::string& path) -> std::string {
        std::error_code code;
        // A directory is refused first, since on Linux fopen can open one for reading.
        if (std::filesystem::is_directory(path, code)) return path + " is a folder, not a file";
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) return path + ": " + std::strerror(errno);
        std::fclose(file);
        return "";
      },
      "");
}

}  // namespace zirori::tool
