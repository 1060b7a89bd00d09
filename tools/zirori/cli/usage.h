// How the tool talks about its command line: the help (with the global
// options in every command's help, the settings of the environment and
// examples), `zirori help [COMMAND]`, and usage errors said in words, with
// the nearest command for a misspelt one.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "cli.h"

namespace zirori::tool {

// Gives `app`, and every command added to it afterwards, the wording of
// this tool's help. Call it before adding commands.
void UseToolFormatter(CLI::App& app);

class Usage {
 public:
  // Adds the help command, the catch of an unknown command and the help
  // texts to `app`, whose commands and options are all registered.
  Usage(CLI::App& app, Context& context);
  // The exit status after a parse error, said on stderr.
  int Report(const CLI::ParseError& error) const;
  // After a parse: the exit status when no command is to run (help, an
  // unknown or missing command), else -1.
  int CheckChoice() const;

 private:
  CLI::App& app_;
  Context& context_;
  CLI::App* help_ = nullptr;
  std::vector<std::string> help_topic_;
  // The words the line has where a command is expected.
  std::vector<std::string> stray_;
  CLI::Option* stray_option_ = nullptr;
  std::string FirstStray() const;
};

}  // namespace zirori::tool
