// sim show / reset / set: drives the simulated printer's state for one
// port through the control entry that its transport module exports.
#include "commands.h"
#include "sim_transport.h"

namespace zirori::tool {

namespace {

// Shared by show, reset and set, which differ only in the command word and the argument; the first
// two pass an empty argument.
int RunSimControl(Context& context, const char* command, const std::string& argument) {
  Session* session = context.OpenSession();
  if (session == nullptr) return kExitFailure;
  // The lookup goes to whichever transport the session bound, so a null result is how a transport
  // other than the simulator is told apart.
  const auto control = reinterpret_cast<SimControlFn>(session->TransportSymbol(ZIRORI_SIM_CONTROL));
  if (control == nullptr) {
    PrintError("the transport " + session->transport_name() + " is no simulated printer (it has no " +
               ZIRORI_SIM_CONTROL + ")");
    return kExitFailure;
  }
  // Starting from 0 makes an entry that never writes its result count as a failure.
  int32_t ok = 0;
  const char* answer = control(command, session->port_name().c_str(), argument.c_str(), &ok);
  const std::string text = answer != nullptr ? answer : "";
  if (ok == 0) {
    PrintError(text.empty() ? std::string("sim ") + command + " failed" : text);
    return kExitFailure;
  }
  // The newline is added only when the answer lacks one, so the output ends in one either way.
  if (!text.empty()) WriteStdout(text.back() == '\n' ? text : text + "\n");
  session->ReportNotice();
  return kExitOk;
}

}  // namespace

void AddSimCommands(CLI::App& app, Context& context) {
  auto* sim = app.add_subcommand("sim", "Look at and change the simulated printer's state (of the port of --port)");
  sim->require_subcommand(1);
  const Needs needs{false, true};
  context.Bind(sim->add_subcommand("show", "Print the port's state as the state file holds it"),
               [](Context& c) { return RunSimControl(c, "show", ""); }, needs);
  context.Bind(sim->add_subcommand("reset", "Give the port the default printer's state; a state file that cannot be "
                                             "read as one is replaced by a new one (a note says so)"),
               [](Context& c) { return RunSimControl(c, "reset", ""); }, needs);
  auto* set = sim->add_subcommand("set", "Set one value: KEY=VALUE, KEY a path of the state file "
                                         "(faults.offline=true, numbers.CA=5)");
  // The option writes into this string when the command line is parsed, after this function has
  // returned; the shared pointer captured below keeps it alive until the command runs.
  auto assignment = std::make_shared<std::string>();
  set->add_option("assignment", *assignment, "The key, a path of the state file, and its new value")
      ->type_name("KEY=VALUE")
      ->required()
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // Only the first equals sign matters: faults.offline=true has it at index 14 and
            // passes, while =5 has it at index 0 and is refused for want of a key. An empty value
            // passes here.
            const std::size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0) return "KEY=VALUE is wanted, not \"" + text + "\"";
            return "";
          },
          "KEY=VALUE"));
  context.Bind(set, [assignment](Context& c) { return RunSimControl(c, "set", *assignment); }, needs);
}

}  // namespace zirori::tool
