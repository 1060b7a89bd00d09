/*
 * Linux socket calls: closing a connection both ways, and rebinding a port despite connections in
 * TIME_WAIT.
 */
#include <sys/socket.h>
#include <unistd.h>

#include "serve_connection.h"

namespace zirori::tool::metrics {

void CloseConnection(socket_t sock) {
  shutdown(sock, SHUT_RDWR);
  close(sock);
}

void ListeningSocketOptions(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace zirori::tool::metrics
