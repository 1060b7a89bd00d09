// What the entry point needs of one command's line, whatever carries it:
// a device or TCP connection (Line), or a USB printer reached through
// libusb (UsbLine).
#pragma once

#include <cstddef>
#include <string>

#include "frame_reader.h"

namespace zirori::device {

class CommandLine : public ByteSource {
 public:
  // Reads and drops whatever is already waiting on the line; returns the count.
  virtual std::size_t DiscardStale() = 0;
  virtual bool WriteAll(const unsigned char* bytes, std::size_t size, std::string* error) = 0;
  // Waits until the bytes written have left.
  virtual bool Finish(std::string* error) = 0;
  // Starts the reply's deadline; Read gives up when it passes.
  virtual void StartReply() = 0;
#ifndef _WIN32
  // In a forked child: lets go of this process's copies of the line and
  // the lock without telling the printer or the parent's lock anything.
  virtual void ForgetInChild() = 0;
#endif
};

}  // namespace zirori::device
