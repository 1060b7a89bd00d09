// The catalogue of operations the fuzz target drives: every query and write
// of the library, port registration and the raw exchanges. Each entry calls
// the library with the step's arguments and checks the result, the caller's
// buffers and the transport calls against what the operation may do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZiRori.h"
#include "fuzz_input.h"

namespace zirori::fuzz {

enum class ArgumentKind { None, Value, Name, Bytes };

struct Arguments {
  int32_t value = 0;
  bool null_name = false;
  std::u16string name;
  std::string bytes;
  uint32_t capacity = 0;
};

Arguments ReadArguments(ArgumentKind kind, Input& input);

// The names registered so far, in order: name i has handle i + 1.
using Registry = std::vector<std::u16string>;

struct Operation {
  const char* name;
  ArgumentKind argument;
  void (*run)(const Operation& self, PortHandle handle, const Arguments& arguments, Registry& registry);
  std::size_t row;  // the operation's row in its family's table
};

const std::vector<Operation>& Catalogue();
// The catalogue index of the operation with that name; aborts for none.
uint8_t IndexOf(const char* name);

}  // namespace zirori::fuzz
