#include "transport_entry.h"

#include <exception>

namespace {

using zirori::transport::Failure;
using zirori::transport::IoCall;
using zirori::transport::kModule;
using zirori::transport::Refusal;

std::string last_error;
std::string notice;
// A notice stays until a host has read it: one library call may make
// several exchanges, and the notice of the first must not be lost. A host
// that never reads notices must not make it grow without end.
bool notice_read = true;
constexpr std::size_t kMaxNotice = 4096;
constexpr const char* kNoticesDropped = "; (further notices dropped until this one is read)";
std::string location;
std::string location_asked;
std::string notice_text;
// The module failed the call itself (not its far end).
bool own_failure = false;

// Why the call fails, from the exception being handled.
std::string Reason() {
  try {
    throw;
  } catch (const Failure& failure) {
    return failure.message;
  } catch (const std::exception& e) {
    return std::string("internal error: ") + e.what();
  } catch (...) {
    return "internal error";
  }
}

const char* Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void zirori::transport::Notice(const std::string& text) {
  if (text.empty()) return;
  if (notice_read) notice.clear();
  notice_read = false;
  if (notice.size() >= kMaxNotice) return;
  if (notice.size() + 2 + text.size() > kMaxNotice && !notice.empty()) {
    notice += kNoticesDropped;
    return;
  }
  if (!notice.empty()) notice += "; ";
  notice += text;
}

void zirori::transport::BadReply(const std::string& why) { last_error = why; }

void zirori::transport::SetLocation(const std::string& where) { location = where; }

extern "C" {

int32_t ZIRORI_CALL MonitorIoControl(const ZiRoriPortChar* port, uint32_t code, const void* in, uint32_t in_len,
                                     void* out, uint32_t out_cap, uint32_t* out_len) {
  const IoCall call{port, code, in, in_len, out, out_cap, out_len};
  last_error.clear();
  own_failure = false;
  if (notice_read) notice.clear();
  try {
    if (kModule.checks_calls) {
      const char* refusal = Refusal(call);
      if (*refusal != '\0') throw Failure{refusal};
      if (call.IsQuery()) *call.out_len = 0;
    }
    return kModule.serve(call);
  } catch (...) {
    own_failure = true;
    try {
      last_error = Reason();
    } catch (...) {
      last_error.clear();  // no memory left even for the reason: "" says the module cannot tell
    }
  }
  if (call.IsQuery() && out_len != nullptr) *out_len = 0;
  return 0;
}

const char* ZIRORI_CALL MonitorLastError(void) {
  if (!own_failure && kModule.far_error != nullptr) return Text(kModule.far_error());
  return last_error.c_str();
}

const char* ZIRORI_CALL MonitorLastNotice(void) {
  notice_read = true;
  if (kModule.far_notice == nullptr) return notice.c_str();
  try {
    const std::string theirs = Text(kModule.far_notice());
    notice_text = theirs.empty() || notice.empty() ? theirs + notice : theirs + "; " + notice;
  } catch (...) {
    return notice.c_str();
  }
  return notice_text.c_str();
}

const char* ZIRORI_CALL MonitorLocation(void) {
  if (kModule.location == nullptr) return location.c_str();
  try {
    location_asked = kModule.location();
  } catch (...) {
    return "";
  }
  return location_asked.c_str();
}

}  // extern "C"
