/*
 * Builds the tool's help texts and turns the outcome of a parse into an exit status. The
 * constructor adds the help command and a hidden positional that collects words where a command
 * was expected. After the parse, Report words the exception if CLI11 threw one, and CheckChoice
 * judges a line that parsed. Both start from the deepest chosen command and consult the collected
 * words to suggest a near name. The footers are set by one walk over the command tree, so a
 * command registered after the constructor gets none from it.
 */
#include "usage.h"

#include <algorithm>

#include "output.h"

namespace zirori::tool {

namespace {

constexpr const char* kEnvironment =
    "Environment:\n"
    "  ZIRORI_TRANSPORT            The transport without --device, --sim or --transport:\n"
    "                              device, sim or a module file\n"
    "  ZIRORI_SIM_STATE            The simulated printer's state file (default\n"
    "                              ~/.local/state/zirori/sim-printer.json; Windows:\n"
    "                              %LOCALAPPDATA%\\ZiRori\\sim-printer.json)\n"
    "  ZIRORI_SIM_LOCK_TIMEOUT_MS  How long the simulated printer waits for its state\n"
    "                              file's lock before it gives up, in milliseconds\n"
    "                              (default 30000)\n"
    "  ZIRORI_RECORD_TRANSPORT     The record module's real transport (--record sets it)\n"
    "  ZIRORI_RECORD_FILE          The recording it appends to (--record sets it)\n"
    "  ZIRORI_RECORD_DATA          full: every byte of pieces above 64 KiB, not a summary\n"
    "  ZIRORI_REPLAY_FILE          The recording to answer from (--replay sets it)\n"
    "  ZIRORI_REPLAY_MODE          in-order (default) or by-command\n"
    "  ZIRORI_PORTS                The port map file (default /etc/zirori/ports.conf):\n"
    "                              metrics and serve scrape its names without --port,\n"
    "                              ports lists it\n"
    "  ZIRORI_TIMEOUT_MS           The transport's bound on an exchange (default 5000):\n"
    "                              serve waits no longer for a scrape it starts\n"
    "  ZIRORI_LOCK_DIR             The folder of the TCP printers' lock files (default\n"
    "                              /run/lock); processes keep apart only with one folder\n";

constexpr const char* kExamples =
    "Examples:\n"
    "  zirori --sim status                    the simulated printer's status\n"
    "  zirori --sim --json report             every query as one JSON document\n"
    "  zirori ports                           the printers and serial lines attached\n"
    "  zirori --port USB002 counters          the counters of the printer on USB002\n"
    "  zirori --device -p IP_10.0.0.5 status  the status of a printer on TCP port 9100\n"
    "  zirori --sim watch -i 0.5              each change of the status, until Ctrl-C\n"
    "  zirori --sim upload-color-table t.bin  upload a colour table\n"
    "  zirori sim set faults.offline=true     take the simulated printer offline\n"
    "  zirori --sim metrics -p LAB1 -p LAB2   one scrape in the Prometheus format\n"
    "  zirori serve --listen 127.0.0.1:9520   /metrics, /status.json and a status page\n"
    "  zirori --sim --record s.jsonl report   record the report's exchanges\n"
    "  zirori --replay s.jsonl report         the same report, from the recording\n"
    "  zirori help watch                      the help of one command\n";

// Levenshtein distance, for the nearest command to a misspelt one.
std::size_t Distance(const std::string& a, const std::string& b) {
  // One row is enough: after round i, row[j] is the distance between the first i characters of `a`
  // and the first j of `b`. Before the first round that is j insertions.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Kept before it is overwritten, because the next column needs it as its diagonal. The three
      // candidates are a deletion, an insertion, and a substitution that costs nothing when the
      // characters match. "statsu" against "status" gives 2: the last two letters are both
      // substituted.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<CLI::App*> Commands(const CLI::App& parent) {
  // The filter makes CLI11 return registered commands, whether or not the line chose them;
  // nameless ones, such as option groups, are left out. The cast selects the overload that gives
  // mutable pointers, which SetFooters needs.
  return const_cast<CLI::App&>(parent).get_subcommands([](CLI::App* command) { return !command->get_name().empty(); });
}

// `unknown command "statsu"; did you mean "status"?`
std::string UnknownCommand(const CLI::App& parent, const std::string& word) {
  std::string message = "unknown command \"" + ShownText(word) + "\"";
  std::string nearest;
  // The comparison below is strict, so a six-letter word starts at 5 and accepts at most 4 edits.
  // On a tie the command listed first stays.
  std::size_t best = word.size() / 2 + 2;  // more edits than that is no misspelling
  for (const CLI::App* command : Commands(parent)) {
    const std::size_t distance = Distance(word, command->get_name());
    if (distance < best) {
      best = distance;
      nearest = command->get_name();
    }
  }
  if (!nearest.empty()) message += "; did you mean \"" + nearest + "\"?";
  return message;
}

// The deepest command that the line chose.
const CLI::App* Chosen(const CLI::App& app) {
  const CLI::App* chosen = &app;
  for (;;) {
    // Without a filter, get_subcommands returns only what the parse selected, so the walk ends at
    // the last command the line named, or at `app` itself when it named none.
    const auto selected = chosen->get_subcommands();
    if (selected.empty()) return chosen;
    chosen = selected.front();
  }
}

// The options of `app` that apply to every command, as lines of help.
std::string GlobalOptionsText(const CLI::App& app) {
  std::string text = "Global options (before or after the command):\n";
  for (const CLI::Option* option : app.get_options()) {
    // An empty group marks a hidden option. That keeps the catch for stray words out of the list,
    // since it is registered before this text is built.
    if (option->get_group().empty() || option->get_name() == "--help" || option->get_name() == "--version") continue;
    std::string names = option->get_name(false, true);
    // Flags have a type size of 0 and take no value, so no type name is shown for them.
    if (option->get_type_size() != 0) names += " " + option->get_type_name();
    // Descriptions line up after 28 characters of name and padding: a name of 10 gets 18 spaces. A
    // name of 26 or more gets two spaces and pushes its description to the right.
    text += "  " + names + std::string(names.size() < 26 ? 28 - names.size() : 2, ' ') +
            option->get_description() + "\n";
  }
  return text;
}

// Reaches commands at every depth but leaves the footer of `command` itself alone; the constructor
// sets the root's separately.
void SetFooters(CLI::App& command, const std::string& text) {
  for (CLI::App* sub : Commands(command)) {
    sub->footer(text);
    SetFooters(*sub, text);
  }
}

// CLI11's help in the words of this tool; the hidden word that catches an
// unknown command stays out of the usage line.
class ToolFormatter : public CLI::Formatter {
 public:
  ToolFormatter() {
    label("Subcommands", "Commands");
    label("SUBCOMMAND", "COMMAND");
    label("SUBCOMMANDS", "COMMANDS");
    label("Positionals", "Arguments");
    label("REQUIRED", "(required)");
    label("Excludes", "not with");
  }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, name);
    // A hidden positional has an empty name, which CLI11 puts into the usage line as "[]". It is
    // erased together with the space before it.
    for (std::size_t at; (at = usage.find(" []")) != std::string::npos;) usage.erase(at, 3);
    return usage;
  }
};

}  // namespace

void UseToolFormatter(CLI::App& app) { app.formatter(std::make_shared<ToolFormatter>()); }

// The order matters: the help command and the hidden positional come first, so that SetFooters
// reaches the one and GlobalOptionsText can skip the other. CLI11 keeps references to help_topic_
// and stray_, so this object must stay in place until the parse is over.
Usage::Usage(CLI::App& app, Context& context) : app_(app), context_(context) {
  help_ = app.add_subcommand("help", "Show the help of the tool or of one command (zirori help watch)");
  help_->add_option("command", help_topic_, "The command, e.g. watch or sim set")->type_name("COMMAND");
  // A word where a command is expected; refused after the parse with the nearest command.
  stray_option_ = app.add_option("command", stray_)->group("");
  // The root's help ends with the environment and the examples. The commands get the global
  // options in place of the examples, as their own option lists do not show those.
  app.footer(std::string(kEnvironment) + "\n" + kExamples);
  SetFooters(app, GlobalOptionsText(app) + "\n" + kEnvironment);
}

std::string Usage::FirstStray() const {
  // Reads the raw words that the parser stored with the option, so the answer does not depend on
  // their having been converted into stray_.
  const auto& words = stray_option_->results();
  return words.empty() ? "" : words.front();
}

// Rewrites CLI11's message according to the type of the error, and picks the command whose usage
// is shown with it. An error of a type not handled below keeps its message, apart from a
// positional's name at the front.
int Usage::Report(const CLI::ParseError& error) const {
  const CLI::App* chosen = Chosen(app_);
  std::string message = error.what();
  const bool mismatch = dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr;
  // "NAME: why": an option of the tool as a whole is no fault of the command;
  // a positional's name adds nothing to a message that says what is wanted.
  const std::string subject = message.substr(0, message.find(": "));
  // Without ": " the subject is the whole message, so the sizes are equal and nothing is named. A
  // subject with a space in it is part of a sentence, not a name.
  const bool named = subject.size() < message.size() && subject.find(' ') == std::string::npos;
  // A mismatch keeps its name at the front, because the last branch builds its message from it.
  if (named && !mismatch) {
    if (subject[0] != '-') {
      message = message.substr(subject.size() + 2);
    } else if (app_.get_option_no_throw(subject) != nullptr) {
      chosen = &app_;
    }
  }
  // CLI11 uses this one error for a missing argument and for a missing command. Required options
  // without a value are looked for first, then a stray word in the command's place, and only then
  // is the list of commands given.
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    std::string missing;
    for (const CLI::Option* option : chosen->get_options()) {
      if (option->get_required() && option->count() == 0) {
        std::string name = option->get_name();
        std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        missing += (missing.empty() ? "" : ", ") + name + " (" + option->get_description() + ")";
      }
    }
    if (!missing.empty()) {
      message = "missing " + missing;
    } else if (!Commands(*chosen).empty() && !FirstStray().empty()) {
      // Returns at once, so the message goes out without the command's name in front.
      PrintUsageError(chosen, UnknownCommand(*chosen, FirstStray()));
      return kExitUsage;
    } else if (!Commands(*chosen).empty()) {
      std::string names;
      for (const CLI::App* command : Commands(*chosen)) names += (names.empty() ? "" : ", ") + command->get_name();
      message = "a command is wanted: " + names;
    }
  } else if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::size_t colon = message.find(": ");
    message = "unexpected argument" +
              (colon == std::string::npos ? std::string() : " \"" + ShownText(message.substr(colon + 2)) + "\"");
  } else if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    const std::size_t at = message.find(" excludes ");
    // " excludes " is 10 characters long, hence the offset of the second name: "--sim excludes
    // --device" becomes "--sim and --device cannot be used together".
    if (at != std::string::npos) {
      if (app_.get_option_no_throw(message.substr(0, at)) != nullptr) chosen = &app_;
      message = message.substr(0, at) + " and " + message.substr(at + 10) + " cannot be used together";
    }
  } else if (mismatch) {
    message = message.substr(0, message.find(':')) + " needs one value";
  }
  if (chosen != &app_) message = chosen->get_name() + ": " + message;
  PrintUsageError(chosen, message);
  return kExitUsage;
}

// Help is handled first, because it needs no command to run. The later checks go from no command
// at all, through a word left over beside a command, to a command for which the context holds
// nothing to run. Only a line that passes them all gives -1.
int Usage::CheckChoice() const {
  const CLI::App* chosen = Chosen(app_);
  if (help_->parsed()) {
    const CLI::App* topic = &app_;
    // Each word goes one level down: "sim set" leads from the root to sim and then to set, and no
    // words leave the root as the topic. A word that does not match is compared with the commands
    // of the level reached so far.
    for (const std::string& word : help_topic_) {
      const CLI::App* next = nullptr;
      for (const CLI::App* command : Commands(*topic)) {
        if (command->get_name() == word) next = command;
      }
      if (next == nullptr) {
        PrintUsageError(topic, UnknownCommand(*topic, word));
        return kExitUsage;
      }
      topic = next;
    }
    WriteStdout(topic->get_formatter()->make_help(topic, CommandPath(topic), CLI::AppFormatMode::Normal));
    return kExitOk;  // main reports a failed write
  }
  if (chosen == &app_) {
    PrintUsageError(nullptr, FirstStray().empty() ? "a command is wanted (zirori help lists them)"
                                                  : UnknownCommand(app_, FirstStray()));
    return kExitUsage;
  }
  if (!FirstStray().empty()) {
    PrintUsageError(chosen, chosen->get_name() + ": unexpected argument \"" + ShownText(FirstStray()) + "\"");
    return kExitUsage;
  }
  if (context_.chosen() == nullptr) {
    PrintUsageError(chosen, chosen->get_name() + ": a command is wanted");
    return kExitUsage;
  }
  return -1;
}

}  // namespace zirori::tool
