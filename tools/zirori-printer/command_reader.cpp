#include "command_reader.h"

#include <algorithm>

#include "sim_engine.h"
#include "wire.h"

namespace zirori::printer {

std::vector<Step> CommandReader::Feed(const char* bytes, std::size_t size) {
  std::vector<Step> steps;
  std::string skipped;
  const auto flush_skipped = [&] {
    if (skipped.empty()) return;
    steps.push_back({Step::Kind::kSkipped, "", skipped, true});
    skipped.clear();
  };
  std::size_t at = 0;
  while (at < size) {
    if (in_payload_) {
      const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(remaining_, size - at));
      remaining_ -= take;
      if (is_query_) {
        query_.append(bytes + at, take);
        if (remaining_ == 0) {
          steps.push_back({Step::Kind::kQuery, name_, query_, true});
          query_.clear();
          in_payload_ = false;
        }
      } else {
        // Pieces go out as they come, so an upload is never held whole.
        std::string piece(bytes + at, std::min(take, kWritePiece));
        const std::size_t used = piece.size();
        remaining_ += take - used;
        steps.push_back({Step::Kind::kWrite, name_, std::move(piece), remaining_ == 0});
        at += used;
        if (remaining_ == 0) in_payload_ = false;
        continue;
      }
      at += take;
      continue;
    }
    if (header_.empty()) {
      if (bytes[at] != wire::kEsc) {
        skipped += bytes[at++];
        continue;
      }
    }
    const std::size_t take = std::min(wire::kHeaderSize - header_.size(), size - at);
    header_.append(bytes + at, take);
    at += take;
    if (header_.size() < wire::kHeaderSize) break;
    wire::Header header;
    std::string error;
    if (!wire::ParseHeader(header_, &header, &error)) {
      // Not a header: drop its ESC and look for the next one in what follows.
      skipped += header_[0];
      const std::string rest = header_.substr(1);
      header_.clear();
      flush_skipped();
      std::vector<Step> more = Feed(rest.data(), rest.size());
      steps.insert(steps.end(), more.begin(), more.end());
      continue;
    }
    flush_skipped();
    name_ = header.name;
    is_query_ = !sim::IsWriteCommand(header.name);
    remaining_ = header.length;
    if (is_query_ && remaining_ > kMaxQueryPayload) {
      skipped = header_;
      header_.clear();
      remaining_ = 0;
      flush_skipped();
      continue;
    }
    if (is_query_) {
      query_ = header_;
    } else {
      steps.push_back({Step::Kind::kWrite, name_, header_, remaining_ == 0});
    }
    header_.clear();
    in_payload_ = remaining_ > 0;
    if (is_query_ && remaining_ == 0) {
      steps.push_back({Step::Kind::kQuery, name_, query_, true});
      query_.clear();
    }
  }
  flush_skipped();
  return steps;
}

}  // namespace zirori::printer
