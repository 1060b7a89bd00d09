// The service's few calls that differ between the platforms.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <ctime>

namespace zirori::tool::metrics {

// Opens `acceptor` on `address` and listens. The address may be taken again
// at once after a restart, but never shared with a second process: a port
// in use fails with `error`.
void Listen(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& address, int backlog,
            boost::system::error_code& error);
// Raises the soft limit of open descriptors to the hard limit (where there
// is one), for as many connections as the system allows.
void RaiseDescriptorLimit();
// `seconds` as UTC calendar time.
std::tm UtcParts(std::time_t seconds);

}  // namespace zirori::tool::metrics
