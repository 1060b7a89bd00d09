// libFuzzer target: runs a sequence of operations, registrations and raw
// exchanges chosen by the input, against a transport whose results, reply
// bytes and reported counts come from the same input, and checks every
// result and every buffer. The layout of an input is in fuzz_input.h.
#include "fuzz_transport.h"
#include "operations.h"

namespace {

// Enough for any state of the registry and the shared buffers to matter.
constexpr int kMaxSteps = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zirori;
  using namespace zirori::fuzz;
  Input input(data, size);
  // Every input starts from the library as it is just after loading: binding resets its state.
  BindFuzzTransport(&input);
  Registry registry;
  const std::vector<Operation>& catalogue = Catalogue();
  for (int step = 0; step < kMaxSteps && !input.AtEnd(); ++step) {
    const Operation& operation = catalogue[input.Byte() % catalogue.size()];
    const auto handle = static_cast<PortHandle>(static_cast<int8_t>(input.Byte()));
    const Arguments arguments = ReadArguments(operation.argument, input);
    ForgetTransportCalls();
    operation.run(operation, handle, arguments, registry);
  }
  return 0;
}
