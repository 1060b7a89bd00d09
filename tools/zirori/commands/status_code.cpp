#include "status_code.h"

#include <cstdio>

#include "ZiRori.h"
#include "zirori/status_table.h"

namespace zirori::tool {

namespace {

// The index of the one bit set in `bits`, or -1 when none or several are.
int SingleBit(int32_t bits) {
  for (int bit = 0; bit < 31; ++bit) {
    if (bits == (int32_t{1} << bit)) return bit;
  }
  return -1;
}

}  // namespace

// The class and the detail bit come from the code's bits; the printer's
// number and the class's name from the one status table.
DecodedStatus DecodeStatus(int32_t code) {
  DecodedStatus status;
  status.code = code;
  status.class_name = "invalid";
  for (const StatusRow& row : kStatusTable) {
    if (row.code != code) continue;
    status.valid = true;
    status.fu_form = row.form == ReplyForm::FU;
    status.state = row.number;
  }
  if (!status.valid) return status;
  for (const StatusClassName& c : kStatusClassNames) {
    if ((code & StatusClassMask) == c.bit) status.class_name = c.name;
  }
  status.detail_bit = SingleBit(code & StatusDetailMask);
  return status;
}

std::string Hex32(int32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(value)));
  return text;
}

std::string StateText(const DecodedStatus& status) {
  return (status.fu_form ? "FU" : "") + std::to_string(status.state);
}

}  // namespace zirori::tool
