// Writes the seed corpus of the recording fuzzer into the folder it is
// given: recordings of queries, writes, summarised pieces and failures as the
// record transport writes them, read in pieces of various sizes and within
// tight limits, damaged ones, and ones whose last line is cut or unended.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "recording.h"

namespace {

using namespace zirori::recording;

// The 32-byte head of a command: ESC, `name` filled with spaces to 23 bytes, and a length field,
// blank unless given. `name` may have at most 23 bytes, because the unsigned subtraction wraps for
// a longer one.
std::string Block(const std::string& name, const std::string& length = "        ") {
  return "\x1b" + name + std::string(23 - name.size(), ' ') + length;
}

// A query offers 4096 reply bytes and counts its reply; any other code offers none and counts the
// bytes sent. The fixed time keeps the output the same from run to run.
Call MakeCall(uint32_t code, const std::string& sent, const std::string& reply, int32_t result, bool every_byte = false) {
  Call call;
  call.time = "2026-12-24T07:10:00.123Z";
  call.port = "USB001";
  call.code = code;
  call.sent = Summarize(reinterpret_cast<const unsigned char*>(sent.data()), sent.size(), every_byte);
  call.capacity = code == ZIRORI_QUERY_CONTROL_CODE ? 4096 : 0;
  call.reply = reply;
  call.has_count = true;
  call.count = static_cast<uint32_t>(code == ZIRORI_QUERY_CONTROL_CODE ? reply.size() : sent.size());
  call.result = result;
  return call;
}

std::string Lines(const std::vector<Call>& calls) {
  std::string text;
  for (const Call& call : calls) text += FormatCall(call);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const uint32_t query = ZIRORI_QUERY_CONTROL_CODE;
  const uint32_t write = ZIRORI_WRITE_CONTROL_CODE;
  Call failed = MakeCall(query, Block("PSTATUS"), "", 0);
  failed.error = "the port USB001 is offline (faults.offline)";
  Call no_count = MakeCall(write, "piece", "", 1);
  // The count of 5 stays in the call, but this marks it as not given.
  no_count.has_count = false;
  Call other_port = MakeCall(query, Block("PINFO  FVER"), "00000009ZR-1.20.3", 1);
  other_port.port = "\xc3\xa9tiquette";
  const std::string image(kLargePiece + 16, '\x5a');
  const std::string status = Lines({MakeCall(query, Block("PSTATUS"), "000000010", 1)});
  // The third to fifth calls are one command in three writes: the 24 bytes before the length
  // field, the field 00000002, and the two payload bytes T1.
  const std::string maintenance = Lines({
      MakeCall(query, Block("PMNT_RDCOUNTER_A"), "00000005CA312", 1),
      MakeCall(write, Block("PMNT_WTCOUNTER_CLEAR", "00000004") + "CA\r", "", 1),
      MakeCall(write, Block("PTBL_WTCTRLD_UPDATE_QN").substr(0, 24), "", 1),
      MakeCall(write, "00000002", "", 1),
      MakeCall(write, "T1", "", 1),
      failed,
      no_count,
      other_port,
  });
  // The head announces 65552 as fixed text while the image is kLargePiece + 16 bytes, so the two
  // agree only if they change together.
  const std::string upload = Lines({MakeCall(write, Block("PFW_UPDFLASH_PROGRAM", "00065552"), "", 1),
                                    MakeCall(write, image, "", 1), MakeCall(write, image.substr(0, 300), "", 1, true)});
  // The fuzzer's first three bytes: its choices (1: a file limit of half the
  // file), the file reader's read size less one, and its line limit in units
  // of 4 bytes (0: the default).
  const std::string plain("\x00\x07\x00", 3);
  // The explicit 3 keeps the zero bytes, at which a plain C string would end. A second byte of 0
  // gives reads of 1 byte, 7 reads of 8.
  const std::string one_byte_reads("\x00\x00\x00", 3);
  // Reads of 0x1f + 1 = 32 bytes, and lines of at most 0x30 * 4 = 192 bytes.
  const std::string short_lines("\x00\x1f\x30", 3);
  const std::string half_file("\x01\x07\x00", 3);
  // Taking 1 byte off the end removes only the last newline and leaves the call whole; taking 2
  // also removes the character before it and breaks the call.
  const struct {
    const char* name;
    std::string content;
  } seeds[] = {
      {"status", plain + status},
      {"maintenance", one_byte_reads + maintenance},
      {"upload", plain + upload},
      {"short-lines", short_lines + maintenance},
      {"half-file", half_file + status},
      {"cut", plain + status + maintenance.substr(0, maintenance.size() / 3)},
      {"cut-last-line", one_byte_reads + maintenance.substr(0, maintenance.size() - 40)},
      {"cut-at-line-end", plain + maintenance.substr(0, maintenance.size() - 2)},
      {"last-line-unended", one_byte_reads + maintenance.substr(0, maintenance.size() - 1)},
      {"last-line-cr", plain + status.substr(0, status.size() - 1) + "\r"},
      {"crlf", plain + status.substr(0, status.size() - 1) + "\r\n" + status},
      {"bad-hex", plain + status + "{\"time\":\"t\",\"port\":\"P\",\"code\":\"0x0022003C\",\"sent\":\"1x\",\"capacity\":0,"
                           "\"reply\":\"\",\"count\":0,\"result\":1}\n"},
      {"count-beyond-reply", plain + "{\"time\":\"t\",\"port\":\"P\",\"code\":\"0x0022003C\",\"sent\":\"\","
                                     "\"capacity\":4096,\"reply\":\"3030\",\"count\":99999,\"result\":1}\n"},
      {"missing-field", plain + "{\"time\":\"t\",\"port\":\"P\",\"code\":\"0x00220038\",\"sent\":\"\",\"reply\":\"\",\"count\":null,"
                        "\"result\":1}\n"},
  };
  for (const auto& seed : seeds) {
    const std::string path = std::string(argv[1]) + "/" + seed.name;
    // Binary mode keeps the seeds' line ends as they are where the platform would translate them.
    // The stream does not create the folder, so a missing one ends in the error below.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << seed.content;
    if (!file) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
