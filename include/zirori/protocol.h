// The sizes and limits of the printer's command blocks, reply frames and
// port names: the one place that the library, the transports, the tool and
// the generated Python data take them from. Header-only C++17, constants
// only, so the allocation-free library can include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZiRoriTransport.h"

namespace zirori {

// A command block: ESC, a name space-filled to 23 characters, an 8-character
// length field; then the payload that the length field announces.
constexpr char kEsc = 0x1B;
constexpr std::size_t kNameSize = 23;
constexpr std::size_t kDecimalFieldSize = 8;  // exactly 8 ASCII digits, zero-padded
constexpr std::size_t kLengthFieldSize = kDecimalFieldSize;
constexpr std::size_t kHeaderSize = 1 + kNameSize + kLengthFieldSize;
static_assert(kHeaderSize == 32, "a command header is 32 bytes");
// The length field of a block that announces no payload, beside the digits.
constexpr char kNoLength[] = "        ";
static_assert(sizeof kNoLength - 1 == kLengthFieldSize, "a length field is 8 characters");

// The largest value that 8 digits hold; uploads and numeric arguments
// beyond it cannot be sent.
constexpr int32_t kMaxDecimalField = 99999999;
// A colour-table version block is announced rounded up to whole granules:
// the largest one whose rounded size still fits a DecimalField.
constexpr int32_t kVersionBlockGranule = 16;
constexpr int32_t kMaxVersionBlock = kMaxDecimalField / kVersionBlockGranule * kVersionBlockGranule;

// The library's command and reply buffers. A reply frame is the payload's
// length field and the payload, and must fit the buffer.
constexpr std::size_t kBufferSize = 4096;
constexpr std::size_t kMaxPayload = kBufferSize - kLengthFieldSize;

// The port registry: this many names, each of at most kPortSlotUnits - 1
// UTF-16 code units and its terminator (the slot the transport contract states).
constexpr int32_t kMaxPorts = 10;
constexpr std::size_t kPortSlotUnits = ZIRORI_TRANSPORT_PORT_UNITS;
constexpr std::size_t kMaxPortName = kPortSlotUnits - 1;

}  // namespace zirori
