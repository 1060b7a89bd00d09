// GetStatus: the printer's state number, plain or behind "FU", mapped
// through a fixed table to a class bit and a detail bit.
#include "core/command_block.h"
#include "core/exchange.h"
#include "query/tagged_number.h"
#include "zirori/status_table.h"

namespace zirori {
namespace {

constexpr FixedBlock kStatusBlock = Header("PSTATUS", kNoLength);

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
  if (QueryExchange(port, LoadBlock(kStatusBlock)) < 0) return StatusInvalid;
  const unsigned char* payload = ReplyPayload();
  const bool fu = payload[0] == 'F' && payload[1] == 'U';
  int32_t number = 0;
  if (!ReadTaggedNumber(payload, fu ? "FU" : "", &number)) return StatusInvalid;
  return LookUpStatus(fu ? ReplyForm::FU : ReplyForm::Plain, number);
}
