// The tool's commands, each run on an open session. Every one returns the
// exit status: 0 when everything succeeded, 1 when the printer or the
// transport reported a failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session.h"

namespace zirori::tool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The largest values the library accepts: an 8-digit decimal field, and
// for a version block one whose size rounded up to 16 still fits.
constexpr int64_t kMaxDecimal = 99999999;
constexpr int64_t kMaxVersionBlock = 99999984;

struct Request {
  bool json = false;
  int64_t rfid_block = 0;       // report
  std::string counter;          // clear-counter: A, B or M
  int64_t value = 0;            // set-counter-p, cutter, retention
  std::string file;             // uploads
  std::vector<char> data;       // uploads: the file's bytes, read before anything is sent
  double interval = 1.0;        // watch
  int64_t polls = 0;            // watch: 0 until interrupted
  std::string raw_name;         // raw
  bool raw_write = false;
  bool raw_zeros = false;
  std::vector<char> raw_payload;
};

int RunStatus(const Session& session, const Request& request);
int RunReport(const Session& session, const Request& request);
int RunCounters(const Session& session, const Request& request);
int RunWatch(const Session& session, const Request& request);
// `command` names the write: clear-counter, set-counter-p, cutter,
// retention, color-clear, firmware-mode.
int RunWrite(const Session& session, const std::string& command, const Request& request);
// `command` names the upload: upload-firmware, upload-color-table, upload-color-version.
int RunUpload(const Session& session, const std::string& command, const Request& request);
int RunRaw(const Session& session, const Request& request);

// Prints one error line on stderr: "zirori: error: ...".
void PrintError(const std::string& message);

}  // namespace zirori::tool
