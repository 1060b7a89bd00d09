// The reasons a line gives, the same on every platform.
#pragma once

#include <cstddef>
#include <string>

namespace zirori::device {

// Why a reply ended when the far end went away.
inline const char* GoneReason(bool socket, bool usb_printer) {
  if (socket) return "the printer closed the connection";
  return usb_printer ? "the printer was unplugged" : "the line hung up";
}

// A write that the line took no byte of for a timeout.
inline std::string NoByteTaken(int timeout_ms, std::size_t sent, std::size_t size) {
  return "the printer took no byte within " + std::to_string(timeout_ms) + " ms, after " + std::to_string(sent) +
         " of " + std::to_string(size) + " bytes";
}

}  // namespace zirori::device
