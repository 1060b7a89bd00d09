#include "command_reader.h"

#include <algorithm>

#include "crc32.h"
#include "wire.h"

namespace zirori::printer {

namespace {

// The name characters that came of a head, without their filling spaces.
std::string PartialName(const std::string& head) {
  std::string name = head.substr(1, wire::kNameSize);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

}  // namespace

void CommandReader::FlushSkipped(std::vector<Step>* steps) {
  if (skipped_ == 0) return;
  Step step;
  step.kind = Step::Kind::kSkipped;
  step.length = skipped_;
  steps->push_back(std::move(step));
  skipped_ = 0;
}

void CommandReader::Drop(DropReason reason, std::vector<Step>* steps) {
  Step step;
  step.kind = Step::Kind::kDropped;
  step.reason = reason;
  if (in_payload_) {
    step.name = name_;
    step.length = got_;
    step.announced = static_cast<int64_t>(announced_);
  } else {
    step.name = PartialName(head_);
  }
  steps->push_back(std::move(step));
  head_.clear();
  query_.clear();
  in_payload_ = false;
}

// The head is whole: a command begins, or the head begins none.
void CommandReader::StartCommand(std::vector<Step>* steps) {
  wire::Header header;
  std::string error;
  const bool parsed = wire::ParseHeader(head_, &header, &error);
  is_query_ = parsed && !is_write_(header.name);
  if (!parsed || (is_query_ && header.length > kMaxQueryPayload)) {
    // Its bytes begin no command; what follows is looked at afresh.
    skipped_ += head_.size();
    head_.clear();
    return;
  }
  FlushSkipped(steps);
  name_ = header.name;
  announced_ = header.length;
  got_ = 0;
  crc_ = 0;
  if (is_query_) {
    query_ = head_;
  } else {
    Step step;
    step.kind = Step::Kind::kWrite;
    step.name = name_;
    step.bytes = head_;
    step.last = announced_ == 0;
    steps->push_back(std::move(step));
  }
  head_.clear();
  in_payload_ = announced_ > 0;
  if (!in_payload_) Complete(steps);
}

void CommandReader::Complete(std::vector<Step>* steps) {
  in_payload_ = false;
  if (!is_query_) {
    // The last write step, the head or the payload's last piece, carries the whole.
    steps->back().length = announced_;
    steps->back().crc = crc_;
    return;
  }
  Step step;
  step.kind = Step::Kind::kQuery;
  step.name = name_;
  step.bytes = std::move(query_);
  step.length = announced_;
  step.crc = crc_;
  steps->push_back(std::move(step));
  query_.clear();
}

std::vector<Step> CommandReader::Feed(const char* bytes, std::size_t size) {
  std::vector<Step> steps;
  std::size_t at = 0;
  while (at < size) {
    if (in_payload_) {
      std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(announced_ - got_, size - at));
      if (!is_query_) take = std::min(take, kWritePiece);
      crc_ = wire::Crc32(crc_, bytes + at, take);
      got_ += take;
      if (is_query_) {
        query_.append(bytes + at, take);
      } else {
        Step step;
        step.kind = Step::Kind::kWrite;
        step.name = name_;
        step.bytes.assign(bytes + at, take);
        step.last = got_ == announced_;
        steps.push_back(std::move(step));
      }
      at += take;
      if (got_ == announced_) Complete(&steps);
      continue;
    }
    const char byte = bytes[at];
    if (head_.empty()) {
      ++at;
      if (byte == wire::kEsc) head_ = byte;
      else ++skipped_;
      continue;
    }
    if (byte == wire::kEsc) {
      // No ESC belongs inside a head: the host began a new command.
      FlushSkipped(&steps);
      Drop(DropReason::kNewHead, &steps);
      continue;  // the ESC is read again as the new head's first byte
    }
    head_ += byte;
    ++at;
    if (head_.size() == wire::kHeaderSize) StartCommand(&steps);
  }
  return steps;
}

std::vector<Step> CommandReader::End() {
  std::vector<Step> steps;
  FlushSkipped(&steps);
  if (InCommand()) Drop(DropReason::kConnectionEnded, &steps);
  return steps;
}

}  // namespace zirori::printer
