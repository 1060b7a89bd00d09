/*
 * Returns the message of the first rule a call breaks; null input passes when its length is 0, and
 * only queries need reply pointers.
 */
#include "contract.h"

const char* zirori::transport::Refusal(const IoCall& call) {
  if (call.code != ZIRORI_QUERY_CONTROL_CODE && call.code != ZIRORI_WRITE_CONTROL_CODE) return "unknown control code";
  if (call.in == nullptr && call.in_len > 0) return "no bytes to send";
  if (call.IsQuery() && (call.out == nullptr || call.out_len == nullptr)) {
    return "a query needs a reply buffer and a count";
  }
  if (call.port == nullptr) return "no port name";
  return "";
}
