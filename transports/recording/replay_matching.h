// Answering calls from a recording, as the replay transport does. In order:
// each call must match the next recorded call in port, code and bytes, and
// a match moves the replay on. By command: the last recorded call of the
// same port, code and bytes answers, wherever it stands and as often as
// asked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "recording.h"

namespace zirori::recording {

class Matcher {
 public:
  Matcher() = default;
  // `file` names the recording in the reasons.
  Matcher(std::vector<Call> calls, bool by_command, std::string file);

  // The recorded call that answers this one, its reply fitting the buffer
  // (`out_cap` bytes, when `has_buffer`); null and why in `why`. A call that
  // is not answered uses nothing up.
  const Call* Answer(const std::string& port, uint32_t code, const unsigned char* in, uint32_t in_len,
                     bool has_buffer, uint32_t out_cap, std::string* why);
  // "line N of FILE".
  std::string Where(const Call& call) const;
  const std::vector<Call>& calls() const { return calls_; }

 private:
  const Call* InOrder(const std::string& port, uint32_t code, const unsigned char* in, uint32_t in_len,
                      std::string* why) const;
  const Call* ByCommand(const std::string& port, uint32_t code, const unsigned char* in, uint32_t in_len,
                        std::string* why) const;
  std::string Describe(const Call& call) const;

  std::vector<Call> calls_;
  bool by_command_ = false;
  std::string file_;
  std::size_t next_ = 0;                         // in order: the call to match next
  std::map<std::string, std::size_t> last_for_;  // by command: the last call per port, code and bytes
};

}  // namespace zirori::recording
