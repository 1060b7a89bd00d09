/* The simulated printer's transport module: MonitorIoControl and the
 * optional diagnostics of ZiRoriTransport.h. */
#ifndef ZIRORI_SIM_TRANSPORT_H
#define ZIRORI_SIM_TRANSPORT_H

/* Its diagnostics (ZiRoriTransport.h): MonitorLastError says why the last
 * exchange failed, or "" after a success; MonitorLastNotice what the last
 * exchange could not keep although it succeeded, or ""; MonitorLocation the
 * state file that the exchanges use now. */
#include "ZiRoriTransport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Control of the simulated printer, outside its exchanges (no exchange is
 * counted). `command` is "show", "reset" or "set"; `port` the port's name in
 * UTF-8 (its key in the state file); `argument` is "dotted.key=value" for
 * "set" (checked by the rules of a loaded state file) and ignored (may be
 * null) otherwise. Returns UTF-8 text, never null, valid until the module's
 * next call: on success (*ok = 1) the port's complete state as a JSON
 * object, after the change; on failure (*ok = 0) one line saying why. */
typedef const char *(ZIRORI_CALL *SimControlFn)(const char *command, const char *port, const char *argument,
                                                 int32_t *ok);
#define ZIRORI_SIM_CONTROL "SimControl"
const char *ZIRORI_CALL SimControl(const char *command, const char *port, const char *argument, int32_t *ok);

/* The environment variable that names the state file. */
#define ZIRORI_SIM_STATE_VARIABLE "ZIRORI_SIM_STATE"
/* The environment variable that bounds the wait for the state file's lock
 * (whole milliseconds, 0 to 3600000; 30000 when unset). */
#define ZIRORI_SIM_LOCK_TIMEOUT_VARIABLE "ZIRORI_SIM_LOCK_TIMEOUT_MS"

#ifdef __cplusplus
}
#endif

#endif
