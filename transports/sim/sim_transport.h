/* The simulated printer's transport module: MonitorIoControl and the
 * optional diagnostics of transport_diagnostics.h. */
#ifndef ZIRORI_SIM_TRANSPORT_H
#define ZIRORI_SIM_TRANSPORT_H

#include "transport_diagnostics.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Why the last exchange failed, or an empty string after a success. */
const char *ZIRORI_CALL MonitorLastError(void);
/* What the last exchange could not keep although it succeeded, or "". */
const char *ZIRORI_CALL MonitorLastNotice(void);
/* The state file that the exchanges use now. */
const char *ZIRORI_CALL MonitorLocation(void);

/* The environment variable that names the state file. */
#define ZIRORI_SIM_STATE_VARIABLE "ZIRORI_SIM_STATE"

#ifdef __cplusplus
}
#endif

#endif
