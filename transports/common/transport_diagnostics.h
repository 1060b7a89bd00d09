/* Optional diagnostics that a transport module may export beside
 * MonitorIoControl. A host looks each one up by name in the module that the
 * library bound and does without it when it is absent; no host needs more of
 * a transport than these names. Every text is UTF-8, never null, and stays
 * valid until the module's next call. All of them use ZIRORI_CALL. */
#ifndef ZIRORI_TRANSPORT_DIAGNOSTICS_H
#define ZIRORI_TRANSPORT_DIAGNOSTICS_H

#include "ZiRori.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Why the last exchange of this process failed, in one line; "" after a
 * success or when the transport cannot tell. */
typedef const char *(ZIRORI_CALL *MonitorTextFn)(void);

#define ZIRORI_DIAGNOSTIC_LAST_ERROR "MonitorLastError"
/* What the last exchange could not do although it succeeded (for example
 * keep a record of it), in one line; "" when there is nothing to say. */
#define ZIRORI_DIAGNOSTIC_LAST_NOTICE "MonitorLastNotice"
/* Where the transport's printer or state lives: a file, a device or an
 * endpoint; "" when nothing applies. */
#define ZIRORI_DIAGNOSTIC_LOCATION "MonitorLocation"

#ifdef __cplusplus
}
#endif

#endif
