#include <winsock2.h>

#include "platform/service.h"

namespace zirori::platform {

int ClaimListeningAddress(std::intptr_t socket) {
  // Without SO_EXCLUSIVEADDRUSE a second process could bind the same port.
  BOOL yes = TRUE;
  return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                    sizeof yes) == 0
             ? 0
             : WSAGetLastError();
}

// Windows has no such limit on sockets.
void RaiseDescriptorLimit() {}

// Windows has no SIGPIPE: a write to a closed pipe or socket fails.
void IgnoreBrokenPipes() {}

}  // namespace zirori::platform
