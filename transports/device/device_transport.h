/* The device transport: printers on USB printer-class devices, serial lines,
 * pseudo-terminals and raw TCP, with the optional diagnostics of
 * transport_diagnostics.h. Linux only. */
#ifndef ZIRORI_DEVICE_TRANSPORT_H
#define ZIRORI_DEVICE_TRANSPORT_H

#include "transport_diagnostics.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Why the last exchange failed, or "" after a success. */
const char *ZIRORI_CALL MonitorLastError(void);
/* What the last exchange noticed although it succeeded (stale bytes
 * discarded, an unusable ZIRORI_TIMEOUT_MS, a port map line ignored). */
const char *ZIRORI_CALL MonitorLastNotice(void);
/* The endpoint of the last exchange: a device path or tcp://HOST:PORT. */
const char *ZIRORI_CALL MonitorLocation(void);

/* Settings read on every exchange. */
#define ZIRORI_DEVICE_TIMEOUT_VARIABLE "ZIRORI_TIMEOUT_MS"
#define ZIRORI_DEVICE_PORTS_VARIABLE "ZIRORI_PORTS"
#define ZIRORI_DEVICE_DEFAULT_PORTS "/etc/zirori/ports.conf"

#ifdef __cplusplus
}
#endif

#endif
