// The platform of programs that link the portable sources in and bind a
// transport function with BindTransport themselves.
#include <cstring>

#include "core/platform.h"

namespace zirori {

void CopyText(char* destination, const char* source) { std::strcpy(destination, source); }

}  // namespace zirori
