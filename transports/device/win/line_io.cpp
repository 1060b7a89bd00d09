#include "line_io.h"

// SIO_TCP_INFO and TCP_INFO_v0 are declared for Windows 10 1703 and later;
// where the system lacks them the call fails, and the lingering close is used.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#undef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
#include <usbprint.h>
// clang-format on

#include <algorithm>

#include "host_lookup.h"
#include "line_reasons.h"
#include "lock_files.h"

namespace zirori::device {
namespace {

constexpr int kLockRetryMs = 5;
// A COM read returns this long after a byte when no next byte follows.
constexpr DWORD kReadIntervalMs = 20;
// The wait on an overlapped transfer outlasts the driver's own timeout by
// this much; then the transfer is cancelled.
constexpr int kBackstopMs = 50;
// A USB printer may answer a read with 0 bytes at once: the pause before the next.
constexpr int kEmptyReadPauseMs = 5;
// The most one WriteFile or send is given.
constexpr std::size_t kMaxTransfer = 1 << 20;
// IOCTL_USBPRINT_GET_1284_ID takes at most this many bytes.
constexpr DWORD kMax1284Id = 4094;
constexpr std::uintptr_t kNoSocket = INVALID_SOCKET;

int64_t NowMs() { return static_cast<int64_t>(GetTickCount64()); }

int Remaining(int64_t deadline) {
  const int64_t left = deadline - NowMs();
  return left <= 0 ? 0 : static_cast<int>(left);
}

HANDLE Handle(void* handle) { return static_cast<HANDLE>(handle); }
SOCKET Socket(std::uintptr_t socket) { return static_cast<SOCKET>(socket); }

// Winsock, started by the first connection (never while the module loads,
// under the loader lock) and left started for the process.
bool StartWinsock(std::string* error) {
  static const int status = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (status != 0) *error = "cannot start Winsock: " + SystemErrorText(static_cast<unsigned long>(status));
  return status == 0;
}

// Waits for the overlapped operation that `started` began: `wait_ms` at
// most, then cancels it and waits for the cancel to be done, so that
// neither the buffer nor the OVERLAPPED is used after this returns.
DWORD Complete(HANDLE handle, OVERLAPPED* at, BOOL started, int wait_ms, DWORD* got) {
  *got = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) return GetLastError();
  if (WaitForSingleObject(at->hEvent, static_cast<DWORD>(wait_ms)) != WAIT_OBJECT_0) CancelIoEx(handle, at);
  if (GetOverlappedResult(handle, at, got, TRUE)) return 0;
  const DWORD error = GetLastError();
  return *got > 0 ? 0 : error;
}

// 1 when the socket is ready to write (`write`) or read, 0 when the deadline
// passed, -1 with the error in `*failure` when the except set has it.
int WaitSocket(SOCKET socket, bool write, int64_t deadline, int* failure) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  const int left = Remaining(deadline);
  timeval wait{left / 1000, (left % 1000) * 1000};
  const int count = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &wait);
  if (count == 0) return 0;
  *failure = 0;
  int size = sizeof *failure;
  if (count < 0) {
    *failure = WSAGetLastError();
  } else if (FD_ISSET(socket, &failed)) {
    // A failed connect is reported here, its reason in SO_ERROR.
    getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(failure), &size);
    if (*failure == 0) *failure = WSAECONNREFUSED;
  }
  return *failure != 0 ? -1 : 1;
}

bool HungUp(DWORD error) {
  return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_GEN_FAILURE || error == ERROR_BAD_COMMAND ||
         error == ERROR_FILE_NOT_FOUND || error == ERROR_DEV_NOT_EXIST || error == ERROR_BROKEN_PIPE;
}

}  // namespace

unsigned long SystemRead(void* handle, void* event, void* buffer, unsigned long size, int wait_ms, unsigned long* got) {
  OVERLAPPED at {};
  at.hEvent = Handle(event);
  ResetEvent(at.hEvent);
  const BOOL started = ReadFile(Handle(handle), buffer, size, nullptr, &at);
  DWORD count = 0;
  const DWORD error = Complete(Handle(handle), &at, started, wait_ms, &count);
  *got = count;
  return error;
}

Line::~Line() {
  if (socket_ != kNoSocket) closesocket(Socket(socket_));
  if (device_ != nullptr) CloseHandle(Handle(device_));
  if (event_ != nullptr) CloseHandle(Handle(event_));
  if (lock_ != -1) CloseHandle(reinterpret_cast<HANDLE>(lock_));  // closing releases the lock
}

int64_t Line::LockDeadline() const { return NowMs() + static_cast<int64_t>(timeout_ms_) * kLockWaitTimeouts; }

bool Line::Busy(int64_t deadline, const std::string& holder, std::string* error) const {
  if (Remaining(deadline) > 0) {
    Sleep(kLockRetryMs);
    return false;
  }
  *error = LockBusy(timeout_ms_, holder);
  return true;
}

bool Line::LockWithin(std::intptr_t lock, int64_t deadline, std::string* error) {
  while (!TryLock(lock)) {
    const DWORD failure = GetLastError();
    if (failure != ERROR_LOCK_VIOLATION && failure != ERROR_IO_PENDING) {
      *error = "cannot lock: " + SystemErrorText(failure);
      return false;
    }
    if (Busy(deadline, "another exchange held the printer's lock", error)) return false;
  }
  return true;
}

bool Line::SetTimeouts(unsigned long interval_ms, unsigned long read_constant_ms) {
  COMMTIMEOUTS timeouts {};
  timeouts.ReadIntervalTimeout = interval_ms;
  timeouts.ReadTotalTimeoutConstant = read_constant_ms;
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(timeout_ms_);
  return kind_ != Kind::kCom || SetCommTimeouts(Handle(device_), &timeouts);
}

bool Line::OpenDevice(const CheckedDevice& device, std::string* error) {
  kind_ = device.kind == kUsbPrinterKind ? Kind::kUsbPrinter : Kind::kCom;
  std::string folder;
  if (!LockFolder(&folder, error)) return false;
  const int64_t deadline = LockDeadline();
  // The lock first: a COM port opens once at a time, and our processes
  // queue on the lock rather than on each other's open. A lock file that
  // cannot be used leaves the exclusive open as the only guard.
  std::string unusable;
  lock_ = OpenLockFile(DeviceLockPath(folder, device.lock_key), &unusable);
  if (lock_ != -1 && !LockWithin(lock_, deadline, error)) return false;
  for (;;) {
    const HANDLE handle = CreateFileA(device.resolved.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      device_ = handle;
      break;
    }
    const DWORD failure = GetLastError();
    if (failure != ERROR_SHARING_VIOLATION && failure != ERROR_ACCESS_DENIED) {
      *error = SystemErrorText(failure);
      return false;
    }
    if (Busy(deadline, "another program kept the port open", error)) return false;
  }
  event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event_ == nullptr) {
    *error = "cannot make an event: " + SystemErrorText(GetLastError());
    return false;
  }
  if (kind_ == Kind::kUsbPrinter) {
    // The printer's own name for itself, for the diagnostics; big-endian length first.
    unsigned char id[kMax1284Id] = {};
    OVERLAPPED at {};
    at.hEvent = Handle(event_);
    DWORD got = 0;
    const BOOL started = DeviceIoControl(Handle(device_), IOCTL_USBPRINT_GET_1284_ID, nullptr, 0, id, sizeof id, nullptr, &at);
    if (Complete(Handle(device_), &at, started, timeout_ms_, &got) == 0 && got > 2) {
      identity_.assign(reinterpret_cast<const char*>(id + 2), std::min<std::size_t>(got - 2, (id[0] << 8 | id[1]) - 2u));
    }
    return true;
  }
  // The whole DCB, whatever another program left: binary, 8N1, no flow
  // control of either kind, no byte replaced or dropped, no abort on an
  // error. The speed stays as the system has it.
  DCB current {};
  current.DCBlength = sizeof current;
  DCB settings {};
  settings.DCBlength = sizeof settings;
  settings.BaudRate = GetCommState(Handle(device_), &current) && current.BaudRate != 0 ? current.BaudRate : CBR_9600;
  settings.fBinary = TRUE;
  settings.fDtrControl = DTR_CONTROL_ENABLE;
  settings.fRtsControl = RTS_CONTROL_ENABLE;
  settings.fTXContinueOnXoff = TRUE;
  settings.ByteSize = 8;
  settings.Parity = NOPARITY;
  settings.StopBits = ONESTOPBIT;
  settings.XonChar = 0x11;  // unused, but they must differ
  settings.XoffChar = 0x13;
  settings.XonLim = 2048;
  settings.XoffLim = 512;
  if (!SetCommState(Handle(device_), &settings)) {
    *error = "cannot set the line's settings: " + SystemErrorText(GetLastError());
    return false;
  }
  if (!SetTimeouts(kReadIntervalMs, static_cast<DWORD>(timeout_ms_))) {
    *error = "cannot set the line's timeouts: " + SystemErrorText(GetLastError());
    return false;
  }
  return true;
}

bool Line::ConnectAddress(const void* address, unsigned length, int64_t deadline, std::string* error) {
  const auto* socket_address = static_cast<const sockaddr*>(address);
  const SOCKET handle = WSASocketW(socket_address->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) {
    *error = SystemErrorText(static_cast<unsigned long>(WSAGetLastError()));
    return false;
  }
  socket_ = handle;
  u_long non_blocking = 1;
  ioctlsocket(handle, FIONBIO, &non_blocking);
  if (connect(handle, socket_address, static_cast<int>(length)) != 0) {
    const int failure = WSAGetLastError();
    if (failure != WSAEWOULDBLOCK) {
      *error = SystemErrorText(static_cast<unsigned long>(failure));
      return false;
    }
    int reason = 0;
    const int ready = WaitSocket(handle, true, deadline, &reason);
    if (ready == 0) {
      *error = "no connection within " + std::to_string(timeout_ms_) + " ms";
      return false;
    }
    if (ready < 0) {
      *error = SystemErrorText(static_cast<unsigned long>(reason));
      return false;
    }
  }
  const BOOL on = TRUE;
  setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return true;
}

bool Line::LockAddress(const std::string& folder, const void* address, unsigned length, int64_t deadline,
                       std::string* error, std::string* notice) {
  if (lock_ != -1) CloseHandle(reinterpret_cast<HANDLE>(lock_));  // the previous address's
  lock_ = -1;
  std::string path;
  std::string unusable;
  if (!TcpLockPath(folder, address, length, &path)) {
    unusable = "an address without a numeric form has no lock file: the exchange goes ahead without the printer's lock";
  } else {
    lock_ = OpenLockFile(path, &unusable);
  }
  if (!unusable.empty()) {
    if (!notice->empty()) *notice += "; ";
    *notice += unusable;
  }
  return lock_ == -1 || LockWithin(lock_, deadline, error);
}

bool Line::Connect(const Endpoint& endpoint, std::string* error, std::string* notice) {
  kind_ = Kind::kSocket;
  std::string folder;
  if (!LockFolder(&folder, error) || !StartWinsock(error)) return false;
  // Connecting, the lookup included, has one timeout; the waits for locks
  // are bounded on their own and do not count against it.
  const int64_t deadline = NowMs() + timeout_ms_;
  addrinfo* found = nullptr;
  if (!LookUpHost(endpoint, Remaining(deadline), &found, error)) return false;
  int64_t budget = Remaining(deadline);
  const int64_t lock_deadline = LockDeadline();
  bool connected = false;
  for (const addrinfo* candidate = found; candidate != nullptr && !connected; candidate = candidate->ai_next) {
    if (socket_ != kNoSocket) closesocket(Socket(socket_));
    socket_ = kNoSocket;
    if (!LockAddress(folder, candidate->ai_addr, static_cast<unsigned>(candidate->ai_addrlen), lock_deadline, error,
                     notice)) {
      break;
    }
    const int64_t start = NowMs();
    connected = ConnectAddress(candidate->ai_addr, static_cast<unsigned>(candidate->ai_addrlen), start + budget, error);
    budget -= NowMs() - start;
    if (budget <= 0) break;
  }
  freeaddrinfo(found);
  return connected;
}

std::size_t Line::DiscardStale() {
  std::size_t dropped = 0;
  unsigned char chunk[4096];
  if (kind_ == Kind::kSocket) {
    for (int got; dropped < kMaxStale && (got = recv(Socket(socket_), reinterpret_cast<char*>(chunk), sizeof chunk, 0)) > 0;) {
      dropped += static_cast<std::size_t>(got);
    }
    return dropped;
  }
  // A COM read that returns at once with what the driver holds (interval
  // MAXDWORD, constants 0: the one recipe of the MAXDWORD kind that is
  // meant to return at once); a USB printer's bulk read within a short wait.
  SetTimeouts(MAXDWORD, 0);
  while (dropped < kMaxStale) {
    unsigned long got = 0;
    if (read_(device_, event_, chunk, sizeof chunk, static_cast<int>(kReadIntervalMs), &got) != 0 || got == 0) break;
    dropped += got;
  }
  if (kind_ == Kind::kCom) PurgeComm(Handle(device_), PURGE_RXCLEAR);
  return dropped;
}

bool Line::WriteAll(const unsigned char* bytes, std::size_t size, std::string* error) {
  return kind_ == Kind::kSocket ? WriteSocket(bytes, size, error) : WriteDevice(bytes, size, error);
}

bool Line::WriteSocket(const unsigned char* bytes, std::size_t size, std::string* error) {
  // The timeout bounds each wait for the line to take more.
  int64_t deadline = NowMs() + timeout_ms_;
  std::size_t sent = 0;
  const auto failed = [&](const std::string& why) {
    *error = "the write failed after " + std::to_string(sent) + " of " + std::to_string(size) + " bytes: " + why;
    return false;
  };
  while (sent < size) {
    const int chunk = static_cast<int>(std::min(size - sent, kMaxTransfer));
    const int wrote = send(Socket(socket_), reinterpret_cast<const char*>(bytes + sent), chunk, 0);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
      sent_ += static_cast<uint64_t>(wrote);
      deadline = NowMs() + timeout_ms_;
      continue;
    }
    const int failure = WSAGetLastError();
    if (failure != WSAEWOULDBLOCK) {
      return failed(failure == WSAECONNRESET || failure == WSAECONNABORTED || failure == WSAESHUTDOWN
                        ? "the line hung up"
                        : SystemErrorText(static_cast<unsigned long>(failure)));
    }
    int reason = 0;
    const int ready = WaitSocket(Socket(socket_), true, deadline, &reason);
    if (ready == 0) {
      *error = NoByteTaken(timeout_ms_, sent, size);
      return false;
    }
    if (ready < 0) return failed("the line hung up");
  }
  return true;
}

bool Line::WriteDevice(const unsigned char* bytes, std::size_t size, std::string* error) {
  std::size_t sent = 0;
  while (sent < size) {
    // The driver gives up after the write timeout; the wait outlasts it.
    OVERLAPPED at {};
    at.hEvent = Handle(event_);
    ResetEvent(at.hEvent);
    const DWORD chunk = static_cast<DWORD>(std::min(size - sent, kMaxTransfer));
    const BOOL started = WriteFile(Handle(device_), bytes + sent, chunk, nullptr, &at);
    DWORD wrote = 0;
    const DWORD failure = Complete(Handle(device_), &at, started, timeout_ms_ + kBackstopMs, &wrote);
    sent += wrote;
    if (wrote > 0) continue;
    if (failure == 0 || failure == ERROR_TIMEOUT || failure == ERROR_SEM_TIMEOUT || failure == ERROR_OPERATION_ABORTED) {
      *error = NoByteTaken(timeout_ms_, sent, size);
    } else {
      *error = "the write failed after " + std::to_string(sent) + " of " + std::to_string(size) + " bytes: " +
               (HungUp(failure) ? Gone() : SystemErrorText(failure));
    }
    return false;
  }
  return true;
}

bool Line::Finish(std::string* error) {
  if (kind_ == Kind::kSocket) return FinishSocket(error);
  // A USB printer's write completes when its transfer has; FlushFileBuffers,
  // which these devices may refuse, and whose wait has no bound, is not used.
  if (kind_ == Kind::kUsbPrinter) return true;
  // A COM port's write completes once the driver holds the bytes: wait until
  // its output queue is empty, given up when it shrinks by nothing for a timeout.
  int64_t deadline = NowMs() + timeout_ms_;
  DWORD left = MAXDWORD;
  for (;;) {
    COMSTAT state {};
    DWORD errors = 0;
    if (!ClearCommError(Handle(device_), &errors, &state)) {
      *error = "cannot tell whether the printer took every byte: " + SystemErrorText(GetLastError());
      return false;
    }
    if (state.cbOutQue == 0) return true;
    if (state.cbOutQue < left) deadline = NowMs() + timeout_ms_;
    left = state.cbOutQue;
    if (Remaining(deadline) == 0) {
      *error = "the printer did not take the last " + std::to_string(left) + " bytes within " +
               std::to_string(timeout_ms_) + " ms";
      return false;
    }
    Sleep(1);
  }
}

// Delivered when no byte is in flight and every byte handed to the socket
// has been sent (SIO_TCP_INFO), given up when that count moves by nothing
// for a timeout; a reset before fails it. Where SIO_TCP_INFO is missing
// (before Windows 10 1703, Wine), a lingering close within the timeout.
bool Line::FinishSocket(std::string* error) {
  const SOCKET handle = Socket(socket_);
  int64_t deadline = NowMs() + timeout_ms_;
  uint64_t acknowledged = 0;
  for (;;) {
    int failure = 0;
    int size = sizeof failure;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &size) == 0 && failure != 0) {
      *error = "the connection failed before the printer took every byte: " +
               (failure == WSAECONNRESET || failure == WSAECONNABORTED ? std::string("the connection was reset")
                                                                       : SystemErrorText(static_cast<unsigned long>(failure)));
      return false;
    }
    DWORD version = 0;
    TCP_INFO_v0 info {};
    DWORD got = 0;
    if (WSAIoctl(handle, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &got, nullptr, nullptr) != 0) break;
    if (info.BytesInFlight == 0 && info.BytesOut >= sent_) return true;
    const uint64_t now_acknowledged = info.BytesOut - info.BytesInFlight;
    if (now_acknowledged > acknowledged) deadline = NowMs() + timeout_ms_;
    acknowledged = now_acknowledged;
    if (Remaining(deadline) == 0) {
      *error = "the printer did not take the last " + std::to_string(sent_ - acknowledged) + " bytes within " +
               std::to_string(timeout_ms_) + " ms";
      return false;
    }
    Sleep(1);
  }
  // A non-blocking lingering close says WSAEWOULDBLOCK until the bytes left.
  linger lingering{1, static_cast<u_short>(std::max(1, (timeout_ms_ + 999) / 1000))};
  setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lingering), sizeof lingering);
  for (;;) {
    if (closesocket(handle) == 0) {
      socket_ = kNoSocket;
      return true;
    }
    const int failure = WSAGetLastError();
    if (failure != WSAEWOULDBLOCK) {
      socket_ = kNoSocket;
      *error = "the connection failed before the printer took every byte: " +
               SystemErrorText(static_cast<unsigned long>(failure));
      return false;
    }
    if (Remaining(deadline) == 0) {
      *error = "the printer did not take the last bytes within " + std::to_string(timeout_ms_) + " ms";
      return false;  // the destructor closes it
    }
    Sleep(1);
  }
}

void Line::StartReply() { reply_deadline_ = NowMs() + timeout_ms_; }

const char* Line::Gone() const { return GoneReason(kind_ == Kind::kSocket, kind_ == Kind::kUsbPrinter); }

ByteSource::Result Line::ReadSocket(unsigned char* buffer, std::size_t len, std::size_t* got, std::string* why) {
  for (;;) {
    const int n = recv(Socket(socket_), reinterpret_cast<char*>(buffer), static_cast<int>(std::min(len, kMaxTransfer)), 0);
    if (n > 0) {
      *got = static_cast<std::size_t>(n);
      return Result::kData;
    }
    if (n == 0) {
      *why = Gone();
      return Result::kEnd;
    }
    const int failure = WSAGetLastError();
    if (failure == WSAECONNRESET || failure == WSAECONNABORTED) {
      *why = "the connection was reset";
      return Result::kEnd;
    }
    if (failure != WSAEWOULDBLOCK) {
      *why = SystemErrorText(static_cast<unsigned long>(failure));
      return Result::kError;
    }
    int reason = 0;
    const int ready = WaitSocket(Socket(socket_), false, reply_deadline_, &reason);
    if (ready == 0 || Remaining(reply_deadline_) == 0) {
      *why = "within " + std::to_string(timeout_ms_) + " ms";
      return Result::kTimeout;
    }
    // ready < 0: the next recv says how the connection ended.
  }
}

ByteSource::Result Line::Read(unsigned char* buffer, std::size_t len, std::size_t* got, std::string* why) {
  if (kind_ == Kind::kSocket) return ReadSocket(buffer, len, got, why);
  for (;;) {
    const int left = Remaining(reply_deadline_);
    if (left == 0) {
      *why = "within " + std::to_string(timeout_ms_) + " ms";
      if (!identity_.empty()) *why += " (the printer says it is " + identity_ + ")";
      return Result::kTimeout;
    }
    // The driver ends the read when bytes stop for an interval or the
    // reply's time is up; the wait on the event is the backstop.
    if (!SetTimeouts(kReadIntervalMs, static_cast<DWORD>(left))) {
      *why = "cannot set the line's timeouts: " + SystemErrorText(GetLastError());
      return Result::kError;
    }
    unsigned long count = 0;
    const unsigned long failure =
        read_(device_, event_, buffer, static_cast<unsigned long>(std::min(len, kMaxTransfer)), left + kBackstopMs, &count);
    if (count > 0) {
      *got = count;
      return Result::kData;
    }
    // Fewer bytes than asked, none, or a timeout: the reply has not come yet.
    // A USB printer answers a read before its reply with 0 bytes.
    if (failure == 0 || failure == ERROR_TIMEOUT || failure == ERROR_SEM_TIMEOUT || failure == ERROR_OPERATION_ABORTED) {
      if (kind_ == Kind::kUsbPrinter) Sleep(kEmptyReadPauseMs);
      continue;
    }
    if (HungUp(failure)) {
      *why = Gone();
      return Result::kEnd;
    }
    *why = SystemErrorText(failure);
    return Result::kError;
  }
}

}  // namespace zirori::device
