/*
 * Turns a status code into its printer number, class and detail bit by exact lookup in one fixed
 * table, and formats codes and numbers as text. A code without a row stays invalid, even if its
 * class bit is known.
 */
#include "status_code.h"

#include <cstdio>

#include "ZiRori.h"

namespace zirori::tool {

namespace {

// The library's table of printer numbers and the codes it maps them to.
struct Row {
  // Needed beside the number because the two forms overlap: plain 1 is 0x00010002, while FU 1 is
  // 0x00100001.
  bool fu_form;
  int32_t state;
  int32_t code;
};
constexpr Row kRows[] = {
    {false, 0, 0x00010001},    {false, 1, 0x00010002},    {false, 2, 0x00010004},    {false, 1100, 0x00010008},
    {false, 1200, 0x00010010}, {false, 500, 0x00010020},  {false, 510, 0x00010040},  {false, 1000, 0x00020001},
    {false, 1300, 0x00020002}, {false, 1400, 0x00020004}, {false, 1500, 0x00020008}, {false, 1600, 0x00020010},
    {false, 1010, 0x00020020}, {false, 2000, 0x00040001}, {false, 2100, 0x00040002}, {false, 2200, 0x00040004},
    {false, 2300, 0x00040008}, {false, 2400, 0x00040010}, {false, 2500, 0x00040020}, {false, 2600, 0x00040040},
    {false, 2700, 0x00040080}, {false, 2800, 0x00040100}, {false, 2610, 0x00040200}, {false, 3000, 0x00080001},
    {true, 1, 0x00100001},     {true, 2, 0x00100002},     {true, 3, 0x00100004},     {true, 101, 0x00100008},
    {true, 200, 0x00100010},   {true, 300, 0x00100020},
};

struct Class {
  int32_t bit;
  const char* name;
};
constexpr Class kClasses[] = {
    {StatusClass1, "Class1"}, {StatusClass2, "Class2"}, {StatusClass3, "Class3"},
    {StatusClass4, "Class4"}, {StatusClassFU, "ClassFU"},
};

}  // namespace

DecodedStatus DecodeStatus(int32_t code) {
  DecodedStatus status;
  status.code = code;
  status.class_name = "invalid";
  for (const Row& row : kRows) {
    if (row.code != code) continue;
    status.valid = true;
    status.fu_form = row.fu_form;
    status.state = row.state;
    for (const Class& c : kClasses) {
      if ((code & StatusClassMask) == c.bit) status.class_name = c.name;
    }
    const int32_t detail = code & StatusDetailMask;
    // Ten positions cover the table's highest detail: 0x00040200 (state 2610) has detail 0x200,
    // which is 1 << 9, so detail_bit becomes 9.
    for (int bit = 0; bit < 10; ++bit) {
      if (detail == (1 << bit)) status.detail_bit = bit;
    }
  }
  return status;
}

std::string Hex32(int32_t value) {
  // Holds "0x", eight digits and the terminator; a negative value prints as its 32-bit pattern, so
  // -1 gives 0xFFFFFFFF.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(value)));
  return text;
}

// The row {true, 101} reads "FU101" and {false, 1100} reads "1100".
std::string StateText(const DecodedStatus& status) {
  return (status.fu_form ? "FU" : "") + std::to_string(status.state);
}

}  // namespace zirori::tool
