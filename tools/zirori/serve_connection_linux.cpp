#include <sys/socket.h>
#include <unistd.h>

#include "serve_connection.h"

namespace zirori::tool::metrics {

void CloseConnection(socket_t sock) {
  shutdown(sock, SHUT_RDWR);
  close(sock);
}

}  // namespace zirori::tool::metrics
