/*
 * Runs the tool to its end with its output sent to two files, then reads both back into a ToolRun.
 * The texts are copies, so the same files can serve the next run.
 */
#include "tool_run.h"

#include <algorithm>

#include "module_loader.h"
#include "platform/child_process.h"
#include "platform/paths.h"

namespace zirori::e2e {

Json ToolRun::json() const {
  const Json document = Json::parse(out, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << "not JSON: " << out;
  return document;
}

std::string ToolPath() { return host::TreePath(std::string("bin/zirori") + platform::kExecutableSuffix); }

std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& out_file, const std::string& err_file) {
  platform::ChildProcess child;
  ToolRun run;
  // When the start fails the run is returned with its status still -1 and both texts empty, and
  // the test goes on with a recorded failure.
  if (!child.Start(ToolPath(), arguments, out_file, err_file)) {
    ADD_FAILURE() << "cannot start the tool";
    return run;
  }
  run.status = child.Wait();
  run.out = WithoutCarriageReturns(ReadText(out_file));
  run.err = WithoutCarriageReturns(ReadText(err_file));
  return run;
}

}  // namespace zirori::e2e
