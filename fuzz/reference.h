// Readings of reply bytes as the library's results are defined, written with
// the C library's own conversions rather than the library's code, so that
// the fuzz target can tell the result each operation owes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zirori::fuzz {

constexpr uint32_t kReplyCapacity = 4096;  // what the library offers the transport
constexpr uint32_t kLengthField = 8;
constexpr uint32_t kMaxPayload = kReplyCapacity - kLengthField;
constexpr int32_t kMaxDecimalField = 99999999;

// The first 8 reply bytes, up to a NUL among them, read as a decimal number.
long ReadLengthField(const unsigned char* reply);

// The reply area as a query sees it: the payload, then zero bytes.
std::string ReplyAreaText(const std::string& payload);

// `tag` at the very first byte, then a number (white space and a sign
// allowed); none when it is missing or outside the signed 32-bit range.
std::optional<int32_t> ReadTaggedNumber(const std::string& area, const char* tag);

// Bytes 2 to 5 as signed bytes, assembled big-endian, wrapping.
int32_t ColorOffset(const std::string& area);

// The status code of a state number in its reply form, or StatusInvalid
// for a number that the printer does not report.
int32_t StatusCode(int32_t number, bool fu_form);

// A command head: ESC, `name` space-filled to 23 characters, `length_field`.
std::string CommandHead(const char* name, const char* length_field);

// The 8 ASCII digits of a value from 0 to 99,999,999.
std::string DecimalField(int32_t value);

}  // namespace zirori::fuzz
