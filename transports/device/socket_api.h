// The system's socket headers, for the sources of both platforms that use
// getaddrinfo and socket addresses (not for other headers).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
