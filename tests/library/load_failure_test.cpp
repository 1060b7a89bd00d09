// Loading the library where no transport module can be found.
#include <gtest/gtest.h>

#include "module_loader.h"

namespace zirori::test {
namespace {

TEST(LoadFailure, LibraryRefusesToLoadWithoutItsTransport) {
  const std::string path = host::LibraryPath();
  ASSERT_FALSE(host::IsModuleLoaded(host::kTransportFileName));
  EXPECT_EQ(host::LoadModule(path), nullptr);
#if !defined(_WIN32)
  EXPECT_NE(host::LastLoadError().find("libtumonio.so"), std::string::npos)
      << "the loader's message names the missing module: " << host::LastLoadError();
#endif
  EXPECT_FALSE(host::IsModuleLoaded(path));
}

}  // namespace
}  // namespace zirori::test
