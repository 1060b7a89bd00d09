// The three exchanges with the printer, and the query pattern that the
// query operations share.
#pragma once

#include <cstdint>

#include "ZiRori.h"

namespace zirori {

// Runs the block now in CommandBuffer as a framed query into a cleared
// ReplyArea, so that the reply is read without bytes of any earlier one.
// Returns the payload length, or a negative value when the exchange failed.
int32_t QueryIntoReplyArea(PortHandle port, uint32_t block_length);

}  // namespace zirori
