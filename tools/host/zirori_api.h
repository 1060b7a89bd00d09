// Every export of the library, in the order of its export table, and a
// table of typed entry points resolved by name from a loaded library.
#pragma once

#include <string>

#include "ZiRori.h"
#include "module_loader.h"

#define ZIRORI_EXPORTS(X) \
  X(KtInitialize, 1) \
  X(KtGetVersion, 2) \
  X(KtGetSensorInfo, 3) \
  X(KtGetStatus, 4) \
  X(KtGetMedia, 5) \
  X(KtGetPQTY, 6) \
  X(KtGetCounterL, 7) \
  X(KtGetCounterA, 8) \
  X(KtGetCounterB, 9) \
  X(KtSetClearCounterA, 10) \
  X(KtSetClearCounterB, 11) \
  X(KtGetResolutionH, 12) \
  X(KtGetResolutionV, 13) \
  X(KtGetFreeBuffer, 14) \
  X(KtGetMediaLotNo, 15) \
  X(KtGetMediaCounter, 16) \
  X(KtGetMediaColorOffset, 17) \
  X(KtSetFirmwUpdateMode, 18) \
  X(KtSetFirmwDataWrite, 19) \
  X(KtGetSerialNo, 20) \
  X(KtSetColorDataWrite, 21) \
  X(KtSetColorDataVersion, 22) \
  X(KtGetColorDataVersion, 23) \
  X(KtSetColorDataClear, 24) \
  X(KtGetColorDataChecksum, 25) \
  X(PortInitialize, 31) \
  X(GetFirmwVersion, 32) \
  X(GetSensorInfo, 33) \
  X(GetStatus, 34) \
  X(GetMedia, 35) \
  X(GetPQTY, 36) \
  X(GetCounterL, 37) \
  X(GetCounterA, 38) \
  X(GetCounterB, 39) \
  X(SetClearCounterA, 40) \
  X(SetClearCounterB, 41) \
  X(GetResolutionH, 42) \
  X(GetResolutionV, 43) \
  X(GetFreeBuffer, 44) \
  X(GetMediaLotNo, 45) \
  X(GetMediaCounter, 46) \
  X(GetMediaColorOffset, 47) \
  X(SetFirmwUpdateMode, 48) \
  X(SetFirmwDataWrite, 49) \
  X(GetSerialNo, 50) \
  X(SetColorDataWrite, 51) \
  X(SetColorDataVersion, 52) \
  X(GetColorDataVersion, 53) \
  X(SetColorDataClear, 54) \
  X(GetColorDataChecksum, 55) \
  X(SetCutterMode, 56) \
  X(GetMediaIdSetInfo, 57) \
  X(SetRetentionMode, 58) \
  X(GetCounterP, 59) \
  X(SetCounterP, 60) \
  X(GetMediaCounter_R, 61) \
  X(GetCounterMatte, 62) \
  X(GetCounterM, 63) \
  X(SetClearCounterM, 64) \
  X(GetColorDataVersionRes, 65) \
  X(GetColorDataChecksumRes, 66) \
  X(GetRfidMediaClass, 67) \
  X(GetRfidReserveData, 68) \
  X(GetInitialMediaCount, 69) \
  X(KtSetCommand, 100) \
  X(KtGetCommand, 101) \
  X(KtGetCommandEX, 102) \
  X(SetCommand, 110) \
  X(GetCommandEX, 112)

namespace zirori::host {

struct Api {
#define ZIRORI_API_FIELD(name, ordinal) decltype(&::name) name = nullptr;
  ZIRORI_EXPORTS(ZIRORI_API_FIELD)
#undef ZIRORI_API_FIELD
};

// Resolves every export by name. Returns false and names the first one
// missing when any cannot be found.
bool ResolveApi(ModuleHandle library, Api* api, std::string* missing);

}  // namespace zirori::host
