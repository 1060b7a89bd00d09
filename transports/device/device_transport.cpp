// The entry point of the device transport. A command's line is opened when
// its first bytes must go out: the port name resolved afresh (port map
// first, then the built-in forms), a device path checked before anything is
// opened, the line opened and locked, stale bytes dropped. The line and the
// lock stay with the command until its last byte; a query then reads one
// reply frame on it. A payload whose next piece does not come within the
// timeout is abandoned by a thread of its own, which lets the lock go.
#include "device_transport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "command_framing.h"
#include "endpoint_checks.h"
#include "frame_reader.h"
#include "line_io.h"
#include "port_map_file.h"
#include "port_names.h"
#include "settings.h"
#if ZIRORI_HAVE_LIBUSB
#include "usb_line.h"
#endif
#include "transport_entry.h"

namespace {

using namespace zirori::device;
using zirori::transport::Failure;
using zirori::transport::IoCall;

void AddNotice(std::string* notices, const std::string& text) {
  if (text.empty()) return;
  if (!notices->empty()) *notices += "; ";
  *notices += text;
}

using zirori::transport::Notice;

Endpoint Resolve(const std::string& name) {
  std::string map_path;
  std::string error;
  PortMap map;
  switch (LoadPortMap(&map_path, &map, &error)) {
    case MapLoad::kError:
      throw Failure{name + ": " + error};
    case MapLoad::kNone:
      break;
    case MapLoad::kLoaded: {
      if (const PortMapError* bad = map.FindError(name)) {
        throw Failure{name + ": " + map_path + " line " + std::to_string(bad->line) + ": " + bad->message};
      }
      // Every exchange tells of a broken line until it is mended.
      if (!map.errors.empty()) {
        const PortMapError& first = map.errors.front();
        Notice(map_path + " line " + std::to_string(first.line) + " is malformed: " + first.message +
               (map.errors.size() > 1 ? " (and " + std::to_string(map.errors.size() - 1) + " more lines)" : ""));
      }
      if (const PortMapEntry* entry = map.Find(name)) return entry->endpoint;
      break;
    }
  }
  Endpoint endpoint;
  if (!ParseBuiltInName(name, &endpoint, &error)) throw Failure{error};
  return endpoint;
}

using Clock = std::chrono::steady_clock;

// A port's command in progress: where its bytes stand in the framing, and
// the line it holds once its payload has begun.
struct PortCommand {
  CommandFraming framing;
  std::unique_ptr<CommandLine> line;
  std::string label;      // for the diagnostics of the calls that continue it
  std::string location;
  Clock::time_point due;  // the next piece's deadline, while it holds the line
};

// Shared by the entry and the timer thread. The entry is called from one
// host thread at a time; the mutex keeps the timer off a command in use.
// Heap objects, so that a forked child can leave the parent's behind.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, PortCommand> ports;  // by port name
  std::string notices;                       // for the next exchange
#ifndef _WIN32
  // A thread of its own, not a std::thread: nothing of it is on the heap, so
  // a forked child, in which it does not run, loses nothing.
  pthread_t timer{};
#endif
  bool timer_running = false;
  bool stopping = false;
  const Shared* before_fork = nullptr;  // the parent's, kept where a leak checker finds it
};
Shared* shared = new Shared;

// What the printer was left with by a command abandoned for `why`.
std::string AbandonedNotice(const PortCommand& command, Abandoned where, const std::string& why) {
  if (where == Abandoned::kNone) return "";
  std::string text = command.label + ": a command left unfinished was abandoned (" + why + ")";
  if (where == Abandoned::kHeld) return text + " before any of it was sent";
  if (command.location.compare(0, 6, "tcp://") == 0) return text + "; its connection was closed, so the printer discards it";
  return text + "; the printer may have taken its start";
}

void AbandonOnLine(PortCommand* command, const std::string& why, std::string* notices) {
  AddNotice(notices, AbandonedNotice(*command, command->framing.Abandon(), why));
  command->line.reset();
}

// Abandons every payload whose next piece is overdue, without waiting for a call.
// On Windows it ends when no command holds a line (see StartTimer).
void* TimerLoop(void*) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  while (!shared->stopping) {
    Clock::time_point next = Clock::time_point::max();
    const Clock::time_point now = Clock::now();
    for (auto& [name, command] : shared->ports) {
      if (!command.line) continue;
      if (command.due <= now) {
        AbandonOnLine(&command, "its next piece did not come within the timeout", &shared->notices);
      } else {
        next = std::min(next, command.due);
      }
    }
    if (next == Clock::time_point::max()) {
#ifdef _WIN32
      break;
#else
      shared->changed.wait(lock);
#endif
    } else {
      shared->changed.wait_until(lock, next);
    }
  }
#ifdef _WIN32
  shared->timer_running = false;
#endif
  return nullptr;
}

#ifdef _WIN32
// The module is loaded under the loader lock, so the thread starts with the
// first payload left waiting, never at load. It holds a reference to the
// module, which therefore cannot be unloaded under it, and lets go of it as
// it ends, once no command holds a line: no unload has to wait for it.
DWORD WINAPI TimerThread(void* module) {
  TimerLoop(nullptr);
  FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

bool StartTimer() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&TimerLoop), &module)) {
    return false;
  }
  const HANDLE thread = CreateThread(nullptr, 0, TimerThread, module, 0, nullptr);
  if (thread == nullptr) {
    FreeLibrary(module);
    return false;
  }
  CloseHandle(thread);
  return true;
}
#else
bool StartTimer() { return pthread_create(&shared->timer, nullptr, TimerLoop, nullptr) == 0; }

// Stops the timer when the module is unloaded or the process ends.
struct TimerStop {
  ~TimerStop() {
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->stopping = true;
    }
    shared->changed.notify_all();
    if (shared->timer_running) pthread_join(shared->timer, nullptr);
  }
} timer_stop;

// A forked child holds none of the parent's lines or locks. It closes its
// copies (an flock lock belongs to the open file, so closing a copy leaves
// the parent's lock alone, where unlocking would release it) and starts
// afresh: the parent's timer thread does not exist in the child.
void BeforeFork() { shared->mutex.lock(); }
void AfterForkInParent() { shared->mutex.unlock(); }
void AfterForkInChild() {
  Shared* parent = shared;
  // The lines stay in the parent's state, which stays behind.
  for (auto& entry : parent->ports) {
    if (entry.second.line) entry.second.line->ForgetInChild();
  }
  shared = new Shared;  // the parent's stays behind, its mutex and condition as the fork left them
  shared->before_fork = parent;
}
const int fork_handlers = pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
#endif

// The line of a command whose first bytes go out now, opened and locked.
std::unique_ptr<CommandLine> OpenLine(PortCommand* command, const std::string& name, int timeout_ms, bool query) {
  Endpoint endpoint = Resolve(name);
  std::string error;
  CheckedDevice device;
#ifdef _WIN32
  // COM ports, and USB printer interfaces behind USB00N or usb:VVVV:PPPP alike.
  const bool missing = endpoint.kind != Endpoint::Kind::kTcp && !CheckDevice(endpoint, &device, &error);
  (void)query;
#else
  bool missing = endpoint.kind == Endpoint::Kind::kDevice &&
                 !CheckDevicePath(endpoint.path, endpoint.from_port_map, &device, &error);
#if ZIRORI_HAVE_LIBUSB
  // USB001 with no usblp node: the one USB printer attached, through libusb.
  if (missing && name == "USB001" && !endpoint.from_port_map) missing = !OnlyUsbPrinter(&endpoint, &error);
#endif
#endif
  command->location = Describe(endpoint);
#ifdef _WIN32
  if (!missing && endpoint.kind != Endpoint::Kind::kTcp) command->location = device.resolved;
#endif
  zirori::transport::SetLocation(command->location);
  command->label = name == command->location ? name : name + " (" + command->location + ")";
  if (missing) throw Failure{command->label + ": " + error};
  std::unique_ptr<CommandLine> line;
#ifndef _WIN32
  if (endpoint.kind == Endpoint::Kind::kUsb) {
#if ZIRORI_HAVE_LIBUSB
    line = OpenUsbLine(endpoint, timeout_ms, query, &error);
    if (!line) throw Failure{command->label + ": " + error};
#else
    (void)query;
    throw Failure{command->label + ": a USB printer named by its IDs needs the libusb path, which this build lacks"};
#endif
  }
#endif
  if (!line) {
    auto own = std::make_unique<Line>(timeout_ms);
    if (endpoint.kind != Endpoint::Kind::kTcp) {
      if (!own->OpenDevice(device, &error)) throw Failure{command->label + ": " + error};
    } else {
      std::string unusable;  // a lock file that cannot be used: the exchange goes ahead
      const bool connected = own->Connect(endpoint, &error, &unusable);
      if (!unusable.empty()) Notice(command->label + ": " + unusable);
      if (!connected) throw Failure{command->label + ": " + error};
    }
    line = std::move(own);
  }
  const std::size_t stale = line->DiscardStale();
  if (stale > 0) Notice("discarded " + std::to_string(stale) + " stale bytes waiting on " + command->location);
  return line;
}

void Send(PortCommand* command, const unsigned char* bytes, std::size_t size) {
  std::string error;
  if (!command->line->WriteAll(bytes, size, &error)) throw Failure{command->label + ": " + error};
}

void Query(PortCommand* command, const std::string& name, const IoCall& call, int timeout_ms) {
  if (command->framing.Open()) {
    std::string notice;
    AbandonOnLine(command, "a query came", &notice);
    Notice(notice);
  }
  command->line = OpenLine(command, name, timeout_ms, true);
  Send(command, static_cast<const unsigned char*>(call.in), call.in_len);
  command->line->StartReply();
  const FrameResult frame = ReadFrame(*command->line, static_cast<unsigned char*>(call.out), call.out_cap);
  command->line.reset();
  if (!frame.ok) throw Failure{command->label + ": " + frame.error};
  *call.out_len = frame.stored;
  if (frame.stored < frame.consumed) {
    Notice("the reply of " + std::to_string(frame.consumed) + " bytes was cut to the capacity of " +
           std::to_string(call.out_cap));
  }
}

void Write(PortCommand* command, const std::string& name, const IoCall& call, int timeout_ms) {
  const FramingStep step = command->framing.Write(static_cast<const unsigned char*>(call.in), call.in_len);
  if (step.abandoned != Abandoned::kNone) {
    Notice(AbandonedNotice(*command, step.abandoned, step.ok ? "a new command began" : "a bad piece came"));
  }
  if (step.abandoned == Abandoned::kOnLine || !step.ok) command->line.reset();
  if (!step.ok) throw Failure{name + ": " + step.error};
  for (const LineSpan& span : step.spans) {
    if (span.opens) command->line = OpenLine(command, name, timeout_ms, false);
    zirori::transport::SetLocation(command->location);
    Send(command, reinterpret_cast<const unsigned char*>(span.held.data()), span.held.size());
    Send(command, span.bytes, span.size);
    if (span.completes) {
      std::string error;
      const bool left = command->line->Finish(&error);
      command->line.reset();
      if (!left) throw Failure{command->label + ": " + error};
    }
  }
  if (command->line) command->due = Clock::now() + std::chrono::milliseconds(timeout_ms);
}

int32_t Serve(const IoCall& call) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  Notice(shared->notices);
  shared->notices.clear();
  const bool query = call.IsQuery();
  std::string name;
  std::string error;
  // UTF-16 code units on every platform (wchar_t on Windows).
  if (!PortNameToAscii(reinterpret_cast<const char16_t*>(call.port), &name, &error)) throw Failure{error};
  int64_t timeout_ms = 0;
  if (!zirori::settings::ReadNumber(zirori::settings::kTimeoutMs, &timeout_ms, &error)) throw Failure{error};

  PortCommand& command = shared->ports[name];
  try {
    if (query) {
      Query(&command, name, call, static_cast<int>(timeout_ms));
    } else {
      Write(&command, name, call, static_cast<int>(timeout_ms));
    }
  } catch (...) {
    // A failed call drops the command it was part of, and lets its line go.
    command.framing.Abandon();
    command.line.reset();
    throw;
  }
  if (command.line) {
    if (!shared->timer_running) {
      shared->timer_running = StartTimer();
      if (!shared->timer_running) Notice("no timer thread: a payload left waiting keeps its lock until the next call");
    }
    shared->changed.notify_all();
  }
  return 1;
}

}  // namespace

const zirori::transport::Module zirori::transport::kModule{Serve};
