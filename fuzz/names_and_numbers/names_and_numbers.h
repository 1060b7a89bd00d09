// The input layout of the names_and_numbers fuzz target, shared by the target
// and its seed writer.
//
//   byte 0          mode: even = a numeric ZIRORI_ setting's value, odd = a UTF-16 port name
//   setting mode:   byte 1     which setting: 0 ZIRORI_TIMEOUT_MS, 1 ZIRORI_SIM_LOCK_TIMEOUT_MS,
//                              2 (and up, modulo 3) one of the input's own, bounded by the next
//                              two 8-byte little-endian numbers, each taken modulo kBoundLimit
//                   the rest   the value's text
//   port mode:      the rest   the code units, little-endian; fewer than 20 get a terminator
//                              behind them, of 20 or more only the first 20 are passed
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zirori::names_fuzz {

// Every bound of a numeric setting is below this.
constexpr uint64_t kBoundLimit = 1000000000000000000ULL;
constexpr std::size_t kOwnBoundsBytes = 16;

inline std::string SettingInput(uint8_t setting, const std::string& text, uint64_t low = 0, uint64_t high = 0) {
  std::string input{'\0', static_cast<char>(setting)};
  if (setting % 3 == 2) {
    for (uint64_t bound : {low, high}) {
      for (int i = 0; i < 8; ++i) input += static_cast<char>((bound >> (8 * i)) & 0xFF);
    }
  }
  return input + text;
}

inline std::string PortInput(const std::u16string& units) {
  std::string input(1, '\1');
  for (char16_t unit : units) {
    input += static_cast<char>(unit & 0xFF);
    input += static_cast<char>(unit >> 8);
  }
  return input;
}

}  // namespace zirori::names_fuzz
