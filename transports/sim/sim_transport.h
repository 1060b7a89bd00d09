/* The simulated printer's transport module: MonitorIoControl, and two
 * functions that a host (the zirori tool, a test) may look up in the loaded
 * module to explain a failed exchange. */
#ifndef ZIRORI_SIM_TRANSPORT_H
#define ZIRORI_SIM_TRANSPORT_H

#include "ZiRori.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Why the last exchange failed, or an empty string after a success. */
const char *ZIRORI_CALL SimLastError(void);
/* The state file that the exchanges use now. */
const char *ZIRORI_CALL SimStatePath(void);

typedef const char *(ZIRORI_CALL *SimTextFn)(void);

/* The environment variable that names the state file. */
#define ZIRORI_SIM_STATE_VARIABLE "ZIRORI_SIM_STATE"

#ifdef __cplusplus
}
#endif

#endif
