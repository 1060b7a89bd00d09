#include <sys/socket.h>
#include <unistd.h>

#include "serve_platform.h"

namespace zirori::tool::metrics {

void CloseConnection(socket_t sock) {
  shutdown(sock, SHUT_RDWR);
  close(sock);
}

void EndSending(socket_t sock) { shutdown(sock, SHUT_WR); }

void ListeningSocketOptions(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::tm UtcParts(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

}  // namespace zirori::tool::metrics
