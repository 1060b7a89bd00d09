// GetStatus: the printer's state number, plain or behind "FU", mapped
// through a fixed table to a class bit and a detail bit.
#include "core/command_block.h"
#include "core/exchange.h"
#include "query/tagged_number.h"

namespace zirori {
namespace {

enum class ReplyForm { Plain, FU };

struct StatusRow {
  ReplyForm form;
  int32_t number;
  int32_t code;
};

// The order within a class gives the detail bits; it is not numeric order.
constexpr StatusRow kStatusTable[] = {
    {ReplyForm::Plain, 0, 0x00010001},    {ReplyForm::Plain, 1, 0x00010002},
    {ReplyForm::Plain, 2, 0x00010004},    {ReplyForm::Plain, 1100, 0x00010008},
    {ReplyForm::Plain, 1200, 0x00010010}, {ReplyForm::Plain, 500, 0x00010020},
    {ReplyForm::Plain, 510, 0x00010040},  {ReplyForm::Plain, 1000, 0x00020001},
    {ReplyForm::Plain, 1300, 0x00020002}, {ReplyForm::Plain, 1400, 0x00020004},
    {ReplyForm::Plain, 1500, 0x00020008}, {ReplyForm::Plain, 1600, 0x00020010},
    {ReplyForm::Plain, 1010, 0x00020020}, {ReplyForm::Plain, 2000, 0x00040001},
    {ReplyForm::Plain, 2100, 0x00040002}, {ReplyForm::Plain, 2200, 0x00040004},
    {ReplyForm::Plain, 2300, 0x00040008}, {ReplyForm::Plain, 2400, 0x00040010},
    {ReplyForm::Plain, 2500, 0x00040020}, {ReplyForm::Plain, 2600, 0x00040040},
    {ReplyForm::Plain, 2700, 0x00040080}, {ReplyForm::Plain, 2800, 0x00040100},
    {ReplyForm::Plain, 2610, 0x00040200}, {ReplyForm::Plain, 3000, 0x00080001},
    {ReplyForm::FU, 1, 0x00100001},       {ReplyForm::FU, 2, 0x00100002},
    {ReplyForm::FU, 3, 0x00100004},       {ReplyForm::FU, 101, 0x00100008},
    {ReplyForm::FU, 200, 0x00100010},     {ReplyForm::FU, 300, 0x00100020},
};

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
