/* What a host may rely on: every exported name with its ordinal and its
 * argument types, written out independently of the module-definition file
 * and of the header, so that a change to either shows up against it. Plain
 * preprocessor tables, usable from C and C++. */
#ifndef ZIRORI_EXPECTED_EXPORTS_TABLE_H
#define ZIRORI_EXPECTED_EXPORTS_TABLE_H

#include "ZiRori.h"

/* Operations with a legacy and a plain name on one entry:
 * X(legacy ordinal, legacy name, plain ordinal, plain name, argument types...) */
#define EXPECTED_TWIN_EXPORTS(X)                                                   \
  X(1, KtInitialize, 31, PortInitialize, const ZiRoriPortChar*)                    \
  X(2, KtGetVersion, 32, GetFirmwVersion, PortHandle, char*)                       \
  X(3, KtGetSensorInfo, 33, GetSensorInfo, PortHandle, char*)                      \
  X(4, KtGetStatus, 34, GetStatus, PortHandle)                                     \
  X(5, KtGetMedia, 35, GetMedia, PortHandle, char*)                                \
  X(6, KtGetPQTY, 36, GetPQTY, PortHandle)                                         \
  X(7, KtGetCounterL, 37, GetCounterL, PortHandle)                                 \
  X(8, KtGetCounterA, 38, GetCounterA, PortHandle)                                 \
  X(9, KtGetCounterB, 39, GetCounterB, PortHandle)                                 \
  X(10, KtSetClearCounterA, 40, SetClearCounterA, PortHandle)                      \
  X(11, KtSetClearCounterB, 41, SetClearCounterB, PortHandle)                      \
  X(12, KtGetResolutionH, 42, GetResolutionH, PortHandle)                          \
  X(13, KtGetResolutionV, 43, GetResolutionV, PortHandle)                          \
  X(14, KtGetFreeBuffer, 44, GetFreeBuffer, PortHandle)                            \
  X(15, KtGetMediaLotNo, 45, GetMediaLotNo, PortHandle, char*)                     \
  X(16, KtGetMediaCounter, 46, GetMediaCounter, PortHandle)                        \
  X(17, KtGetMediaColorOffset, 47, GetMediaColorOffset, PortHandle)                \
  X(18, KtSetFirmwUpdateMode, 48, SetFirmwUpdateMode, PortHandle)                  \
  X(19, KtSetFirmwDataWrite, 49, SetFirmwDataWrite, PortHandle, const void*, int32_t) \
  X(20, KtGetSerialNo, 50, GetSerialNo, PortHandle, char*)                         \
  X(21, KtSetColorDataWrite, 51, SetColorDataWrite, PortHandle, const void*, int32_t) \
  X(22, KtSetColorDataVersion, 52, SetColorDataVersion, PortHandle, const void*, int32_t) \
  X(23, KtGetColorDataVersion, 53, GetColorDataVersion, PortHandle, char*)         \
  X(24, KtSetColorDataClear, 54, SetColorDataClear, PortHandle)                    \
  X(25, KtGetColorDataChecksum, 55, GetColorDataChecksum, PortHandle, char*)       \
  X(100, KtSetCommand, 110, SetCommand, PortHandle, const void*, uint32_t)         \
  X(102, KtGetCommandEX, 112, GetCommandEX, PortHandle, const void*, uint32_t, void*, uint32_t)

/* Operations with one name only: X(ordinal, name, argument types...) */
#define EXPECTED_SINGLE_EXPORTS(X)                                                 \
  X(56, SetCutterMode, PortHandle, int32_t)                                        \
  X(57, GetMediaIdSetInfo, PortHandle)                                             \
  X(58, SetRetentionMode, PortHandle, int32_t)                                     \
  X(59, GetCounterP, PortHandle)                                                   \
  X(60, SetCounterP, PortHandle, int32_t)                                          \
  X(61, GetMediaCounter_R, PortHandle)                                             \
  X(62, GetCounterMatte, PortHandle)                                               \
  X(63, GetCounterM, PortHandle)                                                   \
  X(64, SetClearCounterM, PortHandle)                                              \
  X(65, GetColorDataVersionRes, PortHandle, char*, int32_t)                        \
  X(66, GetColorDataChecksumRes, PortHandle, char*, int32_t)                       \
  X(67, GetRfidMediaClass, PortHandle, char*)                                      \
  X(68, GetRfidReserveData, PortHandle, char*, int32_t)                            \
  X(69, GetInitialMediaCount, PortHandle)                                          \
  X(101, KtGetCommand, PortHandle, const void*, uint32_t, void*, uint32_t, uint32_t*)

#endif
