// The public header as a C++11 host sees it: self-contained, guarded, C
// linkage, warning-free with -pedantic and old-style casts flagged.
#include "ZiRori.h"
#include "ZiRori.h"

#include <type_traits>

static_assert(StatusInvalid == INT32_MIN, "StatusInvalid");
static_assert(std::is_same<decltype(StatusInvalid), int32_t>::value, "StatusInvalid is an int32_t");
static_assert(sizeof(ZiRoriPortChar) == 2, "port names are UTF-16");
static_assert(std::is_same<PortHandle, int32_t>::value, "PortHandle");

// The declarations have C linkage: a C++ declaration of the same name with
// other parameters would be a conflicting C function, not an overload.
extern "C" int32_t ZIRORI_CALL GetStatus(PortHandle port);
