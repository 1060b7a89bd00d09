// zirori-printer: the simulated printer's model served on a line, as a real
// printer attached to a host would be: on a pseudo-terminal (its slave path
// is the port name to use) and on a TCP port of the loopback address. The
// state, replies and faults are the simulator's (its engine, its state
// file); the faults of the line come on top, set by --fault or by lines
// "fault NAME" on standard input. With --log FILE it writes down each
// command that reached it whole and each one it dropped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "command_reader.h"
#include "line_faults.h"
#include "printer_log.h"
#include "sim_engine.h"
#include "wire.h"

namespace {

using namespace zirori::printer;
namespace sim = zirori::sim;
namespace wire = zirori::wire;

// A pty whose host side is closed reports a hang-up at once; it is looked
// at again after this pause instead of in a busy loop.
constexpr int kIdlePollMs = 5;

const char* const kUsage =
    "usage: zirori-printer [--port-key KEY] [--tcp-port N] [--listen 127.0.0.1|::1] [--no-pty] [--no-tcp]\n"
    "                      [--fault NAME]... [--log FILE]\n"
    "Serves the simulated printer (state file: ZIRORI_SIM_STATE, else the default) on a pseudo-terminal\n"
    "and on a loopback TCP port, and prints \"pty PATH\" and \"tcp ADDRESS:PORT\" to use as port names.\n"
    "KEY is the port of the state file it serves (default USB001). Faults of the line, from --fault or\n"
    "from lines \"fault NAME\" on standard input: none, delay=MS, cut, hangup, garbage, long, unsolicited,\n"
    "only=NAME.\n"
    "--log FILE: a line per command received whole or dropped, written as it happens.\n";

int64_t NowMs() {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Log(const std::string& line) { std::fputs(("zirori-printer: " + line + "\n").c_str(), stderr); }

struct Peer {
  int fd = -1;
  bool is_pty = false;
  // Each TCP connection is a command stream of its own, as on a printer:
  // a command its end cuts off is dropped, never joined with the next one's.
  CommandReader reader{sim::IsWriteCommand};
  bool refused = false;  // the write underway was refused: the rest of it is not handed on
  std::string out;       // bytes of the reply still to send
  int64_t due = 0;       // when they may go out
  bool hang_up_after = false;
  bool close_now = false;
};

struct Printer {
  std::string port_key = "USB001";
  std::string state_path;
  LineFaults faults;
  Peer pty;
  std::string pty_path;
  bool pty_idle = false;  // the host side was closed at the last look
  std::FILE* log = nullptr;
};

// Opens a new pseudo-terminal for the printer; its path is announced by the caller.
bool OpenPty(Printer* printer) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    Log(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    return false;
  }
  printer->pty_path = ptsname(master);
  // Raw from the start: a cooked line would echo the host's bytes back to it
  // and hold them until a newline.
  const int slave = open(printer->pty_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings {};
  if (slave < 0 || tcgetattr(slave, &settings) != 0) {
    Log("cannot set up " + printer->pty_path);
    return false;
  }
  cfmakeraw(&settings);
  tcsetattr(slave, TCSANOW, &settings);
  close(slave);
  // The pseudo-terminal is one command stream however often it is hung up.
  Peer fresh;
  fresh.reader = std::move(printer->pty.reader);
  fresh.refused = printer->pty.refused;
  printer->pty = std::move(fresh);
  printer->pty.fd = master;
  printer->pty.is_pty = true;
  printer->pty_idle = false;
  return true;
}

int Listen(const std::string& address, int port) {
  sockaddr_storage storage {};
  socklen_t length = 0;
  if (address == "127.0.0.1") {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    v6->sin6_addr = in6addr_loopback;
    length = sizeof *v6;
  }
  const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    Log("cannot listen on " + address + ": " + std::strerror(errno));
    return -1;
  }
  const uint16_t bound = storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                                      : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port;
  Say("tcp " + (storage.ss_family == AF_INET ? address : "[" + address + "]") + ":" + std::to_string(ntohs(bound)));
  return fd;
}

const char* LineOf(const Peer& peer) { return peer.is_pty ? "pty" : "tcp"; }

// The engine keeps a write's pieces until its last byte, and any failed
// exchange drops them; an exchange without bytes fails before it takes the
// state file's lock or counts.
void DropHalfSentWrite(const Printer& printer) {
  sim::ExchangeOnStateFile(printer.state_path, printer.port_key, false, nullptr, 1);
}

// One step from the line, through the simulator's engine; a query's reply
// is queued with the faults of the line applied.
void Serve(Printer* printer, Peer* peer, const Step& step) {
  if (step.kind == Step::Kind::kSkipped) {
    Log("skipped " + std::to_string(step.length) + " bytes that begin no command");
    return;
  }
  if (step.kind == Step::Kind::kDropped) {
    LogEntry entry;
    EntryOf(step, LineOf(*peer), &entry);
    Log("dropped a command that never came whole: " + LogLine(entry));
    return;
  }
  const bool query = step.kind == Step::Kind::kQuery;
  if (!query && peer->refused) {
    peer->refused = !step.last;
    return;
  }
  if (!peer->out.empty()) {
    // The host gave up on that reply: it must never answer this command.
    Log("a new command before the last reply went out: that reply is dropped");
    peer->out.clear();
  }
  if (query && !Answers(printer->faults, step.name)) {
    Log(step.name + ": no reply (fault only=" + printer->faults.only + ")");
    return;
  }
  const sim::EngineResult result = sim::ExchangeOnStateFile(printer->state_path, printer->port_key, query,
                                                             reinterpret_cast<const unsigned char*>(step.bytes.data()),
                                                             step.bytes.size());
  if (!result.notice.empty()) Log(result.notice);
  if (!result.ok) {
    // A printer that cannot answer says nothing; a TCP peer is let go at once.
    Log(step.name + ": " + result.error);
    if (!peer->is_pty && query) peer->close_now = true;
    peer->refused = !query && !step.last;
    return;
  }
  if (!query) return;
  const std::string frame = wire::LengthField(result.reply.size() + (result.malformed ? 16 : 0)) + result.reply;
  const Outgoing shaped = ShapeReply(frame, printer->faults);
  peer->out = shaped.bytes;
  peer->hang_up_after = shaped.hang_up_after;
  peer->due = NowMs() + result.wait_ms + printer->faults.delay_ms;
}

// Served, then written down once the engine has it.
void Take(Printer* printer, Peer* peer, const Step& step) {
  Serve(printer, peer, step);
  LogEntry entry;
  if (printer->log == nullptr || !EntryOf(step, LineOf(*peer), &entry)) return;
  std::fputs((LogLine(entry) + "\n").c_str(), printer->log);
  std::fflush(printer->log);
}

// A TCP connection ended: a command it left unfinished is dropped, in the
// engine as well.
void EndConnection(Printer* printer, Peer* peer) {
  if (peer->reader.WriteUnderway() && !peer->refused) DropHalfSentWrite(*printer);
  for (const Step& step : peer->reader.End()) Take(printer, peer, step);
}

void Control(Printer* printer, const std::string& line) {
  std::string error;
  if (line.compare(0, 6, "fault ") == 0 && ApplyFault(line.substr(6), &printer->faults, &error)) {
    Say("faults " + Describe(printer->faults));
  } else if (line.empty()) {
    return;
  } else {
    Say("error " + (error.empty() ? "unknown control line \"" + line + "\" (fault NAME)" : error));
  }
}

// Reads what the peer sent; false when a TCP peer is gone.
bool ReadFrom(Printer* printer, Peer* peer) {
  char chunk[65536];
  const ssize_t got = read(peer->fd, chunk, sizeof chunk);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (got <= 0) {
    if (peer->is_pty) {
      // EIO: the host closed its side. A reply that has not begun to go out
      // is dropped with it, so that it never reaches the host's next exchange.
      printer->pty_idle = true;
      if (peer->due > NowMs()) peer->out.clear();
      return true;
    }
    return false;
  }
  for (const Step& step : peer->reader.Feed(chunk, static_cast<std::size_t>(got))) Take(printer, peer, step);
  return true;
}

// Sends what is due; false when the line is to be hung up or was lost.
bool WriteTo(Peer* peer) {
  while (!peer->out.empty()) {
    const ssize_t wrote = peer->is_pty ? write(peer->fd, peer->out.data(), peer->out.size())
                                       : send(peer->fd, peer->out.data(), peer->out.size(), MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno == EAGAIN) return true;
    if (wrote <= 0) return false;
    peer->out.erase(0, static_cast<std::size_t>(wrote));
  }
  if (peer->hang_up_after) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Printer printer;
  std::string listen_address = "127.0.0.1";
  int tcp_port = 0;
  bool want_pty = true, want_tcp = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    std::string error;
    if (argument == "--port-key" && has_value) {
      printer.port_key = argv[++i];
    } else if (argument == "--tcp-port" && has_value) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      tcp_port = *argv[i] != '\0' && *end == '\0' ? static_cast<int>(std::max(-1L, std::min(port, 65536L))) : -1;
    } else if (argument == "--listen" && has_value) {
      listen_address = argv[++i];
      // Only the loopback address: this printer is for tests and demos on
      // this machine and must not be reachable from the network.
      if (listen_address != "127.0.0.1" && listen_address != "::1") {
        std::fputs("zirori-printer: --listen takes 127.0.0.1 or ::1\n", stderr);
        return 2;
      }
    } else if (argument == "--no-pty") {
      want_pty = false;
    } else if (argument == "--no-tcp") {
      want_tcp = false;
    } else if (argument == "--log" && has_value) {
      printer.log = std::fopen(argv[++i], "we");
      if (printer.log == nullptr) {
        std::fprintf(stderr, "zirori-printer: cannot write %s: %s\n", argv[i], std::strerror(errno));
        return 1;
      }
    } else if (argument == "--fault" && has_value) {
      if (!ApplyFault(argv[++i], &printer.faults, &error)) {
        std::fprintf(stderr, "zirori-printer: %s\n", error.c_str());
        return 2;
      }
    } else {
      std::fputs(kUsage, argument == "--help" ? stdout : stderr);
      return argument == "--help" ? 0 : 2;
    }
  }
  if (tcp_port < 0 || tcp_port > 65535) {
    std::fputs("zirori-printer: --tcp-port takes 0 (any free port) to 65535\n", stderr);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  printer.state_path = sim::CurrentStatePath();
  if (printer.state_path.empty()) {
    std::fprintf(stderr, "zirori-printer: %s\n", sim::NoStateFile().c_str());
    return 1;
  }
  Say("state " + printer.state_path);
  Say("port-key " + printer.port_key);
  if (want_pty) {
    if (!OpenPty(&printer)) return 1;
    Say("pty " + printer.pty_path);
  }
  const int listener = want_tcp ? Listen(listen_address, tcp_port) : -1;
  if (want_tcp && listener < 0) return 1;
  Say("faults " + Describe(printer.faults));
  Say("ready");

  std::list<Peer> connections;
  std::string control;
  bool control_open = true;
  for (;;) {
    std::vector<pollfd> watched;
    std::vector<Peer*> owners;
    const int64_t now = NowMs();
    int timeout = -1;
    const auto watch = [&](int fd, short events, Peer* owner) {
      watched.push_back({fd, events, 0});
      owners.push_back(owner);
    };
    const auto wake_at = [&](int64_t when) {
      const int wait = when <= now ? 0 : static_cast<int>(when - now);
      if (timeout < 0 || wait < timeout) timeout = wait;
    };
    if (control_open) watch(STDIN_FILENO, POLLIN, nullptr);
    // One connection at a time, in the order they came, as a printer serves
    // its jobs: the pieces of one command arrive in the order they were sent.
    if (listener >= 0 && connections.empty()) watch(listener, POLLIN, nullptr);
    std::vector<Peer*> peers;
    if (printer.pty.fd >= 0) peers.push_back(&printer.pty);
    for (Peer& peer : connections) peers.push_back(&peer);
    // The engine takes one write at a time: while one is coming on a line,
    // the other line waits, as a printer busy with a job does.
    const auto may_read = [&](const Peer* peer) {
      for (const Peer* other : peers) {
        if (other != peer && other->reader.WriteUnderway()) return false;
      }
      return true;
    };
    for (Peer* peer : peers) {
      if (!may_read(peer) && peer->out.empty()) continue;
      short events = may_read(peer) ? POLLIN : 0;
      if (!peer->out.empty()) {
        if (peer->due <= now) events |= POLLOUT;
        else wake_at(peer->due);
      }
      if (peer->is_pty && printer.pty_idle) {
        // Its host side was closed at the last look: look again after a pause.
        wake_at(now + kIdlePollMs);
        printer.pty_idle = false;
        if (peer->out.empty()) continue;
        events = static_cast<short>(events & ~POLLIN);
      }
      watch(peer->fd, events, peer);
    }
    if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
      Log(std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      const pollfd& entry = watched[i];
      if (entry.revents == 0) continue;
      Peer* peer = owners[i];
      if (entry.fd == STDIN_FILENO && peer == nullptr) {
        char chunk[1024];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
          control_open = false;  // no more control lines; go on serving
          continue;
        }
        control.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = control.find('\n')) != std::string::npos; control.erase(0, end + 1)) {
          Control(&printer, control.substr(0, end));
        }
        continue;
      }
      if (entry.fd == listener && peer == nullptr) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          connections.emplace_back();
          connections.back().fd = fd;
        }
        continue;
      }
      bool keep = true;
      if (entry.revents & POLLOUT) keep = WriteTo(peer);
      if (keep && may_read(peer) && (entry.revents & (POLLIN | POLLHUP | POLLERR))) keep = ReadFrom(&printer, peer);
      if (!keep || peer->close_now) {
        if (!peer->is_pty) EndConnection(&printer, peer);
        const int fd = peer->fd;
        peer->fd = -1;
        if (peer->is_pty) {
          // Unplugged and back: the new line is opened before the old one is
          // closed, so it gets a path of its own and the old one is gone.
          Log("hung up " + printer.pty_path);
          if (!OpenPty(&printer)) return 1;
        }
        close(fd);
        if (peer->is_pty) Say("pty " + printer.pty_path);
      }
    }
    connections.remove_if([](const Peer& peer) { return peer.fd < 0; });
  }
}
