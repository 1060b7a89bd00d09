/*
 * Defines the shared state; binding a transport also clears the ports and buffers left from
 * before.
 */
#include "core/library_state.h"

#include <cstring>

namespace zirori {

ZiRoriMonitorIoControl BoundEntryPoint;
ZiRoriPortChar PortTable[kMaxPorts][kPortSlotUnits];
int32_t PortCount;
unsigned char CommandBuffer[kBufferSize];
// The extra byte holds the terminator when a reply fills the whole kBufferSize.
unsigned char RawReply[kBufferSize + 1];

void ResetLibraryState() {
  std::memset(PortTable, 0, sizeof PortTable);
  PortCount = 0;
  std::memset(CommandBuffer, 0, sizeof CommandBuffer);
  std::memset(RawReply, 0, sizeof RawReply);
}

void BindTransport(ZiRoriMonitorIoControl entry_point) {
  BoundEntryPoint = entry_point;
  ResetLibraryState();
}

}  // namespace zirori
