// Writes python/zirori/_facts.py to stdout: the status table and the limits
// of zirori/status_table.h and zirori/protocol.h as Python data, so that the
// package installs without CMake and reads the headers' own values.
#include <cinttypes>
#include <cstdio>

#include "ZiRori.h"
#include "zirori/protocol.h"
#include "zirori/status_table.h"

namespace {

using namespace zirori;

// 0x and 8 hex digits, with a sign in front of a negative value.
void Hex(const char* name, int32_t value) {
  // Widened first, because the lowest int32_t has no positive counterpart in 32 bits. So -1 prints
  // as -0x00000001 and the lowest value as -0x80000000.
  const int64_t wide = value;
  std::printf("%s = %s0x%08" PRIX64 "\n", name, wide < 0 ? "-" : "", wide < 0 ? -wide : wide);
}

void Number(const char* name, uint64_t value) { std::printf("%s = %" PRIu64 "\n", name, value); }

}  // namespace

// The output is a Python module, so order matters: the docstring must come first, and the typing
// import must precede the annotations that use it.
int main() {
  std::printf(
      "\"\"\"The library's status table and limits, generated from its headers by\n"
      "python/facts/write_facts.cpp; the ctest python_facts checks that this copy is\n"
      "current, and `cmake --build <build> --target python_facts` rewrites it.\"\"\"\n"
      "\n"
      "from typing import Dict, Tuple\n"
      "\n");
  std::printf("#: The code of a failed exchange, a reply without a number, or a number the\n"
              "#: library does not know.\n");
  Hex("STATUS_INVALID", StatusInvalid);
  Hex("CLASS_MASK", StatusClassMask);
  Hex("DETAIL_MASK", StatusDetailMask);
  std::printf("\n# (the printer answered \"FU\" and a number, the number, the code it maps to).\n"
              "# Within a class the order gives the detail bits.\n"
              "STATUS_TABLE: Tuple[Tuple[bool, int, int], ...] = (\n");
  // Rows go out in table order, which carries meaning: the detail bits follow from it.
  for (const StatusRow& row : kStatusTable) {
    // The code is printed as its unsigned 32-bit pattern, without the sign that Hex would give.
    // The comma after each row keeps even a single row a tuple of tuples.
    std::printf("    (%s, %" PRId32 ", 0x%08" PRIX32 "),\n", row.form == ReplyForm::FU ? "True" : "False", row.number,
                static_cast<uint32_t>(row.code));
  }
  std::printf(")\n\nCLASS_NAMES: Dict[int, str] = {\n");
  for (const StatusClassName& name : kStatusClassNames) {
    // The name is put between quotes unescaped, so it must hold no double quote or backslash. Two
    // entries with the same bit would leave just the later one in the Python dict.
    std::printf("    0x%08" PRIX32 ": \"%s\",\n", static_cast<uint32_t>(name.bit), name.name);
  }
  std::printf("}\n\n#: The largest value, mode, block number or upload size the library accepts\n"
              "#: (an 8-digit decimal field), and the largest version block (its size\n"
              "#: rounded up to %" PRId32 " must still fit).\n",
              kVersionBlockGranule);
  Number("MAX_DECIMAL", kMaxDecimalField);
  Number("MAX_VERSION_BLOCK", kMaxVersionBlock);
  std::printf("#: The longest port name, in characters.\n");
  Number("MAX_PORT_NAME", kMaxPortName);
  std::printf("#: A command block: ESC, the name filled to NAME_SIZE characters, the length field.\n");
  std::printf("ESC = 0x%02X\n", static_cast<unsigned>(kEsc));
  Number("NAME_SIZE", kNameSize);
  Number("LENGTH_FIELD_SIZE", kLengthFieldSize);
  std::printf("#: The library's reply buffer: it always holds a text reply and its terminator.\n");
  Number("BUFFER_SIZE", kBufferSize);
  // printf may only fill a buffer, so a full disk or closed pipe can first show up here; the exit
  // code then tells the build.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
