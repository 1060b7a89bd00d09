// watch: polls the status and prints each change, of the code or of the
// reason of a failure, until the count is reached, its output is closed or
// the user interrupts it (Ctrl-C ends the process at once, even during a
// slow exchange: no handler is installed, so the system's default applies
// and the shell sees 130).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#endif

#include "commands.h"
#include "platform/service.h"

namespace zirori::tool {

namespace {

std::string TimeStamp(bool utc) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm* parts = utc ? std::gmtime(&seconds) : std::localtime(&seconds);
  char text[40] = "?";
  if (parts != nullptr) std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", parts);
  char full[64];
  std::snprintf(full, sizeof full, "%s.%03d%s", text, static_cast<int>(millis), utc ? "Z" : "");
  return full;
}

std::string StatusLine(const DecodedStatus& status) {
  if (!status.valid) return Hex32(status.code) + "  invalid";
  return Hex32(status.code) + "  " + status.class_name + "  detail bit " + std::to_string(status.detail_bit) +
         "  printer state " + StateText(status);
}

// Waits until `until`; false as soon as the reader of stdout has gone (a
// pipe whose other end is closed), which ends the watch. Windows gives no
// such sign to a writer that does not write: there the watch ends at its
// next line.
bool WaitWhileReadAlong(std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
#ifdef _WIN32
    std::this_thread::sleep_for(left);
#else
    pollfd out{fileno(stdout), 0, 0};
    const int ready = poll(&out, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready > 0 && (out.revents & (POLLERR | POLLHUP)) != 0) return false;
#endif
  }
}

struct WatchOptions {
  double interval = 1.0;
  int64_t polls = 0;
};

int RunWatch(Context& context, const WatchOptions& options) {
  Session* session = context.OpenSession();
  if (session == nullptr) return kExitFailure;
  // A closed output pipe is the end of the watch, seen as a failed write.
  platform::IgnoreBrokenPipes();
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options.interval));
  bool have_previous = false;
  int32_t previous_code = 0;
  std::string previous_reason;
  StatusReading last;
  auto next = std::chrono::steady_clock::now();
  for (int64_t poll = 0; options.polls == 0 || poll < options.polls; ++poll) {
    if (poll > 0 && !WaitWhileReadAlong(next)) return kExitOk;
    next = std::chrono::steady_clock::now() + interval;
    last = ReadStatus(*session);
    session->ReportNotice();
    if (have_previous && last.status.code == previous_code && last.reason == previous_reason) continue;
    have_previous = true;
    previous_code = last.status.code;
    previous_reason = last.reason;
    std::string line;
    if (context.options.json) {
      Json json{{"time", TimeStamp(true)}, {"port", session->port_name()}, {"status", StatusJson(last.status)}};
      if (!last.status.valid) json["reason"] = last.reason;
      line = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
      line = TimeStamp(false) + "  " + StatusLine(last.status);
      if (!last.status.valid && !last.reason.empty()) line += " (" + ShownText(last.reason) + ")";
    }
    WriteStdout(line + "\n");
    if (StdoutError() != 0) return kExitOk;  // nobody reads along any more (main reports other errors)
  }
  if (last.status.valid) return kExitOk;
  PrintError(last.unknown_answer ? "at the last poll " + last.reason : "the last status query failed");
  return kExitFailure;
}

}  // namespace

void AddWatchCommand(CLI::App& app, Context& context) {
  auto* watch = app.add_subcommand("watch",
                                   "Poll the status and print each change until the count is reached or Ctrl-C");
  auto options = std::make_shared<WatchOptions>();
  watch->add_option("-i,--interval", options->interval, "Seconds between polls, 0.01 to 3600 (default 1)")
      ->type_name("SECONDS")
      ->check(Seconds(0.01, 3600));
  watch->add_option("-n,--count", options->polls, "Stop after this many polls (default 0: until interrupted)")
      ->type_name("N")
      ->transform(DecimalNumber(kMaxDecimalField));
  context.Bind(watch, [options](Context& c) { return RunWatch(c, *options); });
}

}  // namespace zirori::tool
