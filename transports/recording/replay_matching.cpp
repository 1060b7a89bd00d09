/*
 * Finds the recorded call that answers a live one, or builds the text saying why none does. The
 * constructor indexes the calls by port, code and bytes; Answer then picks the strict sequence or
 * the index lookup, and checks that the reply fits before handing the call out. The pointers
 * returned point into the matcher's own list, so they last only until the matcher is replaced or
 * destroyed.
 */
#include "replay_matching.h"

namespace zirori::recording {

namespace {

std::string Key(const std::string& port, uint32_t code, const Sent& sent) {
  return port + '\n' + CodeText(code) + '\n' + SentKey(sent);
}

std::string Bytes(const unsigned char* in, uint32_t in_len) { return std::string(reinterpret_cast<const char*>(in), in_len); }

}  // namespace

Matcher::Matcher(std::vector<Call> calls, bool by_command, std::string file)
    : calls_(std::move(calls)), by_command_(by_command), file_(std::move(file)) {
  // A later duplicate overwrites the earlier index: equal calls at 2 and 7 leave 7. The loop reads
  // the member, as the parameter has been moved from.
  for (std::size_t i = 0; i < calls_.size(); ++i) last_for_[Key(calls_[i].port, calls_[i].code, calls_[i].sent)] = i;
}

std::string Matcher::Where(const Call& call) const { return "line " + std::to_string(call.line) + " of " + file_; }

std::string Matcher::Describe(const Call& call) const {
  const std::string name = CommandName(call.sent);
  if (!name.empty()) return Where(call) + ", " + name;
  return Where(call) + (call.code == ZIRORI_WRITE_CONTROL_CODE ? ", a write piece" : ", no command block");
}

const Call* Matcher::Answer(const std::string& port, uint32_t code, const unsigned char* in, uint32_t in_len,
                            bool has_buffer, uint32_t out_cap, std::string* why) {
  const Call* call = by_command_ ? ByCommand(port, code, in, in_len, why) : InOrder(port, code, in, in_len, why);
  if (call == nullptr) return nullptr;
  // An empty reply needs no buffer, so it passes even with a capacity of 0.
  if (!call->reply.empty() && (!has_buffer || call->reply.size() > out_cap)) {
    // In order, the call stays the next one.
    *why = "the recorded reply (" + Where(*call) + ") of " + std::to_string(call->reply.size()) +
           " bytes does not fit the capacity of " + std::to_string(has_buffer ? out_cap : 0);
    return nullptr;
  }
  // Advances only after the reply is known to fit, so a refused call can be retried with a larger
  // buffer.
  if (!by_command_) ++next_;
  return call;
}

const Call* Matcher::InOrder(const std::string& port, uint32_t code, const unsigned char* in, uint32_t in_len,
                             std::string* why) const {
  if (next_ >= calls_.size()) {
    *why = "the recording " + file_ + " has no call left: all " + std::to_string(calls_.size()) +
           " were replayed; this one sends " + Excerpt(Bytes(in, in_len), 0);
    return nullptr;
  }
  const Call& expected = calls_[next_];
  std::string difference;
  if (port != expected.port) {
    difference = "expected the port \"" + expected.port + "\", got \"" + port + "\"";
  } else if (code != expected.code) {
    difference = "expected the code " + CodeText(expected.code) + ", got " + CodeText(code);
  } else {
    difference = CompareSent(expected.sent, in, in_len);
  }
  if (difference.empty()) return &expected;
  *why = "call " + std::to_string(next_ + 1) + " differs from the recording (" + Describe(expected) + "): " + difference;
  return nullptr;
}

const Call* Matcher::ByCommand(const std::string& port, uint32_t code, const unsigned char* in, uint32_t in_len,
                               std::string* why) const {
  // Summarised as a recording would be, so a large piece gets the same key whether it was recorded
  // in full or not.
  const auto found = last_for_.find(Key(port, code, Summarize(in, in_len, false)));
  if (found != last_for_.end()) return &calls_[found->second];
  // The recorded call of this port and code that agrees longest with these bytes.
  const Call* closest = nullptr;
  std::size_t closest_common = 0;
  for (const Call& call : calls_) {
    if (call.port != port || call.code != code) continue;
    std::size_t common = 0;
    // The cast matters where char is signed: a recorded 0x9B reads as -101 there and would never
    // equal the unsigned 155.
    while (common < call.sent.bytes.size() && common < in_len && call.sent.bytes[common] == static_cast<char>(in[common])) {
      ++common;
    }
    // The null test admits a first candidate sharing no bytes; on a tie the earlier call stays, so
    // with 5, 9 and 9 the second wins.
    if (closest == nullptr || common > closest_common) {
      closest = &call;
      closest_common = common;
    }
  }
  *why = "no recorded call on the port \"" + port + "\" with the code " + CodeText(code) + " sends " +
         Excerpt(Bytes(in, in_len), 0);
  if (closest != nullptr) *why += "; the closest (" + Describe(*closest) + "): " + CompareSent(closest->sent, in, in_len);
  return nullptr;
}

}  // namespace zirori::recording
