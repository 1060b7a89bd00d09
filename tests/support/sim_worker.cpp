// One of many processes that update one state file at once: loads the sim
// and the library, then, as many times as asked, sets counter P on a port
// of its own and reads the print quantity on a port that all share.
// Usage: sim_worker SIM_MODULE LIBRARY OWN_PORT SHARED_PORT ITERATIONS.
// Exit 0 when every exchange succeeded.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "binding.h"

using namespace zirori;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: sim_worker SIM_MODULE LIBRARY OWN_PORT SHARED_PORT ITERATIONS\n");
    return 2;
  }
  host::Binding binding;
  std::string error;
  if (!host::Bind(argv[1], argv[2], &binding, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  const host::Api& api = binding.api;
  const std::string own(argv[3]);
  const std::string shared(argv[4]);
  const std::basic_string<ZiRoriPortChar> own_name(own.begin(), own.end());
  const std::basic_string<ZiRoriPortChar> shared_name(shared.begin(), shared.end());
  const PortHandle own_port = api.PortInitialize(own_name.c_str());
  const PortHandle shared_port = api.PortInitialize(shared_name.c_str());
  const int iterations = std::atoi(argv[5]);
  for (int i = 1; i <= iterations; ++i) {
    if (api.SetCounterP(own_port, i) != 1 || api.GetPQTY(shared_port) == -1) {
      std::fprintf(stderr, "exchange %d failed\n", i);
      return 1;
    }
  }
  return 0;
}
