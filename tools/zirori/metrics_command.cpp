/*
 * Scrapes the chosen ports, either once to standard output or repeatedly behind an HTTP service.
 * The subcommand handlers first call `OpenScrapeSession`, which settles the port list and opens
 * the session, then `TargetsOf`, which turns the session into a list of handles and callbacks.
 * `RunMetrics` walks that list directly, while `RunServe` gives it to a `ScrapeCache` that the
 * HTTP server reads from. The signal handlers share only `stop_signal` with the rest; the server
 * polls it through a callback that also tells the cache to stop.
 */
#include "metrics_command.h"

#include <csignal>
#include <memory>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "metrics_ports.h"
#include "metrics_scrape.h"
#include "output.h"
#include "serve_cache.h"
#include "serve_http.h"

namespace zirori::tool::metrics {

namespace {

constexpr const char* kTimeoutVariable = "ZIRORI_TIMEOUT_MS";
constexpr long kDefaultTimeoutMs = 5000;

// The handler does nothing but set this flag, since a volatile `sig_atomic_t` is one of the few
// things a signal handler may write; the actual stop happens in ordinary code.
volatile std::sig_atomic_t stop_signal = 0;
extern "C" void OnStopSignal(int) { stop_signal = 1; }

// The transport's bound on one exchange: the longest a request waits for
// a scrape it started.
std::chrono::milliseconds TransportTimeout() {
  // "250" gives 250 ms. An unset or empty variable, trailing text as in "5s", zero and negative
  // numbers all give the default of 5000 ms.
  const char* text = std::getenv(kTimeoutVariable);
  if (text == nullptr || *text == '\0') return std::chrono::milliseconds(kDefaultTimeoutMs);
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value <= 0) return std::chrono::milliseconds(kDefaultTimeoutMs);
  return std::chrono::milliseconds(value);
}

PortScrape Scrape(const ScrapeTargets& targets, std::size_t index, const std::function<bool()>& stop) {
  const auto& [name, handle] = targets.ports[index];
  return ScrapePort(*targets.api, handle, name, targets.transport_error, stop);
}

}  // namespace

// A failing port does not end the loop: the remaining ports are still scraped and everything is
// printed, and the failures show only in the error line and the exit status.
int RunMetrics(const ScrapeTargets& targets) {
  std::vector<PortSnapshot> snapshots;
  int failures = 0;
  std::string first_down;
  for (std::size_t i = 0; i < targets.ports.size(); ++i) {
    // A single pass has nothing to interrupt it, so its stop test is constantly false.
    PortScrape scrape = Scrape(targets, i, [] { return false; });
    failures += scrape.snapshot.exchange_failures;
    // Only the first port that is down is named in the message; later ones still add to the
    // failure count.
    if (!scrape.snapshot.up && first_down.empty()) {
      first_down = scrape.snapshot.port;
      const auto& reasons = scrape.report["failures"];
      // A missing "failures" entry reads as null, which counts as empty, so the reason is added
      // only when there is one.
      if (!reasons.empty() && reasons[0].contains("reason")) {
        first_down += " (" + reasons[0]["reason"].get<std::string>() + ")";
      }
    }
    // Must stay the last use of the snapshot in this pass, because it is moved from.
    snapshots.push_back(std::move(scrape.snapshot));
  }
  WriteStdout(RenderExposition(snapshots));
  if (failures == 0) return kExitOk;
  // Gives "1 query failed" or "3 queries failed", with the port that is down added after a
  // semicolon.
  std::string message = std::to_string(failures) + (failures == 1 ? " query" : " queries") + " failed";
  if (!first_down.empty()) message += "; the status query failed on " + first_down;
  PrintError(message);
  return kExitFailure;
}

int RunServe(const ScrapeTargets& targets, const ServeOptions& options) {
  ServeSettings settings;
  std::string error;
  if (!ParseListen(options.listen, &settings.host, &settings.port, &error)) {
    PrintError(error);
    return kExitUsage;
  }
  settings.interval_seconds = options.interval_seconds;
  settings.report_header = targets.report_header;

  std::vector<std::string> names;
  for (const auto& port : targets.ports) names.push_back(port.first);
  // Converts to whole milliseconds and drops any fraction: 2.5 s becomes 2500.
  const auto interval = std::chrono::milliseconds(static_cast<long long>(options.interval_seconds * 1000));
  // The scrape callback refers to `targets`, so the caller must keep that alive until this
  // function returns.
  ScrapeCache cache(
      names, [&targets](std::size_t index, const std::function<bool()>& stop) { return Scrape(targets, index, stop); },
      interval, TransportTimeout());

  // Cleared before the handlers are installed, so that a signal arriving from then on is not wiped
  // out.
  stop_signal = 0;
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the service
#endif
  cache.Start();
  // Blocks until the stop callback returns true or serving fails; in the second case the reason is
  // left in `error`.
  const bool served = Serve(
      cache, settings,
      [&cache] {
        if (stop_signal == 0) return false;
        // The scrape under way ends after its exchange, so neither the worker
        // nor a request waiting for that scrape holds the server's stop.
        cache.RequestStop();
        return true;
      },
      [&](const std::string& host, int port) {
        // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" is
        // shown as "[::1]".
        const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        std::ostringstream line;
        line << "zirori: serving " << names.size() << (names.size() == 1 ? " port" : " ports") << " on http://"
             << shown << ":" << port << "/ (a scrape is reused for " << options.interval_seconds << " s)\n";
        WriteStdout(line.str());
        if (!IsLoopback(host)) {
          std::cerr << "zirori: note: " << host
                    << " is not a loopback address: other hosts can reach the service, which has no "
                       "authentication and no TLS"
                    << std::endl;
        }
      },
      &error);
  // The cache is stopped before the default signal handling returns and before the names and
  // targets it works with go out of scope.
  cache.Stop();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (!served) {
    PrintError(error);
    return kExitFailure;
  }
  WriteStdout("zirori: stopped\n");
  return kExitOk;
}

// The session's registered ports, as the scrape wants them.
ScrapeTargets TargetsOf(const Session& session) {
  // The result points into the session and must not outlive it; the transport name and the state
  // file are held as copies.
  ScrapeTargets targets;
  targets.api = &session.api();
  for (const Port& port : session.ports()) targets.ports.push_back({port.name, port.handle});
  targets.transport_error = [&session] { return session.TransportError(); };
  // Asked here, once: the service's request threads must not call into the
  // transport while the worker uses it.
  const std::string transport = session.transport_name();
  const std::string state = session.StateFile();
  targets.report_header = [transport, state](const std::string& port) {
    ScrapeTargets::Json header{{"port", port}, {"transport", transport}};
    if (!state.empty()) header["state_file"] = state;
    return header;
  };
  return targets;
}

// Opens the session on the ports given, or else those of the port map file.
Session* OpenScrapeSession(Context& context, int* status) {
  if (context.options.json) {
    *status = context.UsageError("--json does not apply: the output is the Prometheus text format "
                                 "(serve gives JSON at /status.json)");
    return nullptr;
  }
  std::vector<std::string> ports;
  std::string error;
  if (!ResolvePorts(context.options.ports, kDefaultPort, &ports, &error)) {
    *status = context.UsageError(error);
    return nullptr;
  }
  // Stored back before `OpenSession`, so that the session opens on the resolved list and not on
  // what was typed.
  context.options.ports = ports;
  Session* session = context.OpenSession();
  *status = kExitFailure;
  // The status is set to failure even when a session is returned; callers read it only when the
  // pointer is null.
  return session;
}

}  // namespace zirori::tool::metrics

namespace zirori::tool {

void AddMetricsCommands(CLI::App& app, Context& context) {
  const Needs needs{true, false};
  auto* scrape = app.add_subcommand(
      "metrics", "One scrape of every port (--port, repeated; else the port map file) in the Prometheus text format");
  context.Bind(
      scrape,
      [](Context& context) {
        int status = kExitFailure;
        Session* session = metrics::OpenScrapeSession(context, &status);
        return session == nullptr ? status : metrics::RunMetrics(metrics::TargetsOf(*session));
      },
      needs);

  auto options = std::make_shared<metrics::ServeOptions>();
  auto* serve = app.add_subcommand(
      "serve", "HTTP service of the ports: /metrics, /status.json and a status page at /, until SIGINT or SIGTERM");
  serve->add_option("--listen", options->listen, "ADDRESS:PORT to listen on (default 127.0.0.1:9520, loopback only)")
      ->type_name("ADDRESS:PORT")
      ->check(CLI::Validator(
          [](std::string& text) {
            // Parsed only to report a malformed address as a parse error; an empty string tells
            // the parser the value is good.
            std::string host, error;
            int port = 0;
            return metrics::ParseListen(text, &host, &port, &error) ? std::string() : error;
          },
          ""));
  serve->add_option("--interval", options->interval_seconds, "Seconds a scrape is reused (default 5)")
      ->type_name("SECONDS")
      ->check(Seconds(0.1, 3600));
  context.Bind(
      serve,
      [options](Context& context) {
        int status = kExitFailure;
        Session* session = metrics::OpenScrapeSession(context, &status);
        // The temporary targets live until the full expression ends, which is after `RunServe` has
        // returned.
        return session == nullptr ? status : metrics::RunServe(metrics::TargetsOf(*session), *options);
      },
      needs);
}

}  // namespace zirori::tool
