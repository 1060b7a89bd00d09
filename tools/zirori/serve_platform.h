// The service's few calls that differ between the platforms.
#pragma once

#include <httplib.h>

#include <ctime>

namespace zirori::tool::metrics {

// Shuts a connection down and closes it.
void CloseConnection(socket_t sock);
// Ends the sending side of a connection: the peer reads the end of the data.
void EndSending(socket_t sock);
// Options of the listening socket: its address may be taken again at once
// after a restart, but never shared with a second process (the HTTP
// library's own choice on Linux, SO_REUSEPORT, would let a second instance
// on the same port take half of the connections).
void ListeningSocketOptions(socket_t sock);
// `seconds` as UTC calendar time.
std::tm UtcParts(std::time_t seconds);

}  // namespace zirori::tool::metrics
