#include "line_io.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host_lookup.h"
#include "line_reasons.h"
#include "lock_files.h"

namespace zirori::device {
namespace {

int64_t NowMs() {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int Remaining(int64_t deadline) {
  const int64_t left = deadline - NowMs();
  return left <= 0 ? 0 : static_cast<int>(left);
}

void SleepMs(int ms) {
  timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Waits for `events` on `fd` until the deadline; restarts after a signal.
// Returns the revents, or 0 when the time is up.
short WaitFor(int fd, short events, int64_t deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, Remaining(deadline));
    if (ready > 0) return entry.revents;
    if (ready == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

}  // namespace

ssize_t SystemRead(int fd, void* buffer, std::size_t size) { return read(fd, buffer, size); }

Line::~Line() {
  if (fd_ >= 0) close(fd_);
  if (lock_fd_ >= 0) close(lock_fd_);  // closing releases the lock
}

int64_t HoldDeadline(int timeout_ms) { return NowMs() + static_cast<int64_t>(timeout_ms) * kLockWaitTimeouts; }

bool PauseBefore(int64_t deadline, int pause_ms) {
  const int left = Remaining(deadline);
  if (left == 0) return false;
  SleepMs(std::min(left, pause_ms));
  return true;
}

bool LockBy(int fd, int timeout_ms, int64_t deadline, std::string* error) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      *error = "cannot lock: " + ErrnoText(errno);
      return false;
    }
    if (!PauseBefore(deadline)) {
      *error = LockBusy(timeout_ms);
      return false;
    }
  }
}

bool LockUsbDevice(const std::string& usb_device, int timeout_ms, int64_t deadline, int* lock_fd, std::string* error) {
  std::string folder;
  if (!LockFolder(&folder, error)) return false;
  std::string unusable;
  *lock_fd = OpenLockFile(UsbLockPath(folder, usb_device), &unusable);
  // A lock file that cannot be used leaves the exchange to the printer's own
  // guards (the node's one open, the interface's one claim).
  return *lock_fd < 0 || LockBy(*lock_fd, timeout_ms, deadline, error);
}

bool Line::Busy(int64_t deadline, std::string* error) const {
  if (PauseBefore(deadline)) return false;
  *error = LockBusy(timeout_ms_);
  return true;
}

bool Line::OpenDevice(const CheckedDevice& device, std::string* error) {
  // O_NOFOLLOW: the path was resolved; a symlink put there since is refused.
  // O_NONBLOCK: neither a modem line without carrier nor a busy printer can
  // block the open or a transfer. The USB printer driver lets one process
  // open its node at a time (EBUSY before any lock): that is the lock's
  // wait too.
  const int64_t deadline = HoldDeadline(timeout_ms_);
  // The USB device's lock first: the libusb path to the same printer takes it too.
  if (!device.usb_device.empty() && !LockUsbDevice(device.usb_device, timeout_ms_, deadline, &lock_fd_, error)) {
    return false;
  }
  for (;;) {
    fd_ = open(device.resolved.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ >= 0) break;
    if (errno == EINTR) continue;
    if (errno != EBUSY) {
      *error = ErrnoText(errno);
      return false;
    }
    if (Busy(deadline, error)) return false;
  }
  struct stat info {};
  if (fstat(fd_, &info) != 0 || !S_ISCHR(info.st_mode) || info.st_rdev != device.rdev ||
      info.st_ino != device.inode || info.st_dev != device.filesystem) {
    *error = "refused: the device changed between its check and its opening";
    return false;
  }
  if (!LockBy(fd_, timeout_ms_, deadline, error)) return false;
  kind_ = device.kind == kUsbPrinterKind ? Kind::kUsbPrinter : Kind::kDevice;
  if (isatty(fd_)) {
    // Raw: no CR/NL translation, no echo, no signals, 8 bits; the speed is
    // left as the system has it. The line stays raw after the exchange, so
    // that bytes arriving between exchanges are never echoed to the printer.
    termios settings {};
    if (tcgetattr(fd_, &settings) != 0) {
      *error = "cannot read the line settings: " + ErrnoText(errno);
      return false;
    }
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &settings) != 0) {
      *error = "cannot put the line in raw mode: " + ErrnoText(errno);
      return false;
    }
  }
  return true;
}

bool Line::ConnectAddress(const void* address, unsigned length, int64_t deadline, std::string* error) {
  const auto* socket_address = static_cast<const sockaddr*>(address);
  fd_ = socket(socket_address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = ErrnoText(errno);
    return false;
  }
  if (connect(fd_, socket_address, length) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      *error = ErrnoText(errno);
      return false;
    }
    if (WaitFor(fd_, POLLOUT, deadline) == 0) {
      *error = "no connection within " + std::to_string(timeout_ms_) + " ms";
      return false;
    }
    int result = 0;
    socklen_t size = sizeof result;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &result, &size) != 0) result = errno;
    if (result != 0) {
      *error = ErrnoText(result);
      return false;
    }
  }
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

bool Line::LockAddress(const std::string& folder, const void* address, unsigned length, int64_t deadline,
                       std::string* error, std::string* notice) {
  if (lock_fd_ >= 0) close(lock_fd_);  // the previous address's
  lock_fd_ = -1;
  std::string path;
  std::string unusable;
  if (!TcpLockPath(folder, static_cast<const sockaddr*>(address), length, &path)) {
    unusable = "an address without a numeric form has no lock file: the exchange goes ahead without the printer's lock";
  } else {
    lock_fd_ = OpenLockFile(path, &unusable);
  }
  if (!unusable.empty()) {
    if (!notice->empty()) *notice += "; ";
    *notice += unusable;
  }
  return lock_fd_ < 0 || LockBy(lock_fd_, timeout_ms_, deadline, error);
}

bool Line::Connect(const Endpoint& endpoint, std::string* error, std::string* notice) {
  kind_ = Kind::kSocket;
  std::string folder;
  if (!LockFolder(&folder, error)) return false;
  // Connecting, the lookup included, has one timeout; the waits for locks
  // are bounded on their own and do not count against it.
  const int64_t deadline = NowMs() + timeout_ms_;
  addrinfo* found = nullptr;
  if (!LookUpHost(endpoint, Remaining(deadline), &found, error)) return false;
  int64_t budget = Remaining(deadline);
  const int64_t lock_deadline = HoldDeadline(timeout_ms_);
  bool connected = false;
  for (const addrinfo* candidate = found; candidate != nullptr && !connected; candidate = candidate->ai_next) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!LockAddress(folder, candidate->ai_addr, candidate->ai_addrlen, lock_deadline, error, notice)) break;
    const int64_t start = NowMs();
    connected = ConnectAddress(candidate->ai_addr, candidate->ai_addrlen, start + budget, error);
    budget -= NowMs() - start;
    if (budget <= 0) break;
  }
  freeaddrinfo(found);
  return connected;
}

std::size_t Line::DiscardStale() {
  std::size_t dropped = 0;
  unsigned char chunk[4096];
  while (dropped < kMaxStale) {
    const ssize_t got = read_(fd_, chunk, sizeof chunk);
    if (got > 0) {
      dropped += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // nothing waiting (EAGAIN), the end, or an error the write will meet
    }
  }
  // Read first, so that the count is known; then whatever a tty still holds.
  if (kind_ != Kind::kSocket && isatty(fd_)) tcflush(fd_, TCIFLUSH);
  return dropped;
}

bool Line::WriteAll(const unsigned char* bytes, std::size_t size, std::string* error) {
  // The timeout bounds each wait for the line to take more: a large upload
  // over a slow serial line may take longer as a whole, but never stalls.
  int64_t deadline = NowMs() + timeout_ms_;
  std::size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL: a peer that closed gives EPIPE, not a signal that ends the host.
    const ssize_t wrote = kind_ == Kind::kSocket ? send(fd_, bytes + sent, size - sent, MSG_NOSIGNAL) : write(fd_, bytes + sent, size - sent);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
      deadline = NowMs() + timeout_ms_;
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno != EAGAIN) {
      *error = "the write failed after " + std::to_string(sent) + " of " + std::to_string(size) + " bytes: " +
               (errno == EIO || errno == EPIPE ? "the line hung up" : ErrnoText(errno));
      return false;
    }
    const short ready = WaitFor(fd_, POLLOUT, deadline);
    if (ready == 0 || Remaining(deadline) == 0) {
      *error = NoByteTaken(timeout_ms_, sent, size);
      return false;
    }
    if ((ready & (POLLERR | POLLHUP)) && !(ready & POLLOUT)) {
      *error = "the line hung up after " + std::to_string(sent) + " of " + std::to_string(size) + " bytes";
      return false;
    }
  }
  return true;
}

bool Line::Finish(std::string* error) {
  int64_t deadline = NowMs() + timeout_ms_;
  if (kind_ != Kind::kSocket) {
    // The USB printer driver kills a transfer still in flight on close: wait
    // until it takes more, which it does once the last one is done.
    const short ready = WaitFor(fd_, POLLOUT, deadline);
    if (ready & POLLOUT) return true;
    *error = ready == 0 ? "the printer did not take the last bytes within " + std::to_string(timeout_ms_) + " ms"
                        : "the line hung up before the printer took the last bytes";
    return false;
  }
  // As for a write: the printer may take its time, as long as it takes some bytes every timeout.
  int left = -1;
  for (;;) {
    int unsent = 0;
    int failure = 0;
    socklen_t size = sizeof failure;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 && failure != 0) {
      *error = "the connection failed before the printer took every byte: " +
               (failure == ECONNRESET || failure == EPIPE ? std::string("the connection was reset") : ErrnoText(failure));
      return false;
    }
    if (ioctl(fd_, SIOCOUTQ, &unsent) != 0) {
      *error = "cannot tell whether the printer took every byte: " + ErrnoText(errno);
      return false;
    }
    if (unsent == 0) return true;
    if (left >= 0 && unsent < left) deadline = NowMs() + timeout_ms_;
    left = unsent;
    if (Remaining(deadline) == 0) {
      *error = "the printer did not take the last " + std::to_string(unsent) + " bytes within " +
               std::to_string(timeout_ms_) + " ms";
      return false;
    }
    SleepMs(1);
  }
}

void Line::ForgetInChild() {
  // An flock lock belongs to the open file: closing this copy leaves the parent's alone.
  if (fd_ >= 0) close(fd_);
  if (lock_fd_ >= 0) close(lock_fd_);
  fd_ = lock_fd_ = -1;
}

void Line::StartReply() { reply_deadline_ = NowMs() + timeout_ms_; }

const char* Line::Gone() const { return GoneReason(kind_ == Kind::kSocket, kind_ == Kind::kUsbPrinter); }

ByteSource::Result Line::Read(unsigned char* buffer, std::size_t len, std::size_t* got, std::string* why) {
  const bool usb = kind_ == Kind::kUsbPrinter;
  bool hung_up = false;
  for (;;) {
    const ssize_t n = read_(fd_, buffer, len);
    if (n > 0) {
      *got = static_cast<std::size_t>(n);
      return Result::kData;
    }
    const int error = n < 0 ? errno : 0;
    // The usblp driver returns 0 bytes for a zero-length packet: the reply may still come.
    if (n == 0 && !usb) {
      *why = Gone();
      return Result::kEnd;
    }
    if (error == EINTR) continue;
    if (usb && error == EINVAL) {
      *why = "this printer is one-way: it cannot answer queries";  // it has no endpoint to answer on
      return Result::kError;
    }
    // On a usblp node EIO is a failed transfer, not a hang-up.
    if ((error == EIO && !usb) || error == ECONNRESET || (usb && error == ENODEV)) {
      *why = kind_ == Kind::kSocket ? "the connection was reset" : Gone();
      return Result::kEnd;
    }
    if (n < 0 && error != EAGAIN) {
      *why = ErrnoText(error);
      return Result::kError;
    }
    if (hung_up) {
      *why = Gone();
      return Result::kEnd;
    }
    const short ready = WaitFor(fd_, POLLIN, reply_deadline_);
    if (ready == 0 || Remaining(reply_deadline_) == 0) {
      *why = "within " + std::to_string(timeout_ms_) + " ms";
      return Result::kTimeout;
    }
    if (usb && (ready & POLLHUP)) {
      *why = Gone();  // the driver's poll says so once the printer is gone
      return Result::kEnd;
    }
    // A hang-up with nothing left to read ends the reply at the next read.
    hung_up = (ready & (POLLHUP | POLLERR)) != 0 && (ready & POLLIN) == 0;
  }
}

}  // namespace zirori::device
