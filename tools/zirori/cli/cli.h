// The command line: the options every command shares, the validators of
// typed options, and the context through which a command, registered by
// its own file, gets its session once the whole line is parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session.h"

namespace zirori::tool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Prints one line on stderr: "zirori: error: ..." / "zirori: note: ...".
void PrintError(const std::string& message);
void PrintNote(const std::string& message);

struct GlobalOptions {
  bool json = false;
  bool sim = false;
  bool device = false;
  std::string transport_file;
  std::vector<std::string> ports;  // --port, in the order given; empty: the default port
};

// The transport of the session: --sim, --device or --transport, else
// ZIRORI_TRANSPORT (device, sim or a module file; anything else is refused
// with `error`), else the simulated printer for a command that needs it,
// else the system's.
bool ChooseTransport(const GlobalOptions& options, bool sim_by_default, SessionOptions* session, std::string* error);

// What a command needs of its session.
struct Needs {
  bool many_ports = false;      // accepts --port more than once
  bool sim_by_default = false;  // uses the simulated printer unless another transport is chosen
};

class Context {
 public:
  using Action = std::function<int(Context&)>;

  GlobalOptions options;
  // Run in order before the session opens; each may change the options of
  // the session (for example to wrap its transport). False and `error`: the
  // command fails with exit status 1.
  std::vector<std::function<bool(SessionOptions*, std::string* error)>> before_open;

  // Makes `action` what `command` does once the whole line is parsed.
  void Bind(CLI::App* command, Action action, Needs needs = {});
  // Opens the session on first use; null after printing why on stderr.
  Session* OpenSession();
  // Prints a usage error of the chosen command and returns kExitUsage.
  int UsageError(const std::string& message) const;

  // For main: the bound command that the line chose (null: none) and running it.
  CLI::App* chosen() const { return chosen_; }
  int Run();

 private:
  CLI::App* chosen_ = nullptr;
  Action action_;
  Needs needs_;
  std::unique_ptr<Session> session_;
  bool open_failed_ = false;
};

// "zirori", "zirori watch", "zirori sim set": how to name a command to the user.
std::string CommandPath(const CLI::App* command);
// A usage error's line: the message, then where to read the command's help.
void PrintUsageError(const CLI::App* command, const std::string& message);

// Validators of typed options; each message says what is wanted.
// Decimal digits only (no sign, no hexadecimal), from 0 to `maximum`; a
// transform, which drops leading zeros before the conversion.
CLI::Validator DecimalNumber(int64_t maximum);
// A finite number of seconds from `least` to `most`.
CLI::Validator Seconds(double least, double most);
// 1 to `longest` printable ASCII characters.
CLI::Validator AsciiName(std::size_t longest, const char* what);
// A port name: an ASCII name of at most 19 characters; a longer one is
// pointed at the port map file, where it can be given a short name.
CLI::Validator PortName();
// An even number of hexadecimal digits.
CLI::Validator HexDigits();
// A file that exists and can be opened for reading, with the system's
// reason when it cannot.
CLI::Validator ReadableFile();

}  // namespace zirori::tool
