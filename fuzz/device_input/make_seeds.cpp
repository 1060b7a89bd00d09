// Writes the seed corpus of the device_input fuzz target: reply streams of
// every kind the reader meets (whole, cut, over-long, with a bad field,
// larger than the capacity), port map files with good and broken lines, and
// the calls of a host: every write in the pieces the library sends it in,
// and commands left unfinished by a new head, a query or the timeout.
// fuzz/corpus/device_input holds its output; scripts/fuzz.sh compares them.
//
//   device_input_seeds DIRECTORY
#include <string>

#include "device_input.h"
#include "fuzz_support.h"
#include "wire.h"

namespace {

using namespace zirori::device_fuzz;
using zirori::fuzz::Seed;
using zirori::wire::CommandHeader;

// ESC and the name: the first piece of an upload.
std::string Name(const char* name) { return CommandHeader(name, 0).substr(0, 24); }

}  // namespace

int main(int argc, char** argv) {
  const Seed seeds[] = {
      {"reply-whole", ReplyInput(4096, 0, "", "00000008FU000001")},
      {"reply-byte-by-byte", ReplyInput(4096, 1, std::string(1, '\1'), "00000005hello")},
      {"reply-pieces", ReplyInput(4096, 0, "\3\5\x40", "00000012CA000312\r\n..")},
      {"reply-empty", ReplyInput(4096, 0, "", "00000000")},
      {"reply-cut", ReplyInput(4096, 0, "", "00000010abc")},
      {"reply-hangup", ReplyInput(4096, 1, "\2", "000000")},
      {"reply-garbage-field", ReplyInput(4096, 0, "", "12ab!?78CA000312")},
      {"reply-longer", ReplyInput(4096, 0, "", "00000002okEXTRA-BYTES-16..")},
      {"reply-over-capacity", ReplyInput(12, 0, "\7", "00000020" + std::string(20, 'x'))},
      {"reply-large", ReplyInput(9, 2, "\xff", "00004200" + std::string(4200, 'z'))},
      {"map-good", MapInput("# printers\nFRONT /dev/usb/lp3\nBACK tcp://printer.lan:9100 # long name\n"
                            "V6 tcp://[fe80::1]:9101\r\n")},
      {"map-broken", MapInput("NOPORT tcp://10.0.0.9\nRELATIVE dev/ttyS0\nTWICE /dev/a\nTWICE /dev/b\n"
                              "THREE a b\nALONE\nABCDEFGHIJKLMNOPQRST /dev/x\n")},
      {"map-names", MapInput("IP_[::1]:9100\nUSB001 /dev/ttyS0\n")},
      {"calls-value", CallsInput() + PieceCall(CommandHeader("PMNT_WTCOUNTERP_SET", 8)) + PieceCall("00001234") +
                          std::string(1, kQuery)},
      {"calls-clear", CallsInput() + PieceCall(CommandHeader("PMNT_WTCOUNTER_CLEAR", 4) + "CA\r" + std::string(1, '\0')) +
                          PieceCall(CommandHeader("PFW_UPDFLASH_REWRITE", -1))},
      {"calls-upload", CallsInput() + PieceCall(Name("PFW_UPDFLASH_PROGRAM")) + PieceCall("00000020") +
                           PieceCall("0123456789") + PieceCall("abcdefghij")},
      {"calls-version", CallsInput() + PieceCall("\x1BPTBL_WT") + PieceCall("Version         ") + PieceCall("00000016") +
                            PieceCall("CT-4.01") + PieceCall(std::string(9, '\0'))},
      {"calls-empty-upload", CallsInput() + PieceCall(Name("PTBL_WTCTRLD_UPDATE_QN")) + PieceCall("00000000") +
                                 std::string(1, kEmptyWrite)},
      {"calls-new-head", CallsInput() + PieceCall(Name("PFW_UPDFLASH_PROGRAM")) + PieceCall("00000010") +
                             PieceCall("0123") + PieceCall(CommandHeader("PCNTRL CUTTER", 8) + "00000002")},
      {"calls-abandoned", CallsInput() + PieceCall(CommandHeader("PCNTRL RETENTION", 8)) + std::string(1, kQuery) +
                              PieceCall(CommandHeader("PTBL_CL", 0) + "0000") + PieceCall(Name("PTBL_WTCTRLD_UPDATE_QN")) +
                              PieceCall("00000004") + PieceCall("ab") + std::string(1, kTimeout) + PieceCall("cd")},
  };
  return zirori::fuzz::WriteSeeds(argc, argv, seeds);
}
