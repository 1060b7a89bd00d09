// Uploads: a head, an optional fixed piece, the size as a DecimalField, then
// the caller's bytes straight from the caller's buffer, each a write exchange.
#include "core/command_block.h"
#include "core/exchange.h"

namespace zirori {
namespace {

struct Upload {
  FixedBlock head;     // ESC and the name, space-filled to the head's width
  Bytes fixed_piece;   // sent from where it stands, after the head
  uint32_t granule;    // the announced size is rounded up to a multiple of this
};

constexpr char kVersionPiece[] = "Version         ";
static_assert(sizeof kVersionPiece - 1 == 16, "the version piece is 16 bytes");

constexpr Upload kFirmware{Block("PFW_UPDFLASH_PROGRAM", kNoBytes), kNoBytes, 1};
constexpr Upload kColorTable{Block("PTBL_WTCTRLD_UPDATE_QN", kNoBytes), kNoBytes, 1};
// The one name that goes out in two pieces: "PTBL_WT" here, "Version" and its filling next.
constexpr Upload kColorVersion{MakeBlock("PTBL_WT", 7, kNoBytes), BytesOf(kVersionPiece), kVersionBlockGranule};

// Zero bytes that complete a version block up to its rounded size, so that
// the caller's buffer is never read past its size.
constexpr unsigned char kPadding[15] = {};

int32_t RunUpload(PortHandle port, const Upload& upload, const void* data, int32_t size) {
  // First, and on its own: rounding a size of -15 to -1 up to 16 would wrap to 0.
  if (size < 0) return -1;
  const uint32_t exact = static_cast<uint32_t>(size);
  const uint32_t rounded = (exact + upload.granule - 1) / upload.granule * upload.granule;
  if (!FitsDecimalField(rounded)) return -1;
  if (WriteExchange(port, CommandBuffer, LoadBlock(upload.head)) == 0) return -1;
  if (upload.fixed_piece.size != 0 && WriteExchange(port, upload.fixed_piece.data, upload.fixed_piece.size) == 0) {
    return -1;
  }
  unsigned char field[kDecimalFieldSize];
  FormatDecimalField(field, static_cast<int32_t>(rounded));
  if (WriteExchange(port, field, sizeof field) == 0) return -1;
  const int32_t flag = WriteExchange(port, data, exact);
  if (flag == 0 || rounded == exact) return flag;
  return WriteExchange(port, kPadding, rounded - exact);
}

}  // namespace
}  // namespace zirori

using namespace zirori;

extern "C" {
int32_t ZIRORI_CALL SetFirmwDataWrite(PortHandle port, const void* data, int32_t size) {
  return RunUpload(port, kFirmware, data, size);
}
int32_t ZIRORI_CALL SetColorDataWrite(PortHandle port, const void* data, int32_t size) {
  return RunUpload(port, kColorTable, data, size);
}
int32_t ZIRORI_CALL SetColorDataVersion(PortHandle port, const void* data, int32_t size) {
  return RunUpload(port, kColorVersion, data, size);
}
}
