/* The exports of every transport module of ours, defined once in
 * transport_entry.cpp; the contract they keep is ZiRoriTransport.h. */
#ifndef ZIRORI_TRANSPORT_EXPORTS_H
#define ZIRORI_TRANSPORT_EXPORTS_H

#include "ZiRoriTransport.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t ZIRORI_CALL MonitorIoControl(const ZiRoriPortChar *port, uint32_t code, const void *in, uint32_t in_len,
                                     void *out, uint32_t out_cap, uint32_t *out_len);
const char *ZIRORI_CALL MonitorLastError(void);
const char *ZIRORI_CALL MonitorLastNotice(void);
const char *ZIRORI_CALL MonitorLocation(void);

#ifdef __cplusplus
}
#endif

#endif
