// Process-wide state of the library: the bound transport, the port registry
// and the two shared buffers, all defined in library_state.cpp. All of it is
// zero when the library loads, and ResetLibraryState makes it so again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZiRori.h"

namespace zirori {

constexpr std::size_t kBufferSize = 4096;
constexpr std::size_t kLengthFieldSize = 8;
constexpr std::size_t kMaxPayload = kBufferSize - kLengthFieldSize;
constexpr int32_t kMaxPorts = 10;
constexpr std::size_t kPortSlotUnits = 20;  // 19 code units and the terminator

extern ZiRoriMonitorIoControl BoundEntryPoint;
extern ZiRoriPortChar PortTable[kMaxPorts][kPortSlotUnits];
extern int32_t PortCount;

// Blocks are formatted here and sent from here.
extern unsigned char CommandBuffer[kBufferSize];
// Every framed query's reply: the transport's bytes and the terminator
// behind them. The queries read their payload where it stands.
extern unsigned char RawReply[kBufferSize + 1];

// Zeroes the registry and the buffers; the bound entry point stays.
void ResetLibraryState();

// Binds `entry_point` (null: none, every exchange fails) to a reset state.
void BindTransport(ZiRoriMonitorIoControl entry_point);

}  // namespace zirori
