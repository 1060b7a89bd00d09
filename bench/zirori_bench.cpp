// What the library itself costs. Against a transport that does no work, each
// family's call is timed next to the same transport calls made directly with
// the same bytes; uploads of 1 MiB and 64 MiB show that the data is handed
// on, not copied; every benchmark counts the heap allocations of its calls.
// A summary table follows Google Benchmark's own output.
//
//   zirori_bench [--benchmark_filter=...] [--benchmark_min_time=...]
//   zirori_bench --instructions    (under callgrind: see instruction_counts.h)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZiRori.h"
#include "counting_allocator.h"
#include "families.h"
#include "instruction_counts.h"
#include "null_transport.h"

namespace zirori::bench {
namespace {

struct Upload {
  const char* label;
  uint32_t size;
};

constexpr Upload kUploads[] = {{"SetFirmwDataWrite 1 MiB", 1u << 20}, {"SetFirmwDataWrite 64 MiB", 64u << 20}};

// The caller's data of an upload, allocated and written to once, before the
// peak memory is first read.
const std::vector<unsigned char>& UploadData(uint32_t size) {
  static std::map<uint32_t, std::vector<unsigned char>> data;
  std::vector<unsigned char>& bytes = data[size];
  if (bytes.size() != size) bytes.assign(size, 0x5A);
  return bytes;
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// How much the peak memory grew over the first upload of this size in the
// process, before which nothing of that size was sent.
long FirstUploadGrowthKiB(const std::vector<unsigned char>& data) {
  static std::map<std::size_t, long> growth;
  const auto measured = growth.find(data.size());
  if (measured != growth.end()) return measured->second;
  const long before = PeakResidentKiB();
  benchmark::DoNotOptimize(SetFirmwDataWrite(port, data.data(), static_cast<int32_t>(data.size())));
  return growth[data.size()] = PeakResidentKiB() - before;
}

// Times `body` and reports its heap allocations per iteration.
template <typename Body>
void TimeCalls(benchmark::State& state, Body body) {
  const uint64_t allocations_before = HeapAllocations();
  for (auto _ : state) body();
  const double allocations = static_cast<double>(HeapAllocations() - allocations_before);
  state.counters["allocs/call"] = allocations / static_cast<double>(state.iterations());
}

// The transport calls that one library call makes, replayed straight to the
// transport with the same bytes, capacities and buffers.
void ReplayDirectly(const std::vector<RecordedCall>& calls) {
  static unsigned char reply[4097];
  ZiRoriMonitorIoControl entry = NullTransportEntry();
  benchmark::DoNotOptimize(entry);
  for (const RecordedCall& call : calls) {
    const void* bytes = call.bytes.size() == call.in_length ? call.bytes.data() : call.in;
    uint32_t count = call.code == ZIRORI_WRITE_CONTROL_CODE ? call.in_length : 0;
    void* out = call.code == ZIRORI_QUERY_CONTROL_CODE ? reply : nullptr;
    benchmark::DoNotOptimize(entry(kPortName, call.code, bytes, call.in_length, out, call.capacity, &count));
  }
}

// Runs `call` once, checks its result, and gives the transport calls it made.
template <typename Call>
bool Record(benchmark::State& state, Call call, int32_t expected, std::vector<RecordedCall>* calls) {
  StartRecording();
  const int32_t result = call();
  *calls = StopRecording();
  if (result == expected) return true;
  state.SkipWithError(("result " + std::to_string(result) + ", expected " + std::to_string(expected)).c_str());
  return false;
}

void LibraryCall(benchmark::State& state, const Family& family) {
  SetNullReply(family.reply);
  std::vector<RecordedCall> calls;
  if (!Record(state, [&] { return family.call(port); }, family.expected, &calls)) return;
  TimeCalls(state, [&] { benchmark::DoNotOptimize(family.call(port)); });
}

void DirectCall(benchmark::State& state, const Family& family) {
  SetNullReply(family.reply);
  std::vector<RecordedCall> calls;
  if (!Record(state, [&] { return family.call(port); }, family.expected, &calls)) return;
  TimeCalls(state, [&] { ReplayDirectly(calls); });
}

void LibraryUpload(benchmark::State& state, const Upload& upload) {
  const std::vector<unsigned char>& data = UploadData(upload.size);
  const auto size = static_cast<int32_t>(upload.size);
  const long first_growth = FirstUploadGrowthKiB(data);
  std::vector<RecordedCall> calls;
  if (!Record(state, [&] { return SetFirmwDataWrite(port, data.data(), size); }, 1, &calls)) return;
  const long peak_before = PeakResidentKiB();
  TimeCalls(state, [&] { benchmark::DoNotOptimize(SetFirmwDataWrite(port, data.data(), size)); });
  const long growth = std::max(first_growth, PeakResidentKiB() - peak_before);
  state.counters["peak_growth_KiB"] = static_cast<double>(growth);
  state.counters["callers_pointer"] = LastWrittenBytes() == data.data() ? 1 : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void DirectUpload(benchmark::State& state, const Upload& upload) {
  const std::vector<unsigned char>& data = UploadData(upload.size);
  std::vector<RecordedCall> calls;
  if (!Record(state, [&] { return SetFirmwDataWrite(port, data.data(), static_cast<int32_t>(upload.size)); }, 1,
              &calls)) {
    return;
  }
  TimeCalls(state, [&] { ReplayDirectly(calls); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * upload.size);
}

// Google Benchmark's console output, then one table of the figures that matter.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  // With repetitions, the table shows their median.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration) runs_.emplace(run.run_name.str(), run);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") runs_[run.run_name.str()] = run;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-34s %12s %12s %8s %12s\n", "call", "library ns", "direct ns", "ratio", "allocs/call");
    for (const Family& family : kFamilies) PrintRow(family.label);
    for (const Upload& upload : kUploads) PrintRow(upload.label);
    std::printf("\n%-34s %12s %18s %16s\n", "upload", "ns/byte", "caller's pointer", "peak growth KiB");
    for (const Upload& upload : kUploads) {
      const Run* library = Find(std::string("library/") + upload.label);
      if (library == nullptr) continue;
      std::printf("%-34s %12.2e %18s %16.0f\n", upload.label, library->GetAdjustedRealTime() / upload.size,
                  library->counters.at("callers_pointer").value == 1 ? "seen by transport" : "NOT SEEN",
                  library->counters.at("peak_growth_KiB").value);
    }
  }

 private:
  const Run* Find(const std::string& name) const {
    const auto run = runs_.find(name);
    return run == runs_.end() ? nullptr : &run->second;
  }

  void PrintRow(const char* label) const {
    const Run* library = Find(std::string("library/") + label);
    const Run* direct = Find(std::string("direct/") + label);
    if (library == nullptr || direct == nullptr) return;
    const double library_ns = library->GetAdjustedRealTime();
    const double direct_ns = direct->GetAdjustedRealTime();
    std::printf("%-34s %12.1f %12.1f %8.1f %12.2f\n", label, library_ns, direct_ns, library_ns / direct_ns,
                library->counters.at("allocs/call").value);
  }

  std::map<std::string, Run> runs_;
};

}  // namespace
}  // namespace zirori::bench

int main(int argc, char** argv) {
  using namespace zirori::bench;
  const uint64_t before = HeapAllocations();
  int* volatile allocated = new int(1);
  delete allocated;
  if (HeapAllocations() == before) {
    std::fprintf(stderr, "the counting allocator does not see operator new\n");
    return 1;
  }
  BindNullTransport();
  port = PortInitialize(kPortName);
  if (argc == 2 && std::strcmp(argv[1], "--instructions") == 0) return CountInstructions();
  for (const Family& family : kFamilies) {
    benchmark::RegisterBenchmark((std::string("library/") + family.label).c_str(), LibraryCall, family)
        ->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark((std::string("direct/") + family.label).c_str(), DirectCall, family)
        ->Unit(benchmark::kNanosecond);
  }
  for (const Upload& upload : kUploads) {
    benchmark::RegisterBenchmark((std::string("library/") + upload.label).c_str(), LibraryUpload, upload)
        ->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark((std::string("direct/") + upload.label).c_str(), DirectUpload, upload)
        ->Unit(benchmark::kNanosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
