/* The record transport module: forwards every MonitorIoControl call to the
 * real transport and appends it to a recording (JSON Lines), with the
 * optional diagnostics of transport_diagnostics.h. */
#ifndef ZIRORI_RECORD_TRANSPORT_H
#define ZIRORI_RECORD_TRANSPORT_H

/* Its diagnostics (transport_exports.h): MonitorLastError and
 * MonitorLocation are the real transport's (or why it cannot be bound);
 * MonitorLastNotice the real transport's notice, and what the module could
 * not record. */
#include "transport_exports.h"

/* Settings read on every exchange. */
/* The real transport's module file, a full path. */
#define ZIRORI_RECORD_TRANSPORT_VARIABLE "ZIRORI_RECORD_TRANSPORT"
/* The recording, appended to. */
#define ZIRORI_RECORD_FILE_VARIABLE "ZIRORI_RECORD_FILE"
/* "full": every byte of large pieces, not their summary. */
#define ZIRORI_RECORD_DATA_VARIABLE "ZIRORI_RECORD_DATA"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens `file` for appending as the exchanges will (created readable and
 * writable by its user only; a symbolic link or anything but a regular file
 * refused), and closes it again, so that a host can stop before anything is
 * sent. Returns "" when it can be written, else one line saying why; UTF-8,
 * never null, valid until the module's next call. Sends nothing. */
typedef const char *(ZIRORI_CALL *RecordProbeFn)(const char *file);
#define ZIRORI_RECORD_PROBE "RecordProbe"
const char *ZIRORI_CALL RecordProbe(const char *file);

#ifdef __cplusplus
}
#endif

#endif
