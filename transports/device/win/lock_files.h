// The lock files that keep exchanges with one printer apart across
// processes: one per COM port, USB printer interface and TCP address and
// port, taken with LockFileEx for one whole command. A file lock belongs to
// the process's handle, not to a thread, so the timer thread may let go of
// a lock the entry took; it goes with the handle when a process ends.
#pragma once

#include <cstdint>
#include <string>

namespace zirori::device {

// The folder of the lock files: ZIRORI_LOCK_DIR when set (the absolute path
// of an existing folder; anything else is refused with `error`, naming the
// variable and its value), else %ProgramData%\ZiRori\locks, made when
// missing.
bool LockFolder(std::string* folder, std::string* error);

// The lock file of the address connect() will be given, in `folder`, named
// by its numeric form and port (':' of IPv6 as '-', which a file name may
// hold): "zirori-tcp-127.0.0.1-9100.lock", "zirori-tcp-[--1]-9100.lock".
bool TcpLockPath(const std::string& folder, const void* address, unsigned length, std::string* path);
// The lock file of a device by its key (CheckedDevice::lock_key).
std::string DeviceLockPath(const std::string& folder, const std::string& key);

// Opens (or makes) the lock file for reading, which LockFileEx needs, with
// every sharing mode, so that any user's process may open it too; a link at
// the path is not followed. Returns the handle, or -1 with `notice` saying
// why the file cannot be used: the exchange then goes ahead without it.
std::intptr_t OpenLockFile(const std::string& path, std::string* notice);

// Takes the lock of an open lock file without waiting: false while another
// handle holds it.
bool TryLock(std::intptr_t handle);

}  // namespace zirori::device
