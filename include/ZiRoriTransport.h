/*
 * ZiRoriTransport.h: the contract between the ZiRori library (or any host)
 * and a transport module (TUMONIO.DLL on Windows, libtumonio.so on Linux).
 * For those who write a transport, and for hosts that look up its optional
 * diagnostics. C linkage; compiles as C99 and as C++.
 *
 * A module exports MonitorIoControl and may export any of the three
 * diagnostics below, all undecorated and ZIRORI_CALL. The library makes one
 * call at a time (it is single-threaded); a module needs no locks for the
 * host's sake.
 */
#ifndef ZIRORI_TRANSPORT_H
#define ZIRORI_TRANSPORT_H

#include "ZiRori.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * int32_t MonitorIoControl(port, code, in, in_len, out, out_cap, out_len)
 *
 * One exchange with the printer behind `port`. Returns non-zero on success
 * (the library takes 1; a module of ours returns 1) and 0 on failure.
 *
 * port     the registered port name, UTF-16, terminated within
 *          ZIRORI_TRANSPORT_PORT_UNITS code units. Null, or no terminator
 *          within that many units: the call fails.
 * code     ZIRORI_QUERY_CONTROL_CODE: send `in`, then read one reply frame
 *          (8 decimal digits giving the payload's length, then the payload)
 *          into `out`. ZIRORI_WRITE_CONTROL_CODE: send `in`; nothing is read.
 *          Any other code: the call fails and nothing is sent.
 * in       the bytes to send: a whole command block (ESC, the name filled with
 *          spaces to 23 characters, an 8-character length field) or, for a
 *          write, the next piece of the payload the last block announced.
 *          Null with in_len 0 sends nothing; null with in_len > 0 fails.
 * in_len   the number of bytes at `in`.
 * out      a query's reply buffer of out_cap bytes. A query needs one: null
 *          fails the query, whatever out_cap says (no reply frame is shorter
 *          than its 8-digit length field). A write neither reads nor writes
 *          `out` and `out_cap`.
 * out_cap  the capacity of `out`. A reply frame longer than out_cap either
 *          fails the query (out holds none of it) or is cut to out_cap
 *          bytes, which the notice then says; the count never exceeds it.
 * out_len  a query's count: needed (null fails the query). After a query that
 *          succeeds, the number of reply bytes stored at `out`, never more
 *          than out_cap; after a query that fails, 0. A write does not touch
 *          it (null is fine).
 *
 * The pieces of one write: a block that announces a payload is followed by
 * write calls that carry it. A query, or a write piece that begins like a
 * command block (unless it is the payload's first piece and fits what is
 * owed), abandons the payload still owed on that port: the printer discards
 * the unfinished command and the new call goes ahead; the module says so in
 * its notice. A write piece that starts no command and continues none (its
 * first byte is not ESC and no payload is owed) fails, and nothing of it is
 * taken as a command.
 *
 * A failed call never leaves a command half-sent on the port's line for the
 * next call to continue.
 */
#define ZIRORI_TRANSPORT_ENTRY "MonitorIoControl"
#define ZIRORI_TRANSPORT_PORT_UNITS 20

/*
 * Optional diagnostics, looked up by name in the bound module; a host does
 * without any that is absent. Each takes nothing and returns UTF-8 text in
 * one line, never null, valid until the module's next call of any kind.
 */
typedef const char *(ZIRORI_CALL *ZiRoriMonitorText)(void);

/* Why this process's last MonitorIoControl call failed; "" after a call that
 * succeeded (unless the module knows the reply it stored is bad, as the
 * simulated printer's malformed frame), and before any call. */
#define ZIRORI_MONITOR_LAST_ERROR "MonitorLastError"
/* What the calls since the host last read this could not do although they
 * succeeded or failed for another reason (a record not kept, a command
 * abandoned, stale bytes dropped); "" when there is nothing to say. Several
 * are joined by "; ". Reading it lets the next call start afresh. */
#define ZIRORI_MONITOR_LAST_NOTICE "MonitorLastNotice"
/* Where the printer or the module's state lives: a file, a device path or an
 * endpoint such as tcp://HOST:PORT; "" when nothing applies or is known yet. */
#define ZIRORI_MONITOR_LOCATION "MonitorLocation"

#ifdef __cplusplus
}
#endif

#endif
