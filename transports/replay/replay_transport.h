/* The replay transport module: answers every MonitorIoControl call from a
 * recording made by the record module, with the optional diagnostics of
 * transport_diagnostics.h. */
#ifndef ZIRORI_REPLAY_TRANSPORT_H
#define ZIRORI_REPLAY_TRANSPORT_H

/* Its diagnostics (transport_exports.h): MonitorLastError says why a call
 * could not be answered, MonitorLocation the recording. */
#include "transport_exports.h"

/* Settings read on every exchange. */
/* The recording. */
#define ZIRORI_REPLAY_FILE_VARIABLE "ZIRORI_REPLAY_FILE"
/* "in-order" (the default) or "by-command". */
#define ZIRORI_REPLAY_MODE_VARIABLE "ZIRORI_REPLAY_MODE"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the recording `file` and tells what it holds; sends nothing.
 * *state is 0 when it is well formed, 1 when it is not (the text is the
 * reason, "line N: why"), 2 when it cannot be read (the text says why).
 * When well formed, the text is a JSON object: "calls" (their number) and
 * "commands", per command in the order of their first call, objects with
 * "command", "kind" ("query" or "write"), "calls", "failed" and
 * "bytes_sent". UTF-8, never null, valid until the module's next call. */
typedef const char *(ZIRORI_CALL *ReplayCheckFn)(const char *file, int32_t *state);
#define ZIRORI_REPLAY_CHECK "ReplayCheck"
const char *ZIRORI_CALL ReplayCheck(const char *file, int32_t *state);

#ifdef __cplusplus
}
#endif

#endif
