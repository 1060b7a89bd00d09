/*
 * Forwards loading to the platform layer and keeps its error text for callers.
 */
#include "module_loader.h"

namespace zirori::host {

namespace {
std::string last_error;
}

ModuleHandle LoadModule(const std::string& path) { return platform::LoadModule(path, &last_error); }

std::string LastLoadError() { return last_error; }

}  // namespace zirori::host
