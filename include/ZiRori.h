/*
 * ZiRori: Printer Status API 1.2.0
 *
 * Asks a printer about its state and drives maintenance through the
 * transport module (TUMONIO.DLL on Windows, libtumonio.so on Linux), which
 * the library binds when it is loaded. Register a port name with
 * PortInitialize and pass the handle it returns to every other operation.
 *
 * Caller duties:
 *  - Calls must not overlap: the library keeps its command and reply buffers
 *    in single process-wide instances and takes no locks. Serialise calls.
 *  - Text queries write a NUL-terminated string into a buffer whose size is
 *    not passed; a buffer of 4096 bytes always suffices.
 *
 * Results that share a value cannot be told apart: -1 from a printer reply
 * looks like -1 from a failed exchange.
 *
 * Windows exports every function by name and by a fixed ordinal (listed per
 * declaration) and carries a version resource. Linux exports the same names;
 * ELF carries neither ordinals nor a version resource.
 */
#ifndef ZIRORI_H
#define ZIRORI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define ZIRORI_CALL __stdcall
#else
#define ZIRORI_CALL
#endif

/* ZIRORI_API stands before every declaration. It is empty unless the host
 * defines it before including this header, for example as
 * __declspec(dllimport) on Windows, which calls through the import table
 * directly. The library's exported names come from its export table, not
 * from this macro. */
#ifndef ZIRORI_API
#define ZIRORI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A UTF-16 code unit of a port name. */
#if defined(_WIN32)
typedef wchar_t ZiRoriPortChar;
#elif defined(__cplusplus)
typedef char16_t ZiRoriPortChar;
#else
typedef uint_least16_t ZiRoriPortChar;
#endif

/* 1-based number of a registered port; valid from 1 to the number of names
 * registered (at most 10). */
typedef int32_t PortHandle;

/* Status codes: one class bit (bits 16 to 20) and one detail bit (bits 0 to 9). */
#define StatusClass1 INT32_C(0x00010000)
#define StatusClass2 INT32_C(0x00020000)
#define StatusClass3 INT32_C(0x00040000)
#define StatusClass4 INT32_C(0x00080000)
#define StatusClassFU INT32_C(0x00100000)
#define StatusClassMask INT32_C(0x001F0000)
#define StatusDetailMask INT32_C(0x000003FF)
/* The exchange failed, the reply held no number, or the number is unknown. */
#define StatusInvalid (-INT32_C(2147483647) - 1)

/* The transport's entry point and its two control codes; the whole contract,
 * call by call, is in ZiRoriTransport.h. */
#define ZIRORI_QUERY_CONTROL_CODE UINT32_C(0x0022003C)
#define ZIRORI_WRITE_CONTROL_CODE UINT32_C(0x00220038)
typedef int32_t(ZIRORI_CALL *ZiRoriMonitorIoControl)(const ZiRoriPortChar *port, uint32_t code,
                                                      const void *in, uint32_t in_len, void *out,
                                                      uint32_t out_cap, uint32_t *out_len);

/*
 * Families and their results
 *
 * Registration: PortInitialize returns the handle of the name (an existing
 *   one when the name is registered already), or -1 for a null pointer, a
 *   name of 20 or more code units, or an 11th distinct name.
 * Status: GetStatus returns a code with exactly two bits set, or StatusInvalid.
 * Numeric queries: the number read, or -1 when the exchange fails. A reply
 *   without its number gives 0, except GetMediaIdSetInfo and
 *   GetInitialMediaCount (-1). GetMediaCounter_R gives the number less 50,
 *   or 0 up to 50. GetMediaColorOffset assembles reply bytes 2 to 5.
 * Text queries: copy the reply text into the buffer and return its length L
 *   less one (L for the two colour-table version reads, 20 for
 *   GetMediaLotNo), or -1 when the exchange fails, leaving the buffer as it
 *   was. An empty text gives -1, except the version reads and the RFID reads
 *   (0) and GetMediaLotNo (20).
 * Writes: the transport's success flag of the last piece, unchanged
 *   (non-zero for success, 0 for failure). When an earlier piece fails:
 *   -1 (SetCutterMode, SetRetentionMode, the uploads) or 0 (SetCounterP).
 *   A value, mode or number outside 0 to 99,999,999 (upload sizes likewise;
 *   99,999,984 for SetColorDataVersion) sends nothing and gives that same
 *   failure value.
 * Raw exchanges: SetCommand and KtGetCommand return the transport's result
 *   unchanged; GetCommandEX returns the payload length or -1. A handle that
 *   is not registered reaches no transport.
 */

/* Legacy names, ordinals 1 to 25: each is its plain twin (ordinal + 30). */
ZIRORI_API int32_t ZIRORI_CALL KtInitialize(const ZiRoriPortChar *port_name);          /* 1 */
ZIRORI_API int32_t ZIRORI_CALL KtGetVersion(PortHandle port, char *buffer);            /* 2 */
ZIRORI_API int32_t ZIRORI_CALL KtGetSensorInfo(PortHandle port, char *buffer);         /* 3 */
ZIRORI_API int32_t ZIRORI_CALL KtGetStatus(PortHandle port);                           /* 4 */
ZIRORI_API int32_t ZIRORI_CALL KtGetMedia(PortHandle port, char *buffer);              /* 5 */
ZIRORI_API int32_t ZIRORI_CALL KtGetPQTY(PortHandle port);                             /* 6 */
ZIRORI_API int32_t ZIRORI_CALL KtGetCounterL(PortHandle port);                         /* 7 */
ZIRORI_API int32_t ZIRORI_CALL KtGetCounterA(PortHandle port);                         /* 8 */
ZIRORI_API int32_t ZIRORI_CALL KtGetCounterB(PortHandle port);                         /* 9 */
ZIRORI_API int32_t ZIRORI_CALL KtSetClearCounterA(PortHandle port);                    /* 10 */
ZIRORI_API int32_t ZIRORI_CALL KtSetClearCounterB(PortHandle port);                    /* 11 */
ZIRORI_API int32_t ZIRORI_CALL KtGetResolutionH(PortHandle port);                      /* 12 */
ZIRORI_API int32_t ZIRORI_CALL KtGetResolutionV(PortHandle port);                      /* 13 */
ZIRORI_API int32_t ZIRORI_CALL KtGetFreeBuffer(PortHandle port);                       /* 14 */
ZIRORI_API int32_t ZIRORI_CALL KtGetMediaLotNo(PortHandle port, char *buffer);         /* 15 */
ZIRORI_API int32_t ZIRORI_CALL KtGetMediaCounter(PortHandle port);                     /* 16 */
ZIRORI_API int32_t ZIRORI_CALL KtGetMediaColorOffset(PortHandle port);                 /* 17 */
ZIRORI_API int32_t ZIRORI_CALL KtSetFirmwUpdateMode(PortHandle port);                  /* 18 */
ZIRORI_API int32_t ZIRORI_CALL KtSetFirmwDataWrite(PortHandle port, const void *data,
                                                   int32_t size);                      /* 19 */
ZIRORI_API int32_t ZIRORI_CALL KtGetSerialNo(PortHandle port, char *buffer);           /* 20 */
ZIRORI_API int32_t ZIRORI_CALL KtSetColorDataWrite(PortHandle port, const void *data,
                                                   int32_t size);                      /* 21 */
ZIRORI_API int32_t ZIRORI_CALL KtSetColorDataVersion(PortHandle port, const void *data,
                                                     int32_t size);                    /* 22 */
ZIRORI_API int32_t ZIRORI_CALL KtGetColorDataVersion(PortHandle port, char *buffer);   /* 23 */
ZIRORI_API int32_t ZIRORI_CALL KtSetColorDataClear(PortHandle port);                   /* 24 */
ZIRORI_API int32_t ZIRORI_CALL KtGetColorDataChecksum(PortHandle port, char *buffer);  /* 25 */

/* Plain names, ordinals 31 to 55. */
ZIRORI_API int32_t ZIRORI_CALL PortInitialize(const ZiRoriPortChar *port_name);        /* 31 */
ZIRORI_API int32_t ZIRORI_CALL GetFirmwVersion(PortHandle port, char *buffer);         /* 32 */
ZIRORI_API int32_t ZIRORI_CALL GetSensorInfo(PortHandle port, char *buffer);           /* 33 */
ZIRORI_API int32_t ZIRORI_CALL GetStatus(PortHandle port);                             /* 34 */
ZIRORI_API int32_t ZIRORI_CALL GetMedia(PortHandle port, char *buffer);                /* 35 */
ZIRORI_API int32_t ZIRORI_CALL GetPQTY(PortHandle port);                               /* 36 */
ZIRORI_API int32_t ZIRORI_CALL GetCounterL(PortHandle port);                           /* 37 */
ZIRORI_API int32_t ZIRORI_CALL GetCounterA(PortHandle port);                           /* 38 */
ZIRORI_API int32_t ZIRORI_CALL GetCounterB(PortHandle port);                           /* 39 */
ZIRORI_API int32_t ZIRORI_CALL SetClearCounterA(PortHandle port);                      /* 40 */
ZIRORI_API int32_t ZIRORI_CALL SetClearCounterB(PortHandle port);                      /* 41 */
ZIRORI_API int32_t ZIRORI_CALL GetResolutionH(PortHandle port);                        /* 42 */
ZIRORI_API int32_t ZIRORI_CALL GetResolutionV(PortHandle port);                        /* 43 */
ZIRORI_API int32_t ZIRORI_CALL GetFreeBuffer(PortHandle port);                         /* 44 */
ZIRORI_API int32_t ZIRORI_CALL GetMediaLotNo(PortHandle port, char *buffer);           /* 45 */
ZIRORI_API int32_t ZIRORI_CALL GetMediaCounter(PortHandle port);                       /* 46 */
ZIRORI_API int32_t ZIRORI_CALL GetMediaColorOffset(PortHandle port);                   /* 47 */
ZIRORI_API int32_t ZIRORI_CALL SetFirmwUpdateMode(PortHandle port);                    /* 48 */
ZIRORI_API int32_t ZIRORI_CALL SetFirmwDataWrite(PortHandle port, const void *data,
                                                 int32_t size);                        /* 49 */
ZIRORI_API int32_t ZIRORI_CALL GetSerialNo(PortHandle port, char *buffer);             /* 50 */
ZIRORI_API int32_t ZIRORI_CALL SetColorDataWrite(PortHandle port, const void *data,
                                                 int32_t size);                        /* 51 */
ZIRORI_API int32_t ZIRORI_CALL SetColorDataVersion(PortHandle port, const void *data,
                                                   int32_t size);                      /* 52 */
ZIRORI_API int32_t ZIRORI_CALL GetColorDataVersion(PortHandle port, char *buffer);     /* 53 */
ZIRORI_API int32_t ZIRORI_CALL SetColorDataClear(PortHandle port);                     /* 54 */
ZIRORI_API int32_t ZIRORI_CALL GetColorDataChecksum(PortHandle port, char *buffer);    /* 55 */

/* Newer operations, plain names only, ordinals 56 to 69. */
ZIRORI_API int32_t ZIRORI_CALL SetCutterMode(PortHandle port, int32_t mode);           /* 56 */
ZIRORI_API int32_t ZIRORI_CALL GetMediaIdSetInfo(PortHandle port);                     /* 57 */
ZIRORI_API int32_t ZIRORI_CALL SetRetentionMode(PortHandle port, int32_t mode);        /* 58 */
ZIRORI_API int32_t ZIRORI_CALL GetCounterP(PortHandle port);                           /* 59 */
ZIRORI_API int32_t ZIRORI_CALL SetCounterP(PortHandle port, int32_t value);            /* 60 */
ZIRORI_API int32_t ZIRORI_CALL GetMediaCounter_R(PortHandle port);                     /* 61 */
ZIRORI_API int32_t ZIRORI_CALL GetCounterMatte(PortHandle port);                       /* 62 */
ZIRORI_API int32_t ZIRORI_CALL GetCounterM(PortHandle port);                           /* 63 */
ZIRORI_API int32_t ZIRORI_CALL SetClearCounterM(PortHandle port);                      /* 64 */
/* selector 1: the 600 variant; any other selector: the 300 variant. */
ZIRORI_API int32_t ZIRORI_CALL GetColorDataVersionRes(PortHandle port, char *buffer,
                                                      int32_t selector);               /* 65 */
/* selector 0: the 300 variant; any other selector: the 600 variant. */
ZIRORI_API int32_t ZIRORI_CALL GetColorDataChecksumRes(PortHandle port, char *buffer,
                                                       int32_t selector);              /* 66 */
ZIRORI_API int32_t ZIRORI_CALL GetRfidMediaClass(PortHandle port, char *buffer);       /* 67 */
ZIRORI_API int32_t ZIRORI_CALL GetRfidReserveData(PortHandle port, char *buffer,
                                                  int32_t number);                     /* 68 */
ZIRORI_API int32_t ZIRORI_CALL GetInitialMediaCount(PortHandle port);                  /* 69 */

/* Raw exchanges: legacy names 100 to 102, plain twins 110 and 112. The raw
 * query has its legacy name only: there is no GetCommand (111 is empty).
 * KtGetCommand writes a terminator behind the reply: its buffer must hold
 * capacity + 1 bytes. GetCommandEX copies a payload of at most capacity
 * bytes (4088 at the most) and adds no terminator. */
ZIRORI_API int32_t ZIRORI_CALL KtSetCommand(PortHandle port, const void *bytes,
                                            uint32_t count);                           /* 100 */
ZIRORI_API int32_t ZIRORI_CALL KtGetCommand(PortHandle port, const void *command,
                                            uint32_t command_len, void *reply,
                                            uint32_t capacity, uint32_t *reply_len);   /* 101 */
ZIRORI_API int32_t ZIRORI_CALL KtGetCommandEX(PortHandle port, const void *command,
                                              uint32_t command_len, void *payload,
                                              uint32_t capacity);                      /* 102 */
ZIRORI_API int32_t ZIRORI_CALL SetCommand(PortHandle port, const void *bytes,
                                          uint32_t count);                             /* 110 */
ZIRORI_API int32_t ZIRORI_CALL GetCommandEX(PortHandle port, const void *command,
                                            uint32_t command_len, void *payload,
                                            uint32_t capacity);                        /* 112 */

#ifdef __cplusplus
}
#endif

#endif /* ZIRORI_H */
