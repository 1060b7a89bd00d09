/*
 * Holds the table that drives both the timings and the instruction counts, and the port handle
 * they share.
 */
#include "families.h"

namespace zirori::bench {
namespace {

// At namespace scope, so the lambda that fills it captures nothing and converts to a plain
// function pointer.
char text[4096];

}  // namespace

const ZiRoriPortChar kPortName[] = {'U', 'S', 'B', '0', '0', '1', 0};
PortHandle port = 0;

// With the reply PQTY120, a tag length of 4 skips PQTY and leaves 120.
const Family kFamilies[5] = {
    {"GetStatus", "1000", GetStatus, 0x00020001, "\x1bPSTATUS                        ", 0},
    {"GetPQTY (numeric)", "PQTY120", GetPQTY, 120, "\x1bPINFO  PQTY                    ", 4},
    {"GetFirmwVersion (text)", "V1.20 2026-12-24", [](PortHandle p) { return GetFirmwVersion(p, text); }, 15,
     "\x1bPINFO  FVER                    ", 1},
    {"SetClearCounterA (counter clear)", "", SetClearCounterA, 1, "\x1bPMNT_WTCOUNTER_CLEAR   00000004", 0},
    {"SetCutterMode (mode write)", "", [](PortHandle p) { return SetCutterMode(p, 1); }, 1,
     "\x1bPCNTRL CUTTER          00000008", 0},
};

}  // namespace zirori::bench
