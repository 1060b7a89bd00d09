// Uploads: a head, an optional fixed piece, the size as a DecimalField, then
// the caller's bytes straight from the caller's buffer, each a write exchange.
#include "../core/command_block.h"
#include "../core/library_state.h"

namespace zirori {
namespace {

struct Upload {
  const char* head;        // formatted with ESC into CommandBuffer
  std::size_t head_width;  // the head's name, space-filled to this width
  Bytes fixed_piece;       // sent from where it stands, after the head
  uint32_t granule;        // the announced size is rounded up to a multiple of this
};

constexpr char kVersionPiece[] = "Version         ";
static_assert(sizeof kVersionPiece - 1 == 16, "the version piece is 16 bytes");

constexpr Upload kFirmware{"PFW_UPDFLASH_PROGRAM", kNameWidth, kNoBytes, 1};
constexpr Upload kColorTable{"PTBL_WTCTRLD_UPDATE_QN", kNameWidth, kNoBytes, 1};
constexpr Upload kColorVersion{"PTBL_WT", 7, BytesOf(kVersionPiece), 16};

// Zero bytes that complete a version block up to its rounded size, so that
// the caller's buffer is never read past its size.
constexpr unsigned char kPadding[15] = {};

int32_t RunUpload(PortHandle port, const Upload& upload, const void* data, int32_t size) {
  if (size < 0) return -1;
  const uint32_t exact = static_cast<uint32_t>(size);
  const uint32_t rounded = (exact + upload.granule - 1) / upload.granule * upload.granule;
  if (!FitsDecimalField(rounded)) return -1;
  if (SetCommand(port, CommandBuffer, FormatCommand(upload.head, upload.head_width, kNoBytes)) == 0) return -1;
  if (upload.fixed_piece.size != 0 && SetCommand(port, upload.fixed_piece.data, upload.fixed_piece.size) == 0) {
    return -1;
  }
  unsigned char field[kDecimalFieldSize];
  FormatDecimalField(field, static_cast<int32_t>(rounded));
  if (SetCommand(port, field, sizeof field) == 0) return -1;
  const int32_t flag = SetCommand(port, data, exact);
  if (flag == 0 || rounded == exact) return flag;
  return SetCommand(port, kPadding, rounded - exact);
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
