// The port name that the library passes a transport, as text.
#pragma once

#include <cstddef>
#include <string>

#include "ZiRori.h"

namespace zirori::transport {

// The longest port name the library passes, and its terminator.
constexpr std::size_t kPortUnits = 20;
// Why PortName fails for a name that is not null.
constexpr const char* kUnterminatedPortName = "the port name has no terminator within 20 code units";

// The port name as passed (UTF-16, up to its terminator within kPortUnits
// code units) as UTF-8; lone surrogates become U+FFFD. False for a null
// pointer or a name without a terminator in reach.
bool PortName(const ZiRoriPortChar* port, std::string* name);

}  // namespace zirori::transport
