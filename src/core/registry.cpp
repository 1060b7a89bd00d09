// PortInitialize: the registry of port names in PortTable.
#include "core/library_state.h"

namespace zirori {
namespace {

// Length of a name up to its terminator, or kPortSlotUnits when the name does
// not fit a slot (it is never read further than that).
std::size_t BoundedLength(const ZiRoriPortChar* name) {
  std::size_t n = 0;
  while (n < kPortSlotUnits && name[n] != 0) ++n;
  return n;
}

bool SameName(const ZiRoriPortChar* slot, const ZiRoriPortChar* name, std::size_t length) {
  for (std::size_t i = 0; i <= length; ++i) {
    if (slot[i] != name[i]) return false;
  }
  return true;
}

}  // namespace
}  // namespace zirori

using namespace zirori;

extern "C" int32_t ZIRORI_CALL PortInitialize(const ZiRoriPortChar* port_name) {
  if (port_name == nullptr) return -1;
  const std::size_t length = BoundedLength(port_name);
  if (length >= kPortSlotUnits) return -1;  // never truncated: two names must not share a slot
  for (int32_t i = 0; i < PortCount; ++i) {
    if (SameName(PortTable[i], port_name, length)) return i + 1;
  }
  if (PortCount == kMaxPorts) return -1;
  ZiRoriPortChar* slot = PortTable[PortCount];
  for (std::size_t i = 0; i <= length; ++i) slot[i] = port_name[i];
  return ++PortCount;
}
