// GetStatus: the printer's state number, plain or behind "FU", mapped
// through a fixed table to a class bit and a detail bit.
#include "../core/command_block.h"
#include "../core/exchange.h"
#include "../core/library_state.h"
#include "status_table.h"
#include "tagged_number.h"

namespace zirori {
namespace {

int32_t LookUpStatus(ReplyForm form, int32_t number) {
  for (const StatusRow& row : kStatusTable) {
    if (row.form == form && row.number == number) return row.code;
  }
  return StatusInvalid;
}

}  // namespace
}  // namespace zirori

using namespace zirori;

extern "C" int32_t ZIRORI_CALL GetStatus(PortHandle port) {
  if (QueryIntoReplyArea(port, FormatBlock("PSTATUS", BytesOf(kNoLength))) < 0) return StatusInvalid;
  const bool fu = ReplyArea[0] == 'F' && ReplyArea[1] == 'U';
  int32_t number = 0;
  if (!ReadTaggedNumber(ReplyArea, fu ? "FU" : "", &number)) return StatusInvalid;
  return LookUpStatus(fu ? ReplyForm::FU : ReplyForm::Plain, number);
}
