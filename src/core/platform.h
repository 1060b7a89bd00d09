// The contract between the portable sources and the platform files. Exactly
// one platform file is linked with the portable sources:
//   platform_linux.cpp    libZiRori.so: binds libtumonio.so in a constructor
//   platform_windows.cpp  ZiRori.dll: binds TUMONIO.DLL at process attach
//   platform_in_process.cpp  programs that link the library in (the fuzz
//                         targets, the benchmark): no hooks; the program
//                         calls BindTransport itself, where a load hook would
//
// A platform file provides CopyText and its load hooks. The hooks may call
// only these two routines of library_state.h:
//   at load:   BindTransport(the transport's MonitorIoControl, or null when
//              the module has none: every exchange then fails)
//   at unload: ResetLibraryState() (the transport module stays loaded)
// Nothing else of the platform reaches the portable sources.
#pragma once

#include "core/library_state.h"

namespace zirori {

// Copies a NUL-terminated text into a caller's buffer, terminator included:
// the platform's own string copy.
void CopyText(char* destination, const char* source);

}  // namespace zirori
