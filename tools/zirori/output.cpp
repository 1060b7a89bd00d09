/*
 * Collects a command's results in two forms at once, a JSON document and blocks of labelled text
 * lines, and prints one of them at the end. Group opens a block and the calls after it refer to
 * the newest one, so their order decides where a value lands. Failures go to a separate list,
 * which also decides `ok`.
 */
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace zirori::tool {

// blocks_ starts with one block of empty key, so back() is valid before the first Group call.
Json& Output::Target() {
  const std::string& key = blocks_.back().key;
  return key.empty() ? document_ : document_[key];
}

void Output::Group(const std::string& key, const std::string& title) {
  blocks_.push_back(Block{key, title, {}});
  // Opening a key again keeps its JSON values, while the text gets a second block.
  if (!key.empty() && !document_.contains(key)) document_[key] = Json::object();
}

void Output::Add(const std::string& key, const std::string& label, Json json, const std::string& text) {
  Target()[key] = std::move(json);
  if (!label.empty()) blocks_.back().lines.push_back(Line{label, text});
}

void Output::Fail(const std::string& key, const std::string& label, int64_t result, const std::string& reason) {
  Add(key, label, nullptr, "failed (" + std::to_string(result) + ")");
  RecordFailure(key, result, reason);
}

void Output::RecordFailure(const std::string& key, int64_t result, const std::string& reason) {
  const std::string& group = blocks_.back().key;
  Json failure{{"item", group.empty() ? key : group + "." + key}, {"result", result}};
  if (!reason.empty()) failure["reason"] = reason;
  failures_.push_back(std::move(failure));
}

std::string Output::FirstReason() const {
  for (const Json& failure : failures_) {
    if (failure.contains("reason")) return failure["reason"].get<std::string>();
  }
  return "";
}

// Three failures with `count` 2 read as "a = -1, b = -1 and 1 more".
std::string Output::FailureNames(std::size_t count) const {
  std::string names;
  for (std::size_t i = 0; i < failures_.size() && i < count; ++i) {
    names += (i == 0 ? "" : ", ") + failures_[i]["item"].get<std::string>() + " = " +
             std::to_string(failures_[i]["result"].get<int64_t>());
  }
  if (failures_.size() > count) names += " and " + std::to_string(failures_.size() - count) + " more";
  return names;
}

void Output::Print(bool json) const {
  if (json) {
    Json document = document_;
    document["ok"] = failures_.empty();
    document["failures"] = failures_;
    // Without the replace handler, dump throws on a string that is not valid UTF-8.
    std::cout << document.dump(2, ' ', false, Json::error_handler_t::replace) << std::endl;
    return;
  }
  std::size_t width = 0;
  for (const Block& block : blocks_) {
    for (const Line& line : block.lines) width = std::max(width, line.label.size());
  }
  bool first = true;
  for (const Block& block : blocks_) {
    if (block.lines.empty()) continue;
    if (!first) std::cout << '\n';
    first = false;
    const std::string indent = block.title.empty() ? "" : "  ";
    if (!block.title.empty()) std::cout << block.title << '\n';
    for (const Line& line : block.lines) {
      // With width 13, a label of 4 characters takes 2 + 4 + 11 columns under a title and 4 + 13
      // without one, so the values line up across both kinds of block.
      std::cout << indent << line.label << std::string(width - line.label.size() + 2 + (block.title.empty() ? 2 : 0), ' ') << line.text << '\n';
    }
  }
  std::cout.flush();
}

}  // namespace zirori::tool
