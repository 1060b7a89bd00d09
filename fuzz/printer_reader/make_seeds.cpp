// Writes the seed corpus of the printer_reader fuzz target: the commands of
// the printer whole, in pieces and over several connections, cut in their
// heads and payloads, heads begun again, and bytes that begin no command.
// fuzz/corpus/printer_reader holds its output; scripts/fuzz.sh compares them.
//
//   printer_reader_seeds DIRECTORY
#include <string>

#include "fuzz_support.h"
#include "printer_reader.h"
#include "wire.h"

using zirori::fuzz::Seed;
using zirori::printer_fuzz::ReaderInput;
using zirori::wire::CommandHeader;

int main(int argc, char** argv) {
  const std::string status = CommandHeader("PSTATUS", -1);
  const std::string counter = CommandHeader("PMNT_WTCOUNTERP_SET", 8) + "00001234";
  const std::string rfid = CommandHeader("PINFO  RFID_RESV_DATA", 8) + "00000001";
  const std::string table = CommandHeader("PTBL_WTCTRLD_UPDATE_QN", 300) + std::string(300, '\x1B');
  const std::string image = CommandHeader("PFW_UPDFLASH_PROGRAM", 5000) + std::string(5000, 'f');
  const std::string version = CommandHeader("PTBL_WTVersion", 16) + "CT-4.01" + std::string(9, '\0');
  const Seed seeds[] = {
      {"whole", ReaderInput("", status + counter + rfid + CommandHeader("PTBL_CL", -1))},
      {"byte-by-byte", ReaderInput("\1", counter + status)},
      {"head-then-value", ReaderInput(std::string("\x20\0\x08\0", 4), counter + status)},
      {"cut-in-payload", ReaderInput(std::string("\x24\0", 2), counter + counter)},
      {"cut-in-name", ReaderInput(std::string("\x09\0", 2), table)},
      {"upload-pieces", ReaderInput("\x18\x08\xff\x40\x07", table + version)},
      {"upload-cut", ReaderInput(std::string("\xff\xff\0", 3), image + status)},
      {"head-begun-again", ReaderInput("\x05", "\x1BPSTA" + status + "\x1B\x1B" + counter)},
      {"noise", ReaderInput("\x03\x11", "junk\r\n" + std::string(23, 'X') + "\x1B" + std::string(23, 'X') +
                                            "12ab5678" + CommandHeader("PINFO", 5000) + status)},
      {"ends-only", ReaderInput(std::string(4, '\0'), rfid + status)},
  };
  return zirori::fuzz::WriteSeeds(argc, argv, seeds);
}
