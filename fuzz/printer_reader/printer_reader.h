// The input layout of the printer_reader fuzz target, shared by the target
// and its seed writer.
//
//   byte 0     k, the number of cuts (taken modulo kMaxCuts + 1), then k bytes,
//              used in turn: 0 ends the connection there, any other value is
//              the size of the next read
//   the rest   the bytes the host sends
#pragma once

#include <cstddef>
#include <string>

namespace zirori::printer_fuzz {

constexpr std::size_t kMaxCuts = 16;

inline std::string ReaderInput(const std::string& cuts, const std::string& stream) {
  return std::string(1, static_cast<char>(cuts.size())) + cuts + stream;
}

}  // namespace zirori::printer_fuzz
