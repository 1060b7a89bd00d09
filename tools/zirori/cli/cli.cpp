/*
 * Connects parsed command-line options to a printer session and holds the checks for typed values.
 * Context keeps the parser callback's choice until Run uses it, and tries to open a session when
 * an action first asks for one. ChooseTransport settles the transport from flags, environment and
 * the command's default before the before_open hooks adjust the session's options. PortName builds
 * on AsciiName, and ChooseTransport applies ReadableFile to a path from the environment, so a bad
 * path is refused before any session is made.
 */
#include "cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "device_transport.h"
#include "hex.h"
#include "platform/environment.h"

namespace zirori::tool {

void PrintError(const std::string& message) { std::cerr << "zirori: error: " << message << std::endl; }

void PrintNote(const std::string& message) { std::cerr << "zirori: note: " << message << std::endl; }

void Context::Bind(CLI::App* command, Action action, Needs needs) {
  command->callback([this, command, action = std::move(action), needs] {
    chosen_ = command;
    action_ = action;
    needs_ = needs;
  });
}

Session* Context::OpenSession() {
  // The Context owns the session: the returned pointer must not be deleted and lasts no longer
  // than the Context.
  if (session_ != nullptr) return session_.get();
  if (open_failed_) return nullptr;
  SessionOptions session_options;
  session_options.ports = options.ports;
  std::string error;
  if (!ChooseTransport(options, needs_.sim_by_default, &session_options, &error)) {
    PrintError(error);
    open_failed_ = true;
    return nullptr;
  }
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
  // Stored only once Open has succeeded, so a session that failed to open is never handed out by a
  // later call.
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
  // An action must be bound by now: calling an empty std::function throws std::bad_function_call.
  return action_(*this);
}

std::string CommandPath(const CLI::App* command) {
  std::string path;
  for (; command != nullptr; command = command->get_parent()) {
    path = command->get_name() + (path.empty() ? "" : " " + path);
  }
  return path;
}

void PrintUsageError(const CLI::App* command, const std::string& message) {
  std::string line = message;
  // Newlines become spaces so that the error and its help hint stay on one line.
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  PrintError(line + " (see " + (command != nullptr ? CommandPath(command) : "zirori") + " --help)");
}

namespace {

constexpr std::size_t kMaxPortName = 19;

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool PrintableAscii(const std::string& text) {
  for (unsigned char c : text) {
    // Rejects control characters, DEL (0x7F) and the bytes of non-ASCII UTF-8 characters. An empty
    // text passes, so AsciiName tests for that itself.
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

// The port map line that gives the port `name` a short name, when `name`
// is a device path or IP_HOST[:PORT]; else "".
std::string PortMapLine(const std::string& name) {
  if (name[0] == '/') return "PRINTER1 " + name;
  if (name.compare(0, 3, "IP_") != 0 || name.size() == 3) return "";
  const std::string host_port = name.substr(3);
  const bool has_port = host_port[0] == '[' ? host_port.find("]:") != std::string::npos
                                             : host_port.find(':') != std::string::npos;
  return "PRINTER1 tcp://" + host_port + (has_port ? "" : ":9100");
}

}  // namespace

bool ChooseTransport(const GlobalOptions& options, bool sim_by_default, SessionOptions* session, std::string* error) {
  std::string file = options.transport_file;
  bool sim = options.sim;
  bool device = options.device;
  // The environment is read only when no option chose a transport, so an explicit choice works
  // even if the variable holds a bad value. An empty value chooses nothing and falls through to
  // the defaults.
  if (!sim && !device && file.empty()) {
    const std::string chosen = platform::EnvironmentValue(kTransportVariable);
    sim = chosen == "sim";
    device = chosen == "device";
    // The two words must match exactly; "SIM" is taken as a path and refused unless such a file
    // can be opened.
    if (!chosen.empty() && !sim && !device) {
      file = chosen;
      const std::string problem = ReadableFile()(file);
      if (!problem.empty()) {
        *error = std::string(kTransportVariable) + "=" + chosen +
                 " is refused: device, sim or the path of a transport module file is needed (" + problem + ")";
        return false;
      }
    }
  }
  // The command's simulator default applies only when neither an option nor the variable chose
  // otherwise. With sim_by_default, the variable set to "device" gives kDevice and an empty one
  // gives kSim; without sim_by_default, an empty one gives kSystem. `session` is written only from
  // here on, so a refusal above leaves it unchanged.
  session->transport = sim || (sim_by_default && !device && file.empty()) ? TransportChoice::kSim
                       : device                                          ? TransportChoice::kDevice
                       : !file.empty()                                   ? TransportChoice::kFile
                                                                         : TransportChoice::kSystem;
  session->transport_file = file;
  return true;
}

CLI::Validator DecimalNumber(int64_t maximum) {
  return CLI::Validator(
      [maximum](std::string& text) -> std::string {
        const std::string wanted = "a whole number from 0 to " + std::to_string(maximum) + " is wanted, not \"" +
                                   text + "\"";
        if (!AllDigits(text)) return wanted;
        // npos here means the text was all zeros, which must stay one "0" rather than become
        // empty.
        const std::size_t first = text.find_first_not_of('0');
        const std::string digits = first == std::string::npos ? "0" : text.substr(first);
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
        const bool number = !text.empty() && end != nullptr && *end == '\0' && errno == 0;
        // NaN needs the isfinite test, because its comparisons with both bounds are false.
        if (!number || !std::isfinite(value) || value < least || value > most) {
          return "a number of seconds from " + Plain(least) + " to " + Plain(most) + " is wanted, not \"" + text +
                 "\"";
        }
        return "";
      },
      "");
}

CLI::Validator AsciiName(std::size_t longest, const char* what) {
  // `what` is captured as a pointer, so its characters must outlive the validator; a string
  // literal does.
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

CLI::Validator PortName() {
  const CLI::Validator ascii = AsciiName(kMaxPortName, "the port name");
  return CLI::Validator(
      [ascii](std::string& text) -> std::string {
        // Names within the limit, and names with unprintable characters, get the plain AsciiName
        // verdict. Only a printable name that is too long, such as one of 22 characters, gets the
        // advice about the port map.
        if (text.size() <= kMaxPortName || !PrintableAscii(text)) return ascii(text);
        const std::string too_long = "the port name \"" + text + "\" is " + std::to_string(text.size()) +
                                     " characters, more than the " + std::to_string(kMaxPortName) +
                                     " a port name may have";
        const std::string line = PortMapLine(text);
        return too_long + ": give the printer a short name in the port map file (" + ZIRORI_DEVICE_PORTS_VARIABLE +
               ", default " + ZIRORI_DEVICE_DEFAULT_PORTS + ")" +
               (line.empty() ? "" : ", a line such as \"" + line + "\"");
      },
      "");
}

CLI::Validator HexDigits() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::string bytes;
        if (!zirori::wire::FromHex(text, &bytes)) {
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
        // The error_code overload reports failure without throwing; a missing path yields false
        // here, and fopen then supplies the reason through errno.
        if (std::filesystem::is_directory(path, code)) return path + " is a folder, not a file";
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) return path + ": " + std::strerror(errno);
        std::fclose(file);
        return "";
      },
      "");
}

}  // namespace zirori::tool
