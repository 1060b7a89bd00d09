/* The device transport: printers on USB printer-class devices, serial lines
 * (COM ports on Windows), pseudo-terminals and raw TCP, with the optional
 * diagnostics of ZiRoriTransport.h. */
#ifndef ZIRORI_DEVICE_TRANSPORT_H
#define ZIRORI_DEVICE_TRANSPORT_H

/* Its diagnostics (ZiRoriTransport.h): MonitorLastError says why the last
 * exchange failed, or "" after a success; MonitorLastNotice what it noticed
 * although it succeeded (stale bytes discarded, a command left unfinished
 * and abandoned, a port map line ignored); MonitorLocation the endpoint
 * of the last exchange: a device path or tcp://HOST:PORT. */
#include "ZiRoriTransport.h"

/* Settings read on every exchange. */
#define ZIRORI_DEVICE_TIMEOUT_VARIABLE "ZIRORI_TIMEOUT_MS"
#define ZIRORI_DEVICE_PORTS_VARIABLE "ZIRORI_PORTS"
#ifdef _WIN32
#define ZIRORI_DEVICE_DEFAULT_PORTS "%ProgramData%\\ZiRori\\ports.conf"
#else
#define ZIRORI_DEVICE_DEFAULT_PORTS "/etc/zirori/ports.conf"
#endif
/* The folder of the lock files (default: the system's lock folder on Linux,
 * %ProgramData%\ZiRori\locks on Windows). */
#define ZIRORI_DEVICE_LOCK_DIR_VARIABLE "ZIRORI_LOCK_DIR"

#endif
