#include "transport_entry.h"

#include <exception>

namespace {

using zirori::transport::Failure;

// Why the exchange failed, from the exception being handled.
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

}  // namespace

extern "C" int32_t ZIRORI_CALL MonitorIoControl(const ZiRoriPortChar* port, uint32_t code, const void* in,
                                                uint32_t in_len, void* out, uint32_t out_cap, uint32_t* out_len) {
  const zirori::transport::IoCall call{port, code, in, in_len, out, out_cap, out_len};
  std::string& last_error = zirori::transport::LastError();
  last_error.clear();
  try {
    return zirori::transport::Exchange(call);
  } catch (...) {
    try {
      last_error = Reason();
    } catch (...) {
      last_error.clear();  // no memory left even for the reason: "" says the module cannot tell
    }
  }
  if (call.IsQuery() && out_len != nullptr) *out_len = 0;
  return 0;
}
