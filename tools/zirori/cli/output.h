// What a command reports: aligned text printed line by line as the values
// arrive, or one JSON document printed at the end.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zirori::tool {

using Json = nlohmann::ordered_json;

// Text as a terminal can show it: valid UTF-8 as it is; control bytes,
// bytes of invalid sequences and the backslash (so that an escape cannot be
// mistaken for text) as \xNN.
std::string ShownText(const std::string& text);

// Writes `text` to stdout and flushes it. The first failure is kept: after
// it nothing more is written, and StdoutError() gives its errno.
void WriteStdout(const std::string& text);
int StdoutError();

class Output {
 public:
  // `json`: one document, printed by Finish(). Otherwise each line is
  // printed when it is added, its label padded to `label_width`.
  Output(bool json, std::size_t label_width) : json_(json), width_(label_width) {}

  // Items added after this go into the group `key` (a JSON object of that
  // name, a titled block of text). The empty key is the document itself.
  void Group(const std::string& key, const std::string& title);
  // One value: `json` in the document, `text` in the readable form (none
  // for an empty label).
  void Add(const std::string& key, const std::string& label, Json json, const std::string& text);
  // A value whose operation reported failure: null in the document, the
  // library's `result` (and the transport's `reason`, when it gave one) in
  // the list of failures.
  void Fail(const std::string& key, const std::string& label, int64_t result, const std::string& reason);
  // Lists a failure of the item `key` of the current group, whose value was
  // added already. `reason` is the transport's unless `own_reason` (then
  // it is the tool's own finding, such as an answer the library does not know).
  void RecordFailure(const std::string& key, int64_t result, const std::string& reason, bool own_reason = false);
  // The first reason given for a failure, or an empty string; `own` tells
  // whether it is the tool's own finding.
  std::string FirstReason(bool* own = nullptr) const;

  bool json() const { return json_; }
  bool failed() const { return !failures_.empty(); }
  std::size_t failure_count() const { return failures_.size(); }
  // The first `count` failed items as "group.key = result", separated by
  // commas, and how many more there are.
  std::string FailureNames(std::size_t count) const;

  // Prints the JSON document, closed by `ok` and `failures`; nothing more
  // for text, whose lines are out already.
  void Finish() const;

 private:
  Json& Target();
  bool json_;
  std::size_t width_;
  Json document_ = Json::object();
  std::string group_key_;
  std::string group_title_;
  bool group_shown_ = true;  // whether the current group's title is out
  bool printed_ = false;     // whether any line is out
  Json failures_ = Json::array();
  std::vector<bool> own_reasons_;
};

}  // namespace zirori::tool
