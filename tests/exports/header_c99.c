/* The public header as a C99 host sees it: it comes first, needs nothing
 * included before it, survives a second inclusion, and its constants are
 * integer constant expressions of the documented values. Built with
 * -std=c99 -pedantic and strict prototypes; a warning fails the build. */
#include "ZiRori.h"
#include "ZiRori.h"

#define HEADER_CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

HEADER_CHECK(status_invalid_is_the_lowest_int32, StatusInvalid == INT32_MIN);
HEADER_CHECK(status_class_mask_covers_the_classes,
             (StatusClass1 | StatusClass2 | StatusClass3 | StatusClass4 | StatusClassFU) == StatusClassMask);
HEADER_CHECK(port_names_are_utf16, sizeof(ZiRoriPortChar) == 2);
HEADER_CHECK(port_handles_are_int32, sizeof(PortHandle) == 4 && (PortHandle)-1 < 0);
HEADER_CHECK(query_code, ZIRORI_QUERY_CONTROL_CODE == 0x0022003CUL);
HEADER_CHECK(write_code, ZIRORI_WRITE_CONTROL_CODE == 0x00220038UL);

/* A host keeps typed pointers to the entry points. */
ZiRoriMonitorIoControl header_c99_transport_entry;
int32_t (ZIRORI_CALL *header_c99_raw_query)(PortHandle, const void *, uint32_t, void *, uint32_t,
                                            uint32_t *) = KtGetCommand;
