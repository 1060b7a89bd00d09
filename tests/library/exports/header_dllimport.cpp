// A Windows host that defines ZIRORI_API as __declspec(dllimport) before the
// header: every declaration must still compile without a warning, and every
// export link through the import library (on i686 under its decorated name).
// A call goes through the import table entry itself. Built, not run.
#define ZIRORI_API __declspec(dllimport)
#include "ZiRori.h"

#include "expected_exports_table.h"

// Pointers of external linkage, so that every one is kept with its import.
#define IMPORTED_ENTRY(name, ...) int32_t(ZIRORI_CALL* imported_##name)(__VA_ARGS__) = name;
#define IMPORTED_TWIN(legacy_ordinal, legacy, plain_ordinal, plain, ...) \
  IMPORTED_ENTRY(legacy, __VA_ARGS__) IMPORTED_ENTRY(plain, __VA_ARGS__)
#define IMPORTED_SINGLE(ordinal, name, ...) IMPORTED_ENTRY(name, __VA_ARGS__)
EXPECTED_TWIN_EXPORTS(IMPORTED_TWIN)
EXPECTED_SINGLE_EXPORTS(IMPORTED_SINGLE)

int main(int argc, char**) { return argc > 1 ? GetStatus(argc) : 0; }
