#include "serve_platform.h"

namespace zirori::tool::metrics {

void Listen(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& address, int backlog,
            boost::system::error_code& error) {
  // Without SO_EXCLUSIVEADDRUSE a second process could bind the same port.
  acceptor.open(address.protocol(), error);
  if (error) return;
  BOOL yes = TRUE;
  if (setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes) != 0) {
    error = boost::system::error_code(WSAGetLastError(), boost::asio::error::get_system_category());
    return;
  }
  acceptor.bind(address, error);
  if (!error) acceptor.listen(backlog, error);
}

// Windows has no such limit on sockets.
void RaiseDescriptorLimit() {}

std::tm UtcParts(std::time_t seconds) {
  std::tm parts{};
  gmtime_s(&parts, &seconds);
  return parts;
}

}  // namespace zirori::tool::metrics
