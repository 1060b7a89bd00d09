// Decoding a status code of GetStatus: its class, its detail bit and the
// printer state number that it stands for.
#pragma once

#include <cstdint>
#include <string>

namespace zirori::tool {

struct DecodedStatus {
  bool valid = false;
  int32_t code = 0;
  std::string class_name;  // "Class1" to "Class4", "ClassFU"; "invalid"
  int detail_bit = -1;
  bool fu_form = false;    // the printer answered "FU" and a number
  int32_t state = 0;       // the printer's number
};

DecodedStatus DecodeStatus(int32_t code);
// "0x00010001"
std::string Hex32(int32_t value);
// The state as the printer sends it: "1100", or "FU101".
std::string StateText(const DecodedStatus& status);

}  // namespace zirori::tool
