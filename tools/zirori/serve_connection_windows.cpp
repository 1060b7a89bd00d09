/*
 * Shuts a connection down both ways, then releases its Winsock handle.
 */
#include "serve_connection.h"

namespace zirori::tool::metrics {

void CloseConnection(socket_t sock) {
  shutdown(sock, SD_BOTH);
  closesocket(sock);
}

}  // namespace zirori::tool::metrics
