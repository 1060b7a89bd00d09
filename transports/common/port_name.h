// The port name a host passes, as UTF-8: the simulated printer's key, the
// recording's field. Written once for every module.
#pragma once

#include <string>

#include "ZiRoriTransport.h"

namespace zirori::transport {

// The name up to its terminator within ZIRORI_TRANSPORT_PORT_UNITS code
// units, UTF-16 to UTF-8; lone surrogates become U+FFFD. False for a null
// pointer or a name without a terminator in reach.
bool PortNameUtf8(const ZiRoriPortChar* port, std::string* name);

}  // namespace zirori::transport
