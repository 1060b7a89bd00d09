// Uploads: a firmware image, a colour table or its version block, read to
// its end from a file or from standard input before anything is sent.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "commands.h"

namespace zirori::tool {

namespace {

using UploadFn = decltype(&::SetFirmwDataWrite);

// One row for each upload command. The member pointer picks the library call, so RunUpload serves
// all the rows, and a new upload of the same signature needs only a new row.
struct UploadCommand {
  const char* name;
  const char* help;
  UploadFn host::Api::*upload;
  int64_t largest;
  bool may_be_empty;  // an empty version block is a block of its own; nothing else is
};
constexpr UploadCommand kUploads[] = {
    {"upload-firmware", "Upload a firmware image", &host::Api::SetFirmwDataWrite, kMaxDecimalField, false},
    {"upload-color-table", "Upload a colour table", &host::Api::SetColorDataWrite, kMaxDecimalField, false},
    {"upload-color-version", "Upload a colour-table version block", &host::Api::SetColorDataVersion,
     kMaxVersionBlock, true},
};

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// Reads `path` ("-": standard input) to its end, refusing more than `largest` bytes.
bool ReadUpload(const std::string& path, int64_t largest, std::vector<char>* data, std::string* error) {
  const std::string too_big = " bytes; the largest upload of its kind is " + std::to_string(largest) + " bytes";
  std::FILE* file = stdin;
  if (path == "-") {
#ifdef _WIN32
    // In text mode Windows would turn CR LF pairs into LF and take a Ctrl-Z byte for the end,
    // changing binary data.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
  } else {
    std::error_code code;
    // On POSIX systems a folder can be opened for reading and fails only at the first read, so it
    // is refused here with a clearer message.
    if (std::filesystem::is_directory(path, code)) {
      *error = path + " is a folder, not a file";
      return false;
    }
    // A regular file too big is refused before reading it.
    const auto size = std::filesystem::file_size(path, code);
    // An error from file_size is not reported here: a missing file fails at fopen below, and a
    // source without a known size is bounded by the reading loop.
    if (!code && size > static_cast<uintmax_t>(largest)) {
      *error = path + " holds " + std::to_string(size) + too_big;
      return false;
    }
    file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
  }
  const std::string shown = path == "-" ? "standard input" : path;
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    data->insert(data->end(), chunk, chunk + n);
    // Checked after each chunk, so an endless input is given up at most one chunk, 65536 bytes,
    // past the limit. Exactly `largest` bytes are accepted.
    if (static_cast<int64_t>(data->size()) > largest) {
      *error = shown + " holds more than " + std::to_string(largest) + " bytes, the largest upload of its kind";
      ok = false;
      break;
    }
    // A short count means the end or an error, and ferror tells which. When the data end exactly
    // on a chunk boundary, one more read returns 0 and ends the loop here.
    if (n < sizeof chunk) {
      if (std::ferror(file)) {
        *error = shown + ": " + std::strerror(errno);
        ok = false;
      }
      break;
    }
  }
  if (file != stdin) std::fclose(file);
  return ok;
}

std::string Throughput(double bytes_per_second) {
  const char* units[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
  int unit = 0;
  while (bytes_per_second >= 1024 && unit < 3) {
    bytes_per_second /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", bytes_per_second, units[unit]);
  return text;
}

// While an upload runs, a line on a terminal's stderr with the bytes and
// the time so far. The library hands the data to the transport in one call,
// so there is no share of it sent to show before that call returns.
class Progress {
 public:
  // Without a terminal no thread starts and nothing is drawn. The thread is started in the body,
  // not in an initializer, because thread_ is declared before the mutex, the condition and the
  // flags that it uses. The command is captured by copy, since the caller's string may be a
  // temporary.
  Progress(const std::string& command, std::size_t bytes) {
    if (!StderrIsTerminal()) return;
    thread_ = std::thread([this, command, bytes] {
      const auto start = std::chrono::steady_clock::now();
      std::unique_lock<std::mutex> lock(mutex_);
      // The wait returns false on each 100 ms timeout, which redraws the line, and true once
      // finished_ is set. An upload that ends sooner draws nothing, and the predicate also catches
      // a finish set before the wait began.
      while (!done_.wait_for(lock, std::chrono::milliseconds(100), [this] { return finished_; })) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "\r%s: sending %zu bytes, %.1f s", command.c_str(), bytes, seconds);
        std::fflush(stderr);
        shown_ = true;
      }
      // Goes back to the line's start and erases it, only if something was drawn.
      if (shown_) std::fprintf(stderr, "\r\033[K");
      std::fflush(stderr);
    });
  }
  // Sets the flag under the lock, wakes the thread and joins it, so the progress line is gone
  // before the caller prints anything else.
  ~Progress() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  bool shown_ = false;
};

// The input is read and checked before the session is opened, so a missing, oversized or wrongly
// empty file is a usage error that never reaches the printer.
int RunUpload(Context& context, const UploadCommand& command, const std::string& file) {
  std::vector<char> data;
  std::string error;
  if (!ReadUpload(file, command.largest, &data, &error)) return context.UsageError(error);
  if (data.empty() && !command.may_be_empty) {
    return context.UsageError((file == "-" ? std::string("standard input") : file) +
                              " is empty: there is nothing to upload");
  }
  Session* session = context.OpenSession();
  if (session == nullptr) return kExitFailure;
  Output out(context.options.json, kPlaceWidth);
  AddPlace(out, *session);
  out.Add("command", "command", command.name, command.name);
  out.Add("file", "file", file, ShownText(file));
  const auto size = static_cast<int32_t>(data.size());
  out.Add("size", "size", size, std::to_string(size) + " bytes");
  const auto start = std::chrono::steady_clock::now();
  int32_t result = 0;
  {
    // The inner scope ends the progress display as soon as the call returns, before the results
    // are written.
    Progress progress(command.name, data.size());
    result = (session->api().*command.upload)(session->port(), data.data(), size);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Both 0 and -1 count as failure, and time and throughput are then left out, since a rate would
  // mean nothing.
  const bool failed = result == 0 || result == -1;
  if (!failed) {
    // Guards against a clock that shows no time passed. For example, 1048576 bytes in 2 seconds
    // give 524288, shown as "512.0 KiB/s".
    const double rate = seconds > 0 ? size / seconds : 0;
    char time_text[32];
    std::snprintf(time_text, sizeof time_text, "%.3f s", seconds);
    out.Add("seconds", "time", seconds, time_text);
    out.Add("bytes_per_second", "throughput", rate, Throughput(rate));
  }
  const char* meaning = result == -1 ? " (failed: the data were not sent)" : result == 0 ? " (failed)" : " (done)";
  out.Add("result", "result", result, std::to_string(result) + meaning);
  if (failed) out.RecordFailure("result", result, session->TransportError());
  return Finish(out, *session, command.name);
}

}  // namespace

void AddUploadCommands(CLI::App& app, Context& context) {
  for (const UploadCommand& command : kUploads) {
    auto* sub = app.add_subcommand(command.name, command.help);
    auto file = std::make_shared<std::string>();
    sub->add_option("file", *file,
                    "File to upload (- reads standard input), at most " + std::to_string(command.largest) + " bytes")
        ->type_name("FILE")
        ->required();
    // The row may be captured by reference because kUploads lives as long as the program. The file
    // name is made anew for each command and shared, so it outlasts this loop until parsing fills
    // it.
    context.Bind(sub, [&command, file](Context& c) { return RunUpload(c, command, *file); });
  }
}

}  // namespace zirori::tool
