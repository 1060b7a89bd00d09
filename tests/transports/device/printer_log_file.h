// The log that zirori-printer --log writes, read while the program runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zirori::device_test {

// The log's whole lines once there are at least `count` of them, waiting at
// most `timeout_ms` for them; fewer when the time ran out.
std::vector<std::string> LogLines(const std::string& path, std::size_t count, int timeout_ms);

}  // namespace zirori::device_test
