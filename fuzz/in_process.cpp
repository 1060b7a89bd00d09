// The one platform service the portable sources need besides the transport:
// the copy of a reply text into a caller's buffer. A program that links the
// library in binds its transport with zirori::BindTransport itself.
#include <cstring>

#include "core/library_state.h"

namespace zirori {

void CopyText(char* destination, const char* source) { std::strcpy(destination, source); }

}  // namespace zirori
