// A USB printer reached through libusb (usbfs), for a printer that no usblp
// node serves: CUPS's USB backend and ipp-usb detach usblp, and many
// systems blacklist it. One command's claim: the device's lock file first
// (the one the usblp node path takes), then the printer interface claimed
// with the kernel driver detached, released at the end so that the driver
// comes back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "command_line.h"
#include "port_names.h"

namespace zirori::device {

// The printer the endpoint names (usb:VVVV:PPPP[:SERIAL]), locked and
// claimed; null with `error`. `for_query`: a one-way printer is refused.
std::unique_ptr<CommandLine> OpenUsbLine(const Endpoint& endpoint, int timeout_ms, bool for_query, std::string* error);

// For USB001 when no usblp node exists: the one printer-class device
// attached, as an endpoint by its IDs. False when a usblp node exists or no
// printer is attached (`error` untouched), or with `error` when several
// are (naming one would risk the wrong printer).
bool OnlyUsbPrinter(Endpoint* endpoint, std::string* error);

}  // namespace zirori::device
