// The status page's files (HTML, script, style), built into the program
// from the folder status_page/ here, so that the service needs no file beside it.
#pragma once

#include <string>
#include <vector>

namespace zirori::tool::metrics {

struct PageAsset {
  const char* path;          // "/", "/status.js", "/status.css"
  const char* content_type;
  std::string content;
};

const std::vector<PageAsset>& PageAssets();

}  // namespace zirori::tool::metrics
