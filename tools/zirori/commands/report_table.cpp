/*
 * Sends one query of the report table through whichever of its three member pointers is set, and
 * turns the reply into an Answer whose value stays empty when the library returns -1.
 */
#include "report_table.h"

#include <string>

#include "zirori/protocol.h"

namespace zirori::tool::report {

namespace {

constexpr std::size_t kTextBuffer = zirori::kBufferSize;  // always holds a text reply and its terminator

}  // namespace

Answer Ask(const host::Api& api, PortHandle port, const Query& query, int32_t block) {
  Answer answer;
  if (query.number != nullptr) {
    answer.result = (api.*query.number)(port);
    if (answer.result != -1) answer.value = answer.result;
    return answer;
  }
  char buffer[kTextBuffer] = {};
  // A kBlock argument, -2, gives way to the caller's block; a fixed selector such as 1 passes
  // unchanged.
  answer.result = query.text != nullptr
                      ? (api.*query.text)(port, buffer)
                      : (api.*query.selector_text)(port, buffer, query.argument == kBlock ? block : query.argument);
  if (answer.result != -1) answer.value = std::string(buffer);
  return answer;
}

}  // namespace zirori::tool::report
