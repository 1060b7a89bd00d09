// What the line of every platform shares: its limits and the reasons it gives.
#pragma once

#include <cstddef>
#include <string>

#include "busy_marker.h"

namespace zirori::device {

// Whoever holds a printer's lock may spend a timeout on each of connecting,
// writing and reading; waiting that long for it is still bounded.
constexpr int kLockWaitTimeouts = 3;
// Stale bytes are dropped up to this many per exchange; a line that keeps
// sending more is left to fail the frame check.
constexpr std::size_t kMaxStale = 1 << 20;

// A wait for the printer that `holder` kept from this exchange to its end.
inline std::string LockBusy(int timeout_ms, const std::string& holder = "another exchange held the printer's lock") {
  return ZIRORI_BUSY_MARKER + holder + " for " + std::to_string(timeout_ms * kLockWaitTimeouts) + " ms";
}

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
