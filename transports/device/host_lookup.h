// The addresses of a TCP endpoint's host within a time budget.
#pragma once

#include <string>

#include "port_names.h"

struct addrinfo;

namespace zirori::device {

// A numeric address needs no lookup; a host name is looked up in a thread of
// its own, so that a slow resolver cannot hold the exchange past `budget_ms`
// (a lookup still running then is left to finish on its own). The caller
// frees `*found` with freeaddrinfo.
bool LookUpHost(const Endpoint& endpoint, int budget_ms, addrinfo** found, std::string* error);

// The lock file name's key of the address connect() will be given: the
// numeric address (lower-case, an IPv4-mapped IPv6 address as IPv4, IPv6 in
// brackets), a dash and the port: "127.0.0.1-9100", "[::1]-9100". False
// for an address without a numeric form.
bool TcpLockKey(const void* address, unsigned length, std::string* key);

}  // namespace zirori::device
