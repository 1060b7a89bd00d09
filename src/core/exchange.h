// The exchanges with the printer as the operations use them: one write
// exchange per piece, and the framed query that every query operation makes.
#pragma once

#include <cstdint>

#include "core/library_state.h"

namespace zirori {

// One write exchange: the transport's result, or 0 for an unregistered
// handle or a transport without an entry point.
int32_t WriteExchange(PortHandle port, const void* bytes, uint32_t count);

// Sends the `block_length` bytes now in CommandBuffer as a framed query.
// Returns the payload length (0 to 4088), with the payload at ReplyPayload()
// and a NUL behind it, or -1 when the exchange failed or the reply was
// refused. Readings of the payload stop at that NUL or at the length, so
// that no byte of an earlier reply is ever read.
int32_t QueryExchange(PortHandle port, uint32_t block_length);

inline const unsigned char* ReplyPayload() { return RawReply + kLengthFieldSize; }

}  // namespace zirori
