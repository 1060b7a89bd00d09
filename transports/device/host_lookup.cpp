/*
 * Resolves a host in bounded time and derives a lock key from a socket address. Numeric hosts are
 * parsed in the calling thread; names go to a worker thread that shares a small state block with
 * the caller. Whichever side comes second under that block's mutex sees what the other decided, so
 * the address list is either handed over or freed by the worker.
 */
#include "host_lookup.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "socket_api.h"

namespace zirori::device {
namespace {

// A colon marks IPv6, since a host name has none; a string of digits and dots alone is taken as
// numeric, and so is an empty one.
bool IsNumericHost(const std::string& host) {
  return host.find(':') != std::string::npos ||
         host.find_first_not_of("0123456789.") == std::string::npos;
}

// A host name lookup, shared by the exchange and the thread that runs it:
// an exchange whose time is up leaves, and the thread cleans up after it.
struct SharedLookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  int status = 0;
  addrinfo* result = nullptr;
};

}  // namespace

bool LookUpHost(const Endpoint& endpoint, int budget_ms, addrinfo** found, std::string* error) {
  const std::string service = std::to_string(endpoint.port);
  addrinfo hints {};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  if (IsNumericHost(endpoint.host)) {
    hints.ai_flags |= AI_NUMERICHOST;
    const int status = getaddrinfo(endpoint.host.c_str(), service.c_str(), &hints, found);
    if (status != 0) *error = std::string("not an address: ") + gai_strerror(status);
    return status == 0;
  }
  auto shared = std::make_shared<SharedLookup>();
  // Everything is captured by value because the worker may outlive this call; its own shared
  // pointer keeps the mutex and state alive after a detach.
  std::thread worker([shared, host = endpoint.host, service, hints] {
    addrinfo* result = nullptr;
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->abandoned) {
      if (status == 0) freeaddrinfo(result);
      return;
    }
    shared->status = status;
    shared->result = result;
    shared->done = true;
    shared->finished.notify_one();
  });
  std::unique_lock<std::mutex> lock(shared->mutex);
  // The predicate covers a lookup that finishes before the wait begins, as well as spurious
  // wakeups.
  const bool done = shared->finished.wait_for(lock, std::chrono::milliseconds(budget_ms), [&] { return shared->done; });
  if (!done) {
    // Set while the mutex is still held, so the worker cannot publish a result between the timeout
    // and this mark.
    shared->abandoned = true;
    lock.unlock();
    worker.detach();
    *error = "the host name was not resolved within " + std::to_string(budget_ms) + " ms";
    return false;
  }
  lock.unlock();
  // The worker has published and only has to return, so this join is brief; afterwards the state
  // is read without the lock.
  worker.join();
  if (shared->status != 0) {
    *error = std::string("cannot resolve the host: ") + gai_strerror(shared->status);
    return false;
  }
  *found = shared->result;
  return true;
}

bool TcpLockKey(const void* address, unsigned length, std::string* key) {
  const auto* given = static_cast<const sockaddr*>(address);
  sockaddr_in mapped {};
  if (given->sa_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&static_cast<const sockaddr_in6*>(address)->sin6_addr)) {
    const auto* v6 = static_cast<const sockaddr_in6*>(address);
    mapped.sin_family = AF_INET;
    mapped.sin_port = v6->sin6_port;
    std::memcpy(&mapped.sin_addr, &v6->sin6_addr.s6_addr[12], sizeof mapped.sin_addr);
    given = reinterpret_cast<const sockaddr*>(&mapped);
    length = sizeof mapped;
  }
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (getnameinfo(given, static_cast<socklen_t>(length), host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return false;
  }
  // inet_ntop's form: lower-case hexadecimal, the longest zero run as "::".
  *key = given->sa_family == AF_INET6 ? "[" + std::string(host) + "]" : std::string(host);
  *key += std::string("-") + port;
  return true;
}

}  // namespace zirori::device
