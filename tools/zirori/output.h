// What a command reports, collected once and printed either as aligned
// text or as one JSON document.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zirori::tool {

using Json = nlohmann::ordered_json;

class Output {
 public:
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
  // Lists a failure of the item `key` of the current group, whose value was added already.
  void RecordFailure(const std::string& key, int64_t result, const std::string& reason);
  // The first reason given for a failure, or an empty string.
  std::string FirstReason() const;

  bool failed() const { return !failures_.empty(); }
  std::size_t failure_count() const { return failures_.size(); }
  // The first `count` failed items as "group.key = result", separated by
  // commas, and how many more there are.
  std::string FailureNames(std::size_t count) const;

  // Prints to stdout; `ok` and `failures` close the document.
  void Print(bool json) const;

 private:
  struct Line {
    std::string label;
    std::string text;
  };
  struct Block {
    std::string key;
    std::string title;
    std::vector<Line> lines;
  };
  Json& Target();
  Json document_ = Json::object();
  std::vector<Block> blocks_{Block{}};
  Json failures_ = Json::array();
};

}  // namespace zirori::tool
