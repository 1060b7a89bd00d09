/* A transport's reason for a failed exchange (MonitorLastError) that holds
 * this marker tells of a printer whose lock another process held for the
 * whole wait: the printer is busy, not gone. */
#ifndef ZIRORI_BUSY_MARKER_H
#define ZIRORI_BUSY_MARKER_H

#define ZIRORI_BUSY_MARKER "busy: "

#endif
