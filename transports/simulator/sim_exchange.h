// One exchange on the state of one port, in memory: the count, the faults,
// the query's answer, the write command collected from its pieces and
// applied. No files and no lock: sim_engine.cpp brings the port in and out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim_printer.h"

namespace zirori::sim {

// A write command whose pieces are still arriving.
struct PendingWrite {
  std::string header;
  std::string name;
  const WriteCommand* command = nullptr;
  uint64_t expected = 0;
  Payload payload;
};

struct PortExchange {
  std::string error;     // empty: the exchange succeeded
  std::string reply;     // a query's reply payload (without the length field)
  uint32_t wait_ms = 0;  // the delay the faults ask for (the caller sleeps)
  bool malformed = false;
};

// Counts the exchange in `port` (a complete port, see CompletePort; the count
// stops at its largest value), applies the faults, then answers the query
// block `in` or feeds the write piece into `pending`, applying the command to
// `port` once all of it has arrived. A query or a failure drops what was
// pending. Throws nothing.
PortExchange ExchangeOnPort(Json& port, const std::string& key, PendingWrite& pending, bool is_query,
                            const unsigned char* in, std::size_t in_len);

}  // namespace zirori::sim
