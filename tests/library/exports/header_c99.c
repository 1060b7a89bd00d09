/* The public header as a C99 host sees it: it comes first, needs nothing
 * included before it, survives a second inclusion, its constants are
 * integer constant expressions of the documented values, and every export
 * has the expected type. Built with -std=c99 -pedantic and strict
 * prototypes, where a warning fails the build, and linked against the
 * library: every name must resolve through the import library (on i686
 * with the argument size its declaration implies). Not run. */
#include "ZiRori.h"
#include "ZiRori.h"

#include "ZiRoriTransport.h"
#include "ZiRoriTransport.h"

#include "expected_exports_table.h"

#define HEADER_CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

HEADER_CHECK(status_invalid_is_the_lowest_int32, StatusInvalid == INT32_MIN);
HEADER_CHECK(status_class_mask_covers_the_classes,
             (StatusClass1 | StatusClass2 | StatusClass3 | StatusClass4 | StatusClassFU) == StatusClassMask);
HEADER_CHECK(port_names_are_utf16, sizeof(ZiRoriPortChar) == 2);
HEADER_CHECK(port_handles_are_int32, sizeof(PortHandle) == 4 && (PortHandle)-1 < 0);
HEADER_CHECK(port_slot_of_the_contract, ZIRORI_TRANSPORT_PORT_UNITS == 20);
HEADER_CHECK(query_code, ZIRORI_QUERY_CONTROL_CODE == 0x0022003CUL);
HEADER_CHECK(write_code, ZIRORI_WRITE_CONTROL_CODE == 0x00220038UL);

/* A pointer of the expected type to each export; a mismatch is an
 * incompatible-pointer warning. */
#define TYPED_ENTRY(name, ...) int32_t(ZIRORI_CALL *const header_c99_##name)(__VA_ARGS__) = name;
#define TYPED_TWIN(legacy_ordinal, legacy, plain_ordinal, plain, ...) \
  TYPED_ENTRY(legacy, __VA_ARGS__) TYPED_ENTRY(plain, __VA_ARGS__)
#define TYPED_SINGLE(ordinal, name, ...) TYPED_ENTRY(name, __VA_ARGS__)
EXPECTED_TWIN_EXPORTS(TYPED_TWIN)
EXPECTED_SINGLE_EXPORTS(TYPED_SINGLE)

ZiRoriMonitorIoControl header_c99_transport_entry;

int main(void) { return 0; }
