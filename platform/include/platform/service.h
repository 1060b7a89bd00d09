// What a network service needs of the platform beyond its socket library:
// a listening address of its own, descriptors for as many connections as
// the system allows, and writes to a client that has gone failing instead
// of ending the process.
#pragma once

#include <cstdint>

namespace zirori::platform {

// Readies the open, unbound TCP socket `socket` (a descriptor, a SOCKET) to
// listen: its address may be taken again at once after a restart, but never
// shared with a second process, so that a port in use fails the bind.
// Returns 0, or the system's error code.
int ClaimListeningAddress(std::intptr_t socket);
// Raises the soft limit of open descriptors to the hard limit (where there
// is one).
void RaiseDescriptorLimit();
// A write to a pipe or socket whose reader has gone fails (EPIPE) instead
// of ending the process by a signal. Nothing to do where there is no such
// signal.
void IgnoreBrokenPipes();

}  // namespace zirori::platform
