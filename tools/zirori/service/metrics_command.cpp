/*
 * Runs the two scraping commands: one prints a single scrape, the other serves scrapes over HTTP.
 * Both start the same way: OpenScrapeSession checks the settings and opens the session, and
 * TargetsOf turns it into what Scrape needs for one port. RunMetrics walks the ports in turn and
 * reports trouble at the end. RunServe hands Scrape to a ScrapeCache and blocks in Serve until a
 * signal sets the stop flag. The targets point into the session, so it must outlive either run.
 */
#include "metrics_command.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

#include "commands.h"
#include "metrics_ports.h"
#include "metrics_scrape.h"
#include "output.h"
#include "platform/service.h"
#include "serve_cache.h"
#include "serve_http.h"
#include "settings.h"

namespace zirori::tool::metrics {

namespace {

// A signal handler may do very little, so it only sets this flag; the stop callback RunServe gives
// to Serve polls it and does the real work.
volatile std::sig_atomic_t stop_signal = 0;
extern "C" void OnStopSignal(int) { stop_signal = 1; }

// How long the worker may take to leave its library call once the HTTP side
// has returned, before the process ends without it.
constexpr auto kStopGrace = std::chrono::milliseconds(300);

PortRecord RecordOf(const std::string& port) { return PortRecord(port, ItemKeys()); }

// `index` selects only the port's handle; the name was put into the record by RecordOf. Records
// must therefore stand in the order of `targets.ports`, or results land under the wrong port.
void Scrape(const ScrapeTargets& targets, const ScrapeSettings& settings, std::size_t index, PortRecord* record,
            const ScrapeHooks& hooks) {
  ScrapeLimits limits;
  limits.deadline = settings.deadline;
  limits.stop = hooks.stop;
  limits.published = hooks.published;
  ScrapePort(*targets.api, targets.ports[index].second, targets.transport_error, limits, record);
}

}  // namespace

bool ReadScrapeSettings(ScrapeSettings* settings, std::string* error) {
  // Both values are read into locals first, so `settings` stays untouched when either is bad.
  int64_t timeout = 0;
  int64_t deadline = 0;
  if (!zirori::settings::ReadNumber(zirori::settings::kTimeoutMs, &timeout, error) ||
      !zirori::settings::ReadNumber(zirori::settings::kScrapeDeadlineMs, &deadline, error)) {
    return false;
  }
  settings->timeout = std::chrono::milliseconds(timeout);
  settings->deadline = std::chrono::milliseconds(deadline);
  return true;
}

// A port in trouble does not end the loop: the remaining ports are still scraped, and the problems
// are gathered into one message.
int RunMetrics(const ScrapeTargets& targets, const ScrapeSettings& settings) {
  std::vector<PortSnapshot> snapshots;
  int failures = 0;
  int unsent = 0;
  std::string first_down;
  std::string first_busy;
  for (std::size_t i = 0; i < targets.ports.size(); ++i) {
    PortRecord record = RecordOf(targets.ports[i].first);
    Scrape(targets, settings, i, &record, ScrapeHooks{});
    PortSnapshot snapshot = record.Snapshot(std::chrono::steady_clock::now());
    snapshot.age_seconds.reset();  // one scrape, just taken
    failures += snapshot.exchange_failures;
    unsent += record.left_unsent();
    // Only the first busy port and the first port that is down are named, however many there are.
    if (record.busy() && first_busy.empty()) first_busy = snapshot.port + " (" + record.busy_reason() + ")";
    // A port whose status is not known is not called down, even though its `up` may be false.
    if (snapshot.status_known && !snapshot.up && first_down.empty()) {
      first_down = snapshot.port;
      if (!record.status_reason().empty()) first_down += " (" + record.status_reason() + ")";
    }
    // Moved only now, because the lines above still read the snapshot.
    snapshots.push_back(std::move(snapshot));
  }
  // Written before the failures are looked at, so a partly failed scrape still gives its output
  // along with the failing exit status.
  WriteStdout(RenderExposition(snapshots));
  // For example, 1 failure and 2 unsent queries give "1 query failed; 2 queries were not sent:
  // ...".
  std::vector<std::string> parts;
  if (failures > 0) parts.push_back(std::to_string(failures) + (failures == 1 ? " query" : " queries") + " failed");
  if (unsent > 0) {
    parts.push_back(std::to_string(unsent) + (unsent == 1 ? " query was" : " queries were") +
                    " not sent: a port's scrape sends none after " + zirori::settings::kScrapeDeadlineMs.name + "=" +
                    std::to_string(settings.deadline.count()) + " ms");
  }
  if (!first_down.empty()) parts.push_back("the status query failed on " + first_down);
  if (!first_busy.empty()) parts.push_back("another process holds the printer of " + first_busy);
  if (parts.empty()) return kExitOk;
  std::string message = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) message += "; " + parts[i];
  PrintError(message);
  return kExitFailure;
}

int RunServe(const ScrapeTargets& targets, const ScrapeSettings& scrape_settings, const ServeOptions& options) {
  ServeSettings settings;
  std::string error;
  if (!ParseListen(options.listen, &settings.host, &settings.port, &error)) {
    PrintError(error);
    return kExitUsage;
  }
  settings.interval_seconds = options.interval_seconds;
  settings.report_header = targets.report_header;

  // Built in the order of `targets.ports`, as the callback below passes the cache's index straight
  // to Scrape.
  std::vector<PortRecord> records;
  for (const auto& port : targets.ports) records.push_back(RecordOf(port.first));
  // 2.5 seconds become 2500 ms; a fraction below one millisecond is cut off.
  const auto interval = std::chrono::milliseconds(static_cast<long long>(options.interval_seconds * 1000));
  ScrapeCache cache(
      std::move(records),
      [&targets, &scrape_settings](std::size_t index, PortRecord* record, const ScrapeHooks& hooks) {
        Scrape(targets, scrape_settings, index, record, hooks);
      },
      interval, scrape_settings.timeout);

  // Cleared before the handlers are installed; the other way round, a signal arriving in between
  // would be lost.
  stop_signal = 0;
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  platform::IgnoreBrokenPipes();  // a client that hangs up must not end the service
  cache.Start();
  const bool served = Serve(
      cache, settings,
      [&cache] {
        // This can run again after it has returned true: Serve's watcher polls it, and Serve
        // itself asks once more when listening failed. RequestStop must therefore stand repeated
        // calls.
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
        const std::size_t count = targets.ports.size();
        line << "zirori: serving " << count << (count == 1 ? " port" : " ports") << " on http://"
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
  // Reached also when Serve failed to bind, since the worker was started before it.
  const bool ended = cache.StopWithin(kStopGrace);
  // From here on a further SIGINT or SIGTERM has its default effect again.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (!served) PrintError(error);
  const int status = served ? kExitOk : kExitFailure;
  if (!ended) {
    // The worker is still in an exchange, which nothing can interrupt: the
    // process ends without it, and without destroying what it uses.
    if (served) WriteStdout("zirori: stopped; the exchange under way was abandoned\n");
    // _Exit runs no destructors or exit handlers and need not flush streams, so this is done by
    // hand. A plain return would destroy `cache` while its worker still uses it.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  if (served) WriteStdout("zirori: stopped\n");
  return status;
}

// The session's registered ports, as the scrape wants them.
ScrapeTargets TargetsOf(const Session& session) {
  ScrapeTargets targets;
  targets.api = &session.api();
  for (const Port& port : session.ports()) targets.ports.push_back({port.name, port.handle});
  // Holds a reference to the session, unlike `report_header` below, which owns copies of its
  // strings.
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

// Opens the session on the ports given, or else those of the port map
// file, once the settings are read: a bad one is refused before anything is sent.
Session* OpenScrapeSession(Context& context, ScrapeSettings* settings, int* status) {
  std::string refused;
  if (!ReadScrapeSettings(settings, &refused)) {
    PrintError(refused);
    *status = kExitUsage;
    return nullptr;
  }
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
  // Written back because OpenSession takes no ports as an argument.
  context.options.ports = ports;
  // The status set next matters only when the session is null; otherwise the callers ignore it and
  // return the run's own result.
  Session* session = context.OpenSession();
  *status = kExitFailure;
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
        metrics::ScrapeSettings settings;
        Session* session = metrics::OpenScrapeSession(context, &settings, &status);
        // The temporary targets live until RunMetrics returns, so passing them by reference holds.
        return session == nullptr ? status : metrics::RunMetrics(metrics::TargetsOf(*session), settings);
      },
      needs);

  // Parsing fills these options after this function has returned; the copy of the pointer in the
  // callback below keeps them alive until then.
  auto options = std::make_shared<metrics::ServeOptions>();
  auto* serve = app.add_subcommand(
      "serve", "HTTP service of the ports: /metrics, /status.json and a status page at /, until SIGINT or SIGTERM");
  serve->add_option("--listen", options->listen, "ADDRESS:PORT to listen on (default 127.0.0.1:9520, loopback only)")
      ->type_name("ADDRESS:PORT")
      ->check(CLI::Validator(
          [](std::string& text) {
            // Host and port are thrown away: this only lets a bad address fail during parsing,
            // where an empty string means valid. RunServe parses the text again for its values.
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
        metrics::ScrapeSettings settings;
        Session* session = metrics::OpenScrapeSession(context, &settings, &status);
        return session == nullptr ? status : metrics::RunServe(metrics::TargetsOf(*session), settings, *options);
      },
      needs);
}

}  // namespace zirori::tool
