// The zirori tool run as a child process to its end, for the suites that
// check what the tool prints.
#pragma once

#include <string>
#include <vector>

#include "e2e.h"

namespace zirori::e2e {

// What one run of the tool gave, carriage returns removed (a Windows
// build writes them at every line end).
struct ToolRun {
  int status = -1;  // -1 when the tool could not be started or waited for
  std::string out;
  std::string err;
  // The output parsed; a test failure when it is not JSON.
  Json json() const;
};

// The tool of this build tree.
std::string ToolPath();

std::string WithoutCarriageReturns(std::string text);

// Runs the tool with `arguments` and waits for its end; its standard output
// and error go through the files `out_file` and `err_file`.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& out_file, const std::string& err_file);

}  // namespace zirori::e2e
