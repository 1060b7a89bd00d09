// The printer's state numbers and the status codes GetStatus maps them to:
// the one table of them, read by the library, by hosts of this tree that
// show a code's number (the zirori tool) and, as generated data, by the
// Python package. Header-only, constants only.
#pragma once

#include <cstdint>

#include "ZiRori.h"

namespace zirori {

enum class ReplyForm { Plain, FU };

struct StatusRow {
  ReplyForm form;
  int32_t number;
  int32_t code;
};

// The order within a class gives the detail bits; it is not numeric order.
constexpr StatusRow kStatusTable[] = {
    {ReplyForm::Plain, 0, 0x00010001},    {ReplyForm::Plain, 1, 0x00010002},
    {ReplyForm::Plain, 2, 0x00010004},    {ReplyForm::Plain, 1100, 0x00010008},
    {ReplyForm::Plain, 1200, 0x00010010}, {ReplyForm::Plain, 500, 0x00010020},
    {ReplyForm::Plain, 510, 0x00010040},  {ReplyForm::Plain, 1000, 0x00020001},
    {ReplyForm::Plain, 1300, 0x00020002}, {ReplyForm::Plain, 1400, 0x00020004},
    {ReplyForm::Plain, 1500, 0x00020008}, {ReplyForm::Plain, 1600, 0x00020010},
    {ReplyForm::Plain, 1010, 0x00020020}, {ReplyForm::Plain, 2000, 0x00040001},
    {ReplyForm::Plain, 2100, 0x00040002}, {ReplyForm::Plain, 2200, 0x00040004},
    {ReplyForm::Plain, 2300, 0x00040008}, {ReplyForm::Plain, 2400, 0x00040010},
    {ReplyForm::Plain, 2500, 0x00040020}, {ReplyForm::Plain, 2600, 0x00040040},
    {ReplyForm::Plain, 2700, 0x00040080}, {ReplyForm::Plain, 2800, 0x00040100},
    {ReplyForm::Plain, 2610, 0x00040200}, {ReplyForm::Plain, 3000, 0x00080001},
    {ReplyForm::FU, 1, 0x00100001},       {ReplyForm::FU, 2, 0x00100002},
    {ReplyForm::FU, 3, 0x00100004},       {ReplyForm::FU, 101, 0x00100008},
    {ReplyForm::FU, 200, 0x00100010},     {ReplyForm::FU, 300, 0x00100020},
};

// The names that the tool and the Python package give the class bits.
struct StatusClassName {
  int32_t bit;
  const char* name;
};
constexpr StatusClassName kStatusClassNames[] = {
    {StatusClass1, "Class1"}, {StatusClass2, "Class2"}, {StatusClass3, "Class3"},
    {StatusClass4, "Class4"}, {StatusClassFU, "ClassFU"},
};

}  // namespace zirori
