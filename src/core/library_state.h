// Process-wide state of the library: the bound transport, the port registry
// and the three shared buffers, all defined in library_state.cpp. All of it is
// zero when the library loads, and ResetLibraryState makes it so again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZiRori.h"
#include "zirori/protocol.h"

namespace zirori {

extern ZiRoriMonitorIoControl BoundEntryPoint;
extern ZiRoriPortChar PortTable[kMaxPorts][kPortSlotUnits];
extern int32_t PortCount;

// Blocks are formatted here and sent from here.
extern unsigned char CommandBuffer[kBufferSize];
// Every framed query's reply: the transport's bytes and the terminator
// behind them.
extern unsigned char RawReply[kBufferSize + 1];
// The payload of the last query operation's reply and a NUL behind it; the
// operations parse it or copy text out of it.
extern unsigned char ReplyArea[kBufferSize];

// Zeroes the registry and the buffers; the bound entry point stays.
void ResetLibraryState();

// Binds `entry_point` (null: none, every exchange fails) to a reset state.
void BindTransport(ZiRoriMonitorIoControl entry_point);

}  // namespace zirori
