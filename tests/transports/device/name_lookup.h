// Cases that reach the printer by the name "localhost" need the machine to
// resolve it to 127.0.0.0/8, where the printer listens; a machine without a
// hosts entry for it skips them, saying why.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace zirori::device_test {

// Empty when NAME resolves to an IPv4 loopback address, else why not.
inline std::string WhyNoIpv4Loopback(const char* name) {
  addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(name, nullptr, &hints, &found);
  if (status != 0) return std::string(name) + " does not resolve here: " + gai_strerror(status);
  bool loopback = false;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
    loopback = loopback || (ntohl(address->sin_addr.s_addr) >> 24) == 127;
  }
  freeaddrinfo(found);
  return loopback ? std::string() : std::string(name) + " resolves to no 127.0.0.0/8 address here";
}

}  // namespace zirori::device_test
