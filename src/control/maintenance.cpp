// Maintenance and mode commands: one block each, and for the three that
// carry a value, its DecimalField in a second write exchange.
#include "core/command_block.h"
#include "core/exchange.h"

namespace zirori {
namespace {

struct WriteCommand {
  FixedBlock block;         // with the length field and any payload of the same exchange
  bool sends_value;         // a DecimalField of the value follows in a second exchange
  int32_t failed_first;     // result when the block, or the value's range, fails
};

constexpr WriteCommand kClearCounterA{Block("PMNT_WTCOUNTER_CLEAR", BytesOf("00000004CA\r\0")), false, 0};
constexpr WriteCommand kClearCounterB{Block("PMNT_WTCOUNTER_CLEAR", BytesOf("00000004CB\r\0")), false, 0};
constexpr WriteCommand kClearCounterM{Block("PMNT_WTCOUNTER_CLEAR", BytesOf("00000004CM\r\0")), false, 0};
constexpr WriteCommand kFirmwUpdateMode{Header("PFW_UPDFLASH_REWRITE", kNoLength), false, 0};
constexpr WriteCommand kColorDataClear{Header("PTBL_CL", kZeroLength), false, 0};
constexpr WriteCommand kCounterP{Header("PMNT_WTCOUNTERP_SET", kLength8), true, 0};
constexpr WriteCommand kCutterMode{Header("PCNTRL CUTTER", kLength8), true, -1};
constexpr WriteCommand kRetentionMode{Header("PCNTRL RETENTION", kLength8), true, -1};

int32_t RunWriteCommand(PortHandle port, const WriteCommand& command, int32_t value = 0) {
  if (command.sends_value && !FitsDecimalField(value)) return command.failed_first;
  const int32_t flag = WriteExchange(port, CommandBuffer, LoadBlock(command.block));
  if (!command.sends_value) return flag;
  if (flag == 0) return command.failed_first;
  unsigned char field[kDecimalFieldSize];
  FormatDecimalField(field, value);
  return WriteExchange(port, field, sizeof field);
}

}  // namespace
}  // namespace zirori

using namespace zirori;

extern "C" {
int32_t ZIRORI_CALL SetClearCounterA(PortHandle port) { return RunWriteCommand(port, kClearCounterA); }
int32_t ZIRORI_CALL SetClearCounterB(PortHandle port) { return RunWriteCommand(port, kClearCounterB); }
int32_t ZIRORI_CALL SetClearCounterM(PortHandle port) { return RunWriteCommand(port, kClearCounterM); }
int32_t ZIRORI_CALL SetFirmwUpdateMode(PortHandle port) { return RunWriteCommand(port, kFirmwUpdateMode); }
int32_t ZIRORI_CALL SetColorDataClear(PortHandle port) { return RunWriteCommand(port, kColorDataClear); }
int32_t ZIRORI_CALL SetCounterP(PortHandle port, int32_t value) { return RunWriteCommand(port, kCounterP, value); }
int32_t ZIRORI_CALL SetCutterMode(PortHandle port, int32_t mode) { return RunWriteCommand(port, kCutterMode, mode); }
int32_t ZIRORI_CALL SetRetentionMode(PortHandle port, int32_t mode) {
  return RunWriteCommand(port, kRetentionMode, mode);
}
}
