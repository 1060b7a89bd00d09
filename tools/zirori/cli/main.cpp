// zirori: looks at a printer and maintains it through the ZiRori library,
// for people who must do so without writing code, and for scripts.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "commands.h"
#include "usage.h"

using namespace zirori::tool;

namespace {

// Every command file's registration, in the order of the help.
constexpr RegisterCommands kCommands[] = {
    AddQueryCommands, AddWatchCommand, AddWriteCommands, AddUploadCommands, AddRawCommand, AddSimCommands,
    AddRecordingCommands,
    AddMetricsCommands,
    AddPortsCommand,
};

void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
  app.add_option("-p,--port", options.ports, "Port the printer is attached to (default USB001)")
      ->type_name("NAME")
      ->check(PortName())
      ->take_last()
      ->allow_extra_args(false);
  auto* sim = app.add_flag("--sim", options.sim, "Use the bundled simulated printer");
  auto* device = app.add_flag("--device", options.device,
                              "Use the device transport: printers on USB, serial lines and TCP (Linux)")
                     ->excludes(sim);
  app.add_option("--transport", options.transport_file,
                 "Use this transport module file (TUMONIO.DLL / libtumonio.so)")
      ->type_name("FILE")
      ->check(ReadableFile())
      ->excludes(sim)
      ->excludes(device);
  app.add_flag("--json", options.json, "Print one JSON document (watch: one per line)");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Looks at a printer and maintains it through the ZiRori library (Printer Status API).\n"
      "Exit status: 0 success, 1 the printer or transport reported a failure, 2 usage error.",
      "zirori"};
  app.set_version_flag("--version", "zirori " ZIRORI_VERSION);
  app.require_subcommand(0, 1);
  app.fallthrough();

  UseToolFormatter(app);
  Context context;
  AddGlobalOptions(app, context.options);
  for (RegisterCommands add : kCommands) add(app, context);
  Usage usage(app, context);

  int status = -1;
  // The help and the version go out through WriteStdout like every other
  // output, so that a failed write is seen with its own errno.
  std::ostringstream help;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    status = app.exit(e, help);
  } catch (const CLI::CallForAllHelp& e) {
    status = app.exit(e, help);
  } catch (const CLI::CallForVersion& e) {
    status = app.exit(e, help);
  } catch (const CLI::ParseError& e) {
    return usage.Report(e);
  }
  if (status >= 0) WriteStdout(help.str());
  if (status < 0) status = usage.CheckChoice();
  if (status < 0) status = context.Run();
  const int write_error = StdoutError();
  // A closed pipe ends a watch quietly; other commands end by SIGPIPE before.
  if (write_error != 0 && write_error != EPIPE) {
    PrintError(std::string("cannot write the output: ") + std::strerror(write_error));
    return kExitFailure;
  }
  return status;
}
