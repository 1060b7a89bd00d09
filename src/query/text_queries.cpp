// Text queries: one block each; the reply text (up to its first NUL) is
// copied into the caller's buffer and its length L gives the result.
#include <cstring>

#include "core/command_block.h"
#include "core/exchange.h"
#include "core/platform.h"

namespace zirori {
namespace {

enum class TextRule {
  LengthLessOne,        // L - 1 (so -1 for an empty text)
  Length,               // L
  Twenty,               // 20, whatever the text
  LengthLessOneOrZero,  // L - 1, or 0 for an empty text
};

struct TextQuery {
  FixedBlock block;
  int32_t copy_from;  // offset in the payload where the copied text starts
  TextRule rule;
};

constexpr TextQuery kFirmwVersion{Header("PINFO  FVER", kNoLength), 0, TextRule::LengthLessOne};
constexpr TextQuery kSensorInfo{Header("PINFO  SENSOR", kNoLength), 0, TextRule::LengthLessOne};
constexpr TextQuery kMedia{Header("PINFO  MEDIA", kNoLength), 2, TextRule::LengthLessOne};
constexpr TextQuery kMediaLotNo{Header("PINFO  MLOT", kNoLength), 0, TextRule::Twenty};
constexpr TextQuery kSerialNo{Header("PINFO  SERIAL_NUMBER", kNoLength), 0, TextRule::LengthLessOne};
constexpr TextQuery kColorDataVersion{Header("PTBL_RDVersion", kZeroLength), 0, TextRule::Length};
constexpr TextQuery kColorDataChecksum{Header("PMNT_RDCTRLD_CHKSUM", kZeroLength), 0, TextRule::LengthLessOne};
constexpr TextQuery kColorDataVersion300{Header("PTBL_RDQND300_Version", kZeroLength), 0, TextRule::Length};
constexpr TextQuery kColorDataVersion600{Header("PTBL_RDQND600_Version", kZeroLength), 0, TextRule::Length};
constexpr TextQuery kColorDataChecksum300{Header("PTBL_RDQND300_Checksum", kZeroLength), 0, TextRule::LengthLessOne};
constexpr TextQuery kColorDataChecksum600{Header("PTBL_RDQND600_Checksum", kZeroLength), 0, TextRule::LengthLessOne};
constexpr TextQuery kRfidMediaClass{Header("PINFO  MEDIA_CLASS_RFID", kNoLength), 0, TextRule::LengthLessOneOrZero};
constexpr TextQuery kRfidReserveData{Header("PINFO  RFID_RESV_DATA", kLength8), 0, TextRule::LengthLessOneOrZero};

// Sends the block in CommandBuffer and copies the reply text into `buffer`.
int32_t RunTextQuery(PortHandle port, char* buffer, const TextQuery& query, uint32_t block_length) {
  const int32_t payload_length = QueryExchange(port, block_length);
  if (payload_length < 0) return -1;
  // The payload ends in a NUL, and positions it does not reach read as the empty text.
  const char* text = reinterpret_cast<const char*>(ReplyPayload());
  CopyText(buffer, text + (query.copy_from <= payload_length ? query.copy_from : payload_length));
  const auto length = static_cast<int32_t>(std::strlen(text));
  switch (query.rule) {
    case TextRule::LengthLessOne:
      return length - 1;
    case TextRule::Length:
      return length;
    case TextRule::Twenty:
      return 20;
    case TextRule::LengthLessOneOrZero:
      return length > 0 ? length - 1 : 0;
  }
  return -1;
}

int32_t RunTextQuery(PortHandle port, char* buffer, const TextQuery& query) {
  return RunTextQuery(port, buffer, query, LoadBlock(query.block));
}

}  // namespace
}  // namespace zirori

using namespace zirori;

extern "C" {
int32_t ZIRORI_CALL GetFirmwVersion(PortHandle port, char* buffer) { return RunTextQuery(port, buffer, kFirmwVersion); }
int32_t ZIRORI_CALL GetSensorInfo(PortHandle port, char* buffer) { return RunTextQuery(port, buffer, kSensorInfo); }
int32_t ZIRORI_CALL GetMedia(PortHandle port, char* buffer) { return RunTextQuery(port, buffer, kMedia); }
int32_t ZIRORI_CALL GetMediaLotNo(PortHandle port, char* buffer) { return RunTextQuery(port, buffer, kMediaLotNo); }
int32_t ZIRORI_CALL GetSerialNo(PortHandle port, char* buffer) { return RunTextQuery(port, buffer, kSerialNo); }
int32_t ZIRORI_CALL GetColorDataVersion(PortHandle port, char* buffer) {
  return RunTextQuery(port, buffer, kColorDataVersion);
}
int32_t ZIRORI_CALL GetColorDataChecksum(PortHandle port, char* buffer) {
  return RunTextQuery(port, buffer, kColorDataChecksum);
}
int32_t ZIRORI_CALL GetRfidMediaClass(PortHandle port, char* buffer) {
  return RunTextQuery(port, buffer, kRfidMediaClass);
}

// The two selector rules differ on purpose: only 1 picks the 600 version
// table, while every selector but 0 picks the 600 checksum.
int32_t ZIRORI_CALL GetColorDataVersionRes(PortHandle port, char* buffer, int32_t selector) {
  return RunTextQuery(port, buffer, selector == 1 ? kColorDataVersion600 : kColorDataVersion300);
}
int32_t ZIRORI_CALL GetColorDataChecksumRes(PortHandle port, char* buffer, int32_t selector) {
  return RunTextQuery(port, buffer, selector != 0 ? kColorDataChecksum600 : kColorDataChecksum300);
}

int32_t ZIRORI_CALL GetRfidReserveData(PortHandle port, char* buffer, int32_t number) {
  if (!FitsDecimalField(number)) return -1;
  // The number's DecimalField follows the block in the same exchange.
  return RunTextQuery(port, buffer, kRfidReserveData, AppendDecimalField(LoadBlock(kRfidReserveData.block), number));
}
}
