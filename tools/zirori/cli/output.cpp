/*
 * Collects a command's results and prints them either as aligned text lines while they arrive or
 * as one JSON document at the end. Add stores each value in the JSON tree in both modes; Finish
 * prints that tree, with the failures, only in JSON mode. Group directs later values to a member
 * of the document and titles their text block. Output leaves through WriteStdout, which stops
 * writing after its first error and keeps that error for StdoutError.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zirori::tool {

namespace {

int stdout_error = 0;

// The length of the valid UTF-8 sequence at `text[i]` that is no control
// character, or 0.
std::size_t Utf8Sequence(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  std::size_t length = 0;
  uint32_t code = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms; DEL and stray
  // continuation bytes reach the final else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  // The smallest code that needs each length, indexed by length: E0 9F BF decodes to 0x7FF, below
  // 0x800, and is refused as overlong.
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool overlong = code < least[length];
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  const bool c1_control = code >= 0x80 && code <= 0x9F;
  if (overlong || surrogate || c1_control || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string ShownText(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    // A backslash is escaped too, as \x5C, so an escape in the result cannot be confused with the
    // same characters in the input.
    const std::size_t length = text[i] == '\\' ? 0 : Utf8Sequence(text, i);
    if (length > 0) {
      shown.append(text, i, length);
      i += length;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[i]));
      shown += escape;
      // Only one byte is consumed, so valid text after a broken sequence survives: the bytes E2 28
      // A1 become \xE2(\xA1.
      ++i;
    }
  }
  return shown;
}

void WriteStdout(const std::string& text) {
  if (stdout_error != 0) return;
  // Cleared so that an old errno is not taken for this failure; EIO stands in when none is set,
  // since 0 means no error.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    stdout_error = errno != 0 ? errno : EIO;
#ifdef _WIN32
    // The C runtime says EINVAL for a pipe whose reader has gone.
    const DWORD error = GetLastError();
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
      stdout_error = EPIPE;
    }
#endif
  }
}

int StdoutError() { return stdout_error; }

Json& Output::Target() { return group_key_.empty() ? document_ : document_[group_key_]; }

void Output::Group(const std::string& key, const std::string& title) {
  group_key_ = key;
  group_title_ = title;
  group_shown_ = false;
  // Entering a group again keeps its earlier members. A group that gets no values stays in the
  // JSON as an empty object but prints no title.
  if (!key.empty() && !document_.contains(key)) document_[key] = Json::object();
}

void Output::Add(const std::string& key, const std::string& label, Json json, const std::string& text) {
  Target()[key] = std::move(json);
  if (json_ || label.empty()) return;
  std::string line;
  if (!group_shown_) {
    if (printed_) line += '\n';
    if (!group_title_.empty()) line += group_title_ + '\n';
    group_shown_ = true;
  }
  // Values line up whether or not their block has a title (indented by 2).
  const std::string indent = group_title_.empty() ? "" : "  ";
  // With width 10, "Model" gets 5 spaces of padding: 2+5+7 in a titled block and 5+9 in an
  // untitled one both start the value after 14 characters. A longer label gets no padding, as the
  // unsigned subtraction would wrap.
  const std::size_t pad = width_ > label.size() ? width_ - label.size() : 0;
  line += indent + label + std::string(pad + 2 + (group_title_.empty() ? 2 : 0), ' ') + text + '\n';
  WriteStdout(line);
  printed_ = true;
}

void Output::Fail(const std::string& key, const std::string& label, int64_t result, const std::string& reason) {
  Add(key, label, nullptr, "failed (" + std::to_string(result) + ")");
  RecordFailure(key, result, reason);
}

void Output::RecordFailure(const std::string& key, int64_t result, const std::string& reason, bool own_reason) {
  Json failure{{"item", group_key_.empty() ? key : group_key_ + "." + key}, {"result", result}};
  if (!reason.empty()) failure["reason"] = reason;
  failures_.push_back(std::move(failure));
  // Pushed together with failures_, so that FirstReason can use one index for both.
  own_reasons_.push_back(own_reason);
}

std::string Output::FirstReason(bool* own) const {
  for (std::size_t i = 0; i < failures_.size(); ++i) {
    if (!failures_[i].contains("reason")) continue;
    // `own` is written only when a reason is found; otherwise the caller's value stands.
    if (own != nullptr) *own = own_reasons_[i];
    return failures_[i]["reason"].get<std::string>();
  }
  return "";
}

std::string Output::FailureNames(std::size_t count) const {
  std::string names;
  for (std::size_t i = 0; i < failures_.size() && i < count; ++i) {
    names += (i == 0 ? "" : ", ") + failures_[i]["item"].get<std::string>() + " = " +
             std::to_string(failures_[i]["result"].get<int64_t>());
  }
  // Three failures with `count` 2 give a text such as "a = 1, b = 2 and 1 more".
  if (failures_.size() > count) names += " and " + std::to_string(failures_.size() - count) + " more";
  return names;
}

void Output::Finish() const {
  if (!json_) return;
  // The two closing keys go into a copy, as this method is const; they replace top-level values of
  // the same name.
  Json document = document_;
  document["ok"] = failures_.empty();
  document["failures"] = failures_;
  // The replace handler substitutes invalid UTF-8, where the default one would make dump throw.
  WriteStdout(document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

}  // namespace zirori::tool
