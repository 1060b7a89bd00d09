// Process-wide state of the library: the bound transport, the port registry
// and the three shared buffers. All of it is zero when the library loads.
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

extern unsigned char CommandBuffer[kBufferSize];
extern unsigned char RawReply[kBufferSize + 1];
extern unsigned char ReplyArea[kBufferSize];

// Called by the platform's load hooks.
void BindTransport(ZiRoriMonitorIoControl entry_point);
void ResetRegistry();

// The platform's copy of a NUL-terminated text into a caller's buffer.
void CopyText(char* destination, const char* source);

}  // namespace zirori
