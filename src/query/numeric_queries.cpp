// Numeric queries: one 32-byte block each, and a number read behind the
// member's tag at the start of the reply.
#include "core/command_block.h"
#include "core/exchange.h"
#include "query/tagged_number.h"

namespace zirori {
namespace {

// Applied only to a reply that arrived: when the exchange itself fails, RunNumericQuery returns -1
// whatever the rule. Under ValueOrMinusOne a caller therefore cannot tell a failed exchange from a
// reply without a number.
enum class NumberRule {
  ValueOrZero,      // the number; 0 when none is read
  AboveFiftyOrZero, // the number less 50 when above 50; else 0
  ValueOrMinusOne,  // the number; -1 when none is read
};

// One row per query: the block is sent as it stands, and the tag must match the very first bytes
// of the reply or no number is read.
struct NumericQuery {
  FixedBlock block;
  const char* tag;
  NumberRule rule;
};

constexpr NumericQuery kPqty{Header("PINFO  PQTY", kNoLength), "PQTY", NumberRule::ValueOrZero};
constexpr NumericQuery kCounterLife{Header("PMNT_RDCOUNTER_LIFE", kNoLength), "CL", NumberRule::ValueOrZero};
constexpr NumericQuery kCounterA{Header("PMNT_RDCOUNTER_A", kNoLength), "CA", NumberRule::ValueOrZero};
constexpr NumericQuery kCounterB{Header("PMNT_RDCOUNTER_B", kNoLength), "CB", NumberRule::ValueOrZero};
constexpr NumericQuery kCounterMatte{Header("PMNT_RDCOUNTER_MATTE", kNoLength), "CMAT", NumberRule::ValueOrZero};
// "CM" is also the start of "CMAT", but a reply "CMAT12" is not misread here: after "CM" the
// reader meets 'A', which is no digit, and reads no number.
constexpr NumericQuery kCounterM{Header("PMNT_RDCOUNTER_M", kNoLength), "CM", NumberRule::ValueOrZero};
constexpr NumericQuery kCounterP{Header("PMNT_RDCOUNTER_P", kNoLength), "CP", NumberRule::ValueOrZero};
constexpr NumericQuery kResolutionH{Header("PINFO  RESOLUTION_H", kNoLength), "RH", NumberRule::ValueOrZero};
constexpr NumericQuery kResolutionV{Header("PINFO  RESOLUTION_V", kNoLength), "RV", NumberRule::ValueOrZero};
constexpr NumericQuery kFreeBuffer{Header("PINFO  FREE_PBUFFER", kNoLength), "FPB", NumberRule::ValueOrZero};
constexpr NumericQuery kMediaCounter{Header("PINFO  MQTY", kNoLength), "MQTY", NumberRule::ValueOrZero};
// Same block and tag as kMediaCounter, so the two differ only in the rule: a reply "MQTY180" gives
// 180 there and 130 here.
constexpr NumericQuery kMediaCounterR{Header("PINFO  MQTY", kNoLength), "MQTY", NumberRule::AboveFiftyOrZero};
constexpr NumericQuery kMediaIdSet{Header("PMNT_RDMEDIA_ID_SET", kZeroLength), "MDID", NumberRule::ValueOrMinusOne};
constexpr NumericQuery kInitialMediaCount{Header("PINFO  MQTY_DEFAULT", kNoLength), "MDEF",
                                          NumberRule::ValueOrMinusOne};

// Loads the block, exchanges it and parses the reply that ReplyPayload exposes. The reply is read
// straight after the exchange, before another one is run.
int32_t RunNumericQuery(PortHandle port, const NumericQuery& query) {
  if (QueryExchange(port, LoadBlock(query.block)) < 0) return -1;
  // Must start at 0: ReadTaggedNumber writes it only on success, and the two "OrZero" rules return
  // it without looking at `read`.
  int32_t value = 0;
  const bool read = ReadTaggedNumber(ReplyPayload(), query.tag, &value);
  switch (query.rule) {
    case NumberRule::ValueOrZero:
      return value;
    case NumberRule::AboveFiftyOrZero:
      // 50 itself and everything below it, negative numbers included, give 0; 51 gives 1.
      return value > 50 ? value - 50 : 0;
    case NumberRule::ValueOrMinusOne:
      return read ? value : -1;
  }
  // Reached only by a rule value outside the enumerators, since each case above returns.
  return -1;
}

// Has no tag and no rule: its reply is read by byte position in GetMediaColorOffset, not as a
// decimal number.
constexpr FixedBlock kMediaColorOffsetBlock = Header("PINFO  MCOLOR", kNoLength);

}  // namespace
}  // namespace zirori

using namespace zirori;

extern "C" {
int32_t ZIRORI_CALL GetPQTY(PortHandle port) { return RunNumericQuery(port, kPqty); }
int32_t ZIRORI_CALL GetCounterL(PortHandle port) { return RunNumericQuery(port, kCounterLife); }
int32_t ZIRORI_CALL GetCounterA(PortHandle port) { return RunNumericQuery(port, kCounterA); }
int32_t ZIRORI_CALL GetCounterB(PortHandle port) { return RunNumericQuery(port, kCounterB); }
int32_t ZIRORI_CALL GetCounterMatte(PortHandle port) { return RunNumericQuery(port, kCounterMatte); }
int32_t ZIRORI_CALL GetCounterM(PortHandle port) { return RunNumericQuery(port, kCounterM); }
int32_t ZIRORI_CALL GetCounterP(PortHandle port) { return RunNumericQuery(port, kCounterP); }
int32_t ZIRORI_CALL GetResolutionH(PortHandle port) { return RunNumericQuery(port, kResolutionH); }
int32_t ZIRORI_CALL GetResolutionV(PortHandle port) { return RunNumericQuery(port, kResolutionV); }
int32_t ZIRORI_CALL GetFreeBuffer(PortHandle port) { return RunNumericQuery(port, kFreeBuffer); }
int32_t ZIRORI_CALL GetMediaCounter(PortHandle port) { return RunNumericQuery(port, kMediaCounter); }
int32_t ZIRORI_CALL GetMediaCounter_R(PortHandle port) { return RunNumericQuery(port, kMediaCounterR); }
int32_t ZIRORI_CALL GetMediaIdSetInfo(PortHandle port) { return RunNumericQuery(port, kMediaIdSet); }
int32_t ZIRORI_CALL GetInitialMediaCount(PortHandle port) { return RunNumericQuery(port, kInitialMediaCount); }

// Payload bytes 2 to 5 as signed bytes, assembled big-endian with wrapping;
// positions that the payload does not reach read as zero.
int32_t ZIRORI_CALL GetMediaColorOffset(PortHandle port) {
  // The length is kept here, unlike in RunNumericQuery, because the loop below needs it to know
  // which positions the payload reaches.
  const int32_t length = QueryExchange(port, LoadBlock(kMediaColorOffsetBlock));
  if (length < 0) return -1;
  uint32_t value = 0;
  for (int32_t i = 2; i <= 5; ++i) {
    const auto byte = static_cast<signed char>(i < length ? ReplyPayload()[i] : 0);
    // Each byte is sign-extended before it is added, so one of 0x80 or more takes 1 from the bytes
    // above it: 00 00 01 FF gives 1 * 256 - 1 = 255, not 511, and 00 00 00 80 gives -128. The sum
    // is unsigned so that wrapping is well defined.
    value = value * 256u + static_cast<uint32_t>(static_cast<int32_t>(byte));
  }
  return static_cast<int32_t>(value);
}
}
