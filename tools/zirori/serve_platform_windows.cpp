#include "serve_platform.h"

namespace zirori::tool::metrics {

void CloseConnection(socket_t sock) {
  shutdown(sock, SD_BOTH);
  closesocket(sock);
}

void EndSending(socket_t sock) { shutdown(sock, SD_SEND); }

void ListeningSocketOptions(socket_t sock) {
  BOOL yes = TRUE;
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

std::tm UtcParts(std::time_t seconds) {
  std::tm parts{};
  gmtime_s(&parts, &seconds);
  return parts;
}

}  // namespace zirori::tool::metrics
