/*
 * Runs single library operations under a fuzzer and aborts as soon as one deviates from a model of
 * what it should do. A runner first makes the library call, then works out the expected result
 * from the recorded transport calls, the shared RawReply buffer and the registry of port names.
 * The record must therefore cover this one operation only, so it has to be cleared before a runner
 * starts. Families of similar operations share a runner and differ in a table row, and the
 * catalogue joins runner and row so that an input byte can pick an entry.
 */
#include "operations.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "core/library_state.h"
#include "fuzz_transport.h"
#include "reference.h"

namespace zirori::fuzz {
namespace {

// Aborting turns a failed check into a crash that the fuzzer records. Because this never returns,
// checks can guard the code after them, and IndexOf can end with it instead of a return value.
[[noreturn]] void Fail(const char* operation, const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s: %s\n", operation, what.c_str());
  std::abort();
}

void Expect(bool holds, const char* operation, const char* what) {
  if (!holds) Fail(operation, what);
}

// The 64-bit parameters let int32_t results, uint32_t counts and iterator differences be compared
// without narrowing.
void ExpectResult(int64_t result, int64_t expected, const char* operation) {
  if (result != expected) {
    Fail(operation, "result " + std::to_string(result) + ", expected " + std::to_string(expected));
  }
}

// Takes 64 bits because a rounded upload size can exceed int32_t: 2147483647 rounded up to a
// multiple of 16 is 2147483648.
bool FitsDecimalField(int64_t value) { return value >= 0 && value <= kMaxDecimalField; }

// One step as the checks see it: the operation, and the handle it was given.
struct Step {
  const char* operation;
  PortHandle handle;
  const Registry& registry;

  // Handles count from 1: with two names registered, 1 and 2 pass while -1, 0 and 3 do not. The
  // lower bound is tested first, so the cast never sees a negative handle.
  bool Registered() const { return handle >= 1 && static_cast<std::size_t>(handle) <= registry.size(); }
  // Valid only after Registered() has held, since the index is not checked here.
  const std::u16string& Port() const { return registry[handle - 1]; }
  // The fuzz:: qualifier is needed: the member's name hides the free function of the same name.
  void Expect(bool holds, const char* what) const { fuzz::Expect(holds, operation, what); }
  void ExpectResult(int64_t result, int64_t expected) const { fuzz::ExpectResult(result, expected, operation); }
};

// The marker is not zero, so a stray terminator shows up as a change. A stray write of this same
// byte value would go unnoticed.
constexpr unsigned char kUntouched = 0xA5;

// The length fields of blocks without a payload, and of blocks with one DecimalField.
constexpr char kNoLength[] = "        ";
// Eight zeros and eight spaces are different bytes in a block, and blocks are compared byte by
// byte, so a table row must name the form its operation really sends.
constexpr char kZeroLength[] = "00000000";
constexpr char kLength8[] = "00000008";

// A caller's buffer of exactly `size` bytes on the heap, so that the
// sanitizers catch any access beyond it; filled with a marker byte.
class Buffer {
 public:
  // A size of 0 is allowed: the array then has no bytes, and any access to it is out of bounds.
  explicit Buffer(std::size_t size) : size_(size), bytes_(new unsigned char[size]) {
    std::memset(bytes_.get(), kUntouched, size);
  }
  explicit Buffer(const std::string& content) : Buffer(content.size()) {
    std::memcpy(bytes_.get(), content.data(), content.size());
  }
  // Hands out a writable pointer even from a const Buffer, because the constness of the unique_ptr
  // does not extend to its bytes. The runners rely on this to pass const buffers to the library as
  // output.
  unsigned char* data() const { return bytes_.get(); }
  uint32_t size() const { return static_cast<uint32_t>(size_); }
  // Whether the buffer begins with `prefix` and keeps the marker behind it.
  bool Holds(const std::string& prefix) const {
    // The size test comes first so that memcmp never reads past the buffer. An empty prefix passes
    // here, which makes Holds("") the check that nothing at all was written.
    if (prefix.size() > size_ || std::memcmp(bytes_.get(), prefix.data(), prefix.size()) != 0) return false;
    // Built once and reused as a block of marker bytes, so the rest of a buffer is compared in
    // large pieces instead of byte by byte.
    static const std::string marker(kReplyCapacity, static_cast<char>(kUntouched));
    for (std::size_t at = prefix.size(); at < size_; at += marker.size()) {
      // The last piece may be shorter than the marker string. With a 4096-byte marker, a buffer of
      // 8193 bytes and a prefix of 1 is compared in two pieces, at offsets 1 and 4097.
      if (std::memcmp(bytes_.get() + at, marker.data(), std::min(marker.size(), size_ - at)) != 0) return false;
    }
    return true;
  }

 private:
  std::size_t size_;
  std::unique_ptr<unsigned char[]> bytes_;
};

// Checks the one transport call of a framed query (and where given, its
// block) and gives the payload the library must accept from it, or nothing when the exchange fails or the
// frame must be refused (a length that is negative, beyond 4088, beyond the
// bytes that arrived or beyond `capacity`).
std::optional<std::string> ExpectFramedQuery(const Step& step, const void* command, uint32_t capacity,
                                             const std::string* block = nullptr) {
  const std::vector<TransportCall>& calls = TransportCalls();
  if (!step.Registered()) {
    step.Expect(calls.empty(), "an unregistered handle reached the transport");
    return std::nullopt;
  }
  // A failed check aborts, so calls[0] below exists.
  step.Expect(calls.size() == 1, "a framed query is one transport call");
  const TransportCall& call = calls[0];
  step.Expect(call.code == ZIRORI_QUERY_CONTROL_CODE, "a query goes out with the query control code");
  step.Expect(call.port == step.Port(), "the transport gets the handle's port name");
  // Compares addresses, not contents: the library must hand over the command where it stands and
  // not a copy. The contents are compared only when a block is given.
  step.Expect(call.in == command, "the command goes out from where it stands");
  step.Expect(block == nullptr || (call.in_length == block->size() && call.in_head == *block),
              "the block holds the query's name, its filling, its length field and any number");
  step.Expect(call.out == RawReply && call.capacity == kReplyCapacity, "the reply goes to RawReply, 4096 bytes");
  step.Expect(call.count_given && call.count_at_call == 0, "the count is cleared before the call");
  // The transport may report more bytes than the capacity. A report of 5000 counts as 4096, so the
  // terminator is then expected at RawReply[4096], one byte behind the reply area.
  const uint32_t received = std::min(call.reported, kReplyCapacity);
  // Stands before the test of the call's result, so the terminator is required after a failed
  // exchange too.
  step.Expect(RawReply[received] == 0, "the terminator stands behind the bytes received, within the capacity");
  if (call.result == 0) return std::nullopt;
  const long length = ReadLengthField(RawReply);
  // A length of zero is accepted before the arrived bytes are considered. The empty string means
  // an accepted reply without payload, which callers must keep apart from nullopt, a refused one.
  if (length == 0) return std::string();
  // Both operands are unsigned, so without this test a reply shorter than the length field would
  // wrap to a huge count and let any length pass.
  const long arrived = received > kLengthField ? static_cast<long>(received - kLengthField) : 0;
  // If 12 bytes arrived behind the length field, a length of 12 is accepted and 13 is refused,
  // even when the capacity would hold more.
  if (length < 0 || length > static_cast<long>(kMaxPayload) || length > arrived ||
      length > static_cast<long>(capacity)) {
    return std::nullopt;
  }
  // The explicit length keeps NUL bytes inside the payload, where a plain C string conversion
  // would stop at the first one.
  return std::string(reinterpret_cast<const char*>(RawReply) + kLengthField, static_cast<std::size_t>(length));
}

// One piece of a write: its length, and where given, its exact bytes (at
// most kRecordedHead) or the address it must be sent from.
struct Piece {
  uint32_t length;
  std::string content;
  const void* at = nullptr;
};

// Checks the write exchanges of one operation: the pieces go out in order,
// each only after the one before succeeded. A failed piece before
// `returns_from` makes the result `failure`; from there on a failed piece
// gives its own flag, and the last piece's flag is the result.
void ExpectWrites(const Step& step, const std::vector<Piece>& pieces, std::size_t returns_from, int32_t failure,
                  int32_t result) {
  const std::vector<TransportCall>& calls = TransportCalls();
  if (!step.Registered()) {
    step.Expect(calls.empty(), "an unregistered handle reached the transport");
    // No piece was sent, so the outcome is that of a first piece that failed: its flag, 0, when
    // results come from the first piece on, otherwise `failure`.
    return step.ExpectResult(result, returns_from == 0 ? 0 : failure);
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Reaching index i means that the pieces before it succeeded, because a failed one returns
    // from the loop. The abort also keeps calls[i] in range.
    step.Expect(i < calls.size(), "a piece is missing after its predecessor succeeded");
    const TransportCall& call = calls[i];
    step.Expect(call.code == ZIRORI_WRITE_CONTROL_CODE && call.out == nullptr && call.capacity == 0,
                "a piece goes out as a write exchange");
    step.Expect(call.port == step.Port(), "the transport gets the handle's port name");
    step.Expect(call.count_given && call.count_at_call == call.in_length, "the scratch count holds the byte count");
    step.Expect(call.in_length == pieces[i].length, "a piece has its length");
    // Empty content means that the bytes are not compared. Pieces of arbitrary size use this and
    // are checked by address instead.
    step.Expect(pieces[i].content.empty() || call.in_head == pieces[i].content, "a piece has its bytes");
    step.Expect(pieces[i].at == nullptr || call.in == pieces[i].at, "the caller's bytes go out from where they stand");
    if (call.result == 0) {
      step.Expect(calls.size() == i + 1, "nothing goes out after a failed piece");
      // For an upload of head, size field and data, `returns_from` is 2: a failed head or size
      // field gives -1, while failed data gives 0.
      return step.ExpectResult(result, i < returns_from ? failure : 0);
    }
  }
  step.Expect(calls.size() == pieces.size(), "no piece beyond the operation's own");
  // The last flag is nonzero here, as a zero would have returned above. The operation must pass on
  // that very value, not just some success code.
  step.ExpectResult(result, calls.back().result);
}

// --- Registration

void RunRegistration(const Operation& op, PortHandle, const Arguments& arguments, Registry& registry) {
  // Allocated to the exact length plus terminator, so that the sanitizers catch a read behind the
  // terminator.
  std::unique_ptr<ZiRoriPortChar[]> name(new ZiRoriPortChar[arguments.name.size() + 1]);
  std::copy(arguments.name.begin(), arguments.name.end(), name.get());
  name[arguments.name.size()] = 0;
  const int32_t result = PortInitialize(arguments.null_name ? nullptr : name.get());
  Expect(TransportCalls().empty(), op.name, "registration reaches no transport");
  if (arguments.null_name) return ExpectResult(result, -1, op.name);
  const std::u16string registered(name.get());  // up to the first NUL code unit
  // The longest accepted name has 19 code units. This test comes before the search and the limit
  // on entries, so a long name gives -1 whatever is registered.
  if (registered.size() >= 20) return ExpectResult(result, -1, op.name);
  const auto slot = std::find(registry.begin(), registry.end(), registered);
  // A name already present gives its existing handle: the third name registered again gives 3.
  // This stands before the test for a full registry, so known names still succeed when 10 are
  // registered.
  if (slot != registry.end()) return ExpectResult(result, slot - registry.begin() + 1, op.name);
  if (registry.size() == 10) return ExpectResult(result, -1, op.name);
  // The model grows only for a new, accepted name. Later steps derive valid handles and expected
  // port names from it, so it must stay in step with the library's own table.
  registry.push_back(registered);
  ExpectResult(result, static_cast<int64_t>(registry.size()), op.name);
}

// --- Status and numeric queries

void RunStatus(const Operation& op, PortHandle handle, const Arguments&, Registry& registry) {
  const int32_t result = GetStatus(handle);
  const Step step{op.name, handle, registry};
  const std::string block = CommandHead("PSTATUS", kNoLength);
  const std::optional<std::string> payload = ExpectFramedQuery(step, CommandBuffer, kReplyCapacity, &block);
  if (!payload) return step.ExpectResult(result, StatusInvalid);
  const std::string area = ReplyAreaText(*payload);
  // The first test guards the second: on an empty text area[0] is the terminator, and area[1] is
  // not read.
  const bool fu_form = area[0] == 'F' && area[1] == 'U';
  const std::optional<int32_t> number = ReadTaggedNumber(area, fu_form ? "FU" : "");
  // An accepted reply without a readable number gives the same StatusInvalid as a failed or
  // refused exchange.
  step.ExpectResult(result, number ? StatusCode(*number, fu_form) : StatusInvalid);
}

// The result after an accepted reply, from the number read behind the tag, if any.
using NumberResult = int32_t (*)(std::optional<int32_t> number);
// A missing number in an accepted reply gives 0 here, whereas RunNumeric expects -1 for a refused
// reply, so callers can tell the two apart.
constexpr NumberResult kNumberOrZero = [](std::optional<int32_t> number) { return number.value_or(0); };
// A number of 180 gives 130, 51 gives 1, and 50 or less gives 0, so the result is never negative.
constexpr NumberResult kAboveFiftyOrZero = [](std::optional<int32_t> number) {
  return number && *number > 50 ? *number - 50 : 0;
};
// Here a missing number and a refused reply both give -1.
constexpr NumberResult kNumberOrMinusOne = [](std::optional<int32_t> number) { return number.value_or(-1); };

struct NumericQuery {
  const char* name;
  int32_t (*call)(PortHandle);
  const char* tag;
  NumberResult result;
  const char* command;  // the name in its block
  const char* length_field = kNoLength;
};

// GetMediaCounter and GetMediaCounter_R send the same command and read the same tag; only the
// result rule differs. Spaces inside the names, such as the two after PINFO, are part of the
// compared block.
constexpr NumericQuery kNumericQueries[] = {
    {"GetPQTY", GetPQTY, "PQTY", kNumberOrZero, "PINFO  PQTY"},
    {"GetCounterL", GetCounterL, "CL", kNumberOrZero, "PMNT_RDCOUNTER_LIFE"},
    {"GetCounterA", GetCounterA, "CA", kNumberOrZero, "PMNT_RDCOUNTER_A"},
    {"GetCounterB", GetCounterB, "CB", kNumberOrZero, "PMNT_RDCOUNTER_B"},
    {"GetCounterMatte", GetCounterMatte, "CMAT", kNumberOrZero, "PMNT_RDCOUNTER_MATTE"},
    {"GetCounterM", GetCounterM, "CM", kNumberOrZero, "PMNT_RDCOUNTER_M"},
    {"GetCounterP", GetCounterP, "CP", kNumberOrZero, "PMNT_RDCOUNTER_P"},
    {"GetResolutionH", GetResolutionH, "RH", kNumberOrZero, "PINFO  RESOLUTION_H"},
    {"GetResolutionV", GetResolutionV, "RV", kNumberOrZero, "PINFO  RESOLUTION_V"},
    {"GetFreeBuffer", GetFreeBuffer, "FPB", kNumberOrZero, "PINFO  FREE_PBUFFER"},
    {"GetMediaCounter", GetMediaCounter, "MQTY", kNumberOrZero, "PINFO  MQTY"},
    {"GetMediaCounter_R", GetMediaCounter_R, "MQTY", kAboveFiftyOrZero, "PINFO  MQTY"},
    {"GetMediaIdSetInfo", GetMediaIdSetInfo, "MDID", kNumberOrMinusOne, "PMNT_RDMEDIA_ID_SET", kZeroLength},
    {"GetInitialMediaCount", GetInitialMediaCount, "MDEF", kNumberOrMinusOne, "PINFO  MQTY_DEFAULT"},
};

void RunNumeric(const Operation& op, PortHandle handle, const Arguments&, Registry& registry) {
  const NumericQuery& query = kNumericQueries[op.row];
  const int32_t result = query.call(handle);
  const Step step{op.name, handle, registry};
  const std::string block = CommandHead(query.command, query.length_field);
  const std::optional<std::string> payload = ExpectFramedQuery(step, CommandBuffer, kReplyCapacity, &block);
  // Three outcomes are possible: a refused exchange gives -1, and an accepted reply goes through
  // the row's rule either with its number or with none.
  step.ExpectResult(result, payload ? query.result(ReadTaggedNumber(ReplyAreaText(*payload), query.tag)) : -1);
}

// Has its own runner because its result comes from ColorOffset applied to the whole reply text,
// not from a tagged number.
void RunColorOffset(const Operation& op, PortHandle handle, const Arguments&, Registry& registry) {
  const int32_t result = GetMediaColorOffset(handle);
  const Step step{op.name, handle, registry};
  const std::string block = CommandHead("PINFO  MCOLOR", kNoLength);
  const std::optional<std::string> payload = ExpectFramedQuery(step, CommandBuffer, kReplyCapacity, &block);
  step.ExpectResult(result, payload ? ColorOffset(ReplyAreaText(*payload)) : -1);
}

// --- Text queries

enum class TextArgument { None, Selector, DecimalField };

// The result after an accepted reply, from L, the length of the reply text.
using TextResult = int32_t (*)(int32_t length);
// An empty text gives -1, which is also the result of a failed exchange. A text of 5 characters
// gives 4.
constexpr TextResult kLengthLessOne = [](int32_t length) { return length - 1; };
constexpr TextResult kLength = [](int32_t length) { return length; };
// The result is 20 for any accepted reply, however long the text is.
constexpr TextResult kTwenty = [](int32_t) { return 20; };
// Differs from kLengthLessOne only for an empty text, where it gives 0 instead of -1.
constexpr TextResult kLengthLessOneOrZero = [](int32_t length) { return length > 0 ? length - 1 : 0; };

// Which of two tables a selector picks.
using Selects = bool (*)(int32_t selector);
// The two rules differ for selectors other than 0 and 1: with 2, this one keeps the row's first
// command, while kAnyButZero switches to the other.
constexpr Selects kOnlyOne = [](int32_t selector) { return selector == 1; };
constexpr Selects kAnyButZero = [](int32_t selector) { return selector != 0; };

// The int32_t passed to `call` is a selector or a number to send, as `argument` says; with None it
// has no effect.
struct TextQuery {
  const char* name;
  int32_t (*call)(PortHandle, char*, int32_t);
  std::size_t copy_from;  // where the copied text starts in the reply area
  TextResult result;
  TextArgument argument;
  const char* command;  // the name in its block
  const char* length_field;
  const char* selected = nullptr;  // the name in the block when `selects` picks the other table
  Selects selects = nullptr;
};

// Gives queries without a third parameter the signature the table needs. The query is a template
// argument, so each one becomes a plain function pointer of its own.
template <int32_t (*Query)(PortHandle, char*)>
int32_t IgnoringArgument(PortHandle port, char* buffer, int32_t) {
  return Query(port, buffer);
}

// GetMedia is the row whose copy skips two characters, but its result still counts them: for a
// reply text "ABxy" the buffer gets "xy" and the result is 3.
constexpr TextQuery kTextQueries[] = {
    {"GetFirmwVersion", IgnoringArgument<GetFirmwVersion>, 0, kLengthLessOne, TextArgument::None, "PINFO  FVER",
     kNoLength},
    {"GetSensorInfo", IgnoringArgument<GetSensorInfo>, 0, kLengthLessOne, TextArgument::None, "PINFO  SENSOR",
     kNoLength},
    {"GetMedia", IgnoringArgument<GetMedia>, 2, kLengthLessOne, TextArgument::None, "PINFO  MEDIA", kNoLength},
    {"GetMediaLotNo", IgnoringArgument<GetMediaLotNo>, 0, kTwenty, TextArgument::None, "PINFO  MLOT", kNoLength},
    {"GetSerialNo", IgnoringArgument<GetSerialNo>, 0, kLengthLessOne, TextArgument::None, "PINFO  SERIAL_NUMBER",
     kNoLength},
    {"GetColorDataVersion", IgnoringArgument<GetColorDataVersion>, 0, kLength, TextArgument::None, "PTBL_RDVersion",
     kZeroLength},
    {"GetColorDataChecksum", IgnoringArgument<GetColorDataChecksum>, 0, kLengthLessOne, TextArgument::None,
     "PMNT_RDCTRLD_CHKSUM", kZeroLength},
    {"GetColorDataVersionRes", GetColorDataVersionRes, 0, kLength, TextArgument::Selector, "PTBL_RDQND300_Version",
     kZeroLength, "PTBL_RDQND600_Version", kOnlyOne},
    {"GetColorDataChecksumRes", GetColorDataChecksumRes, 0, kLengthLessOne, TextArgument::Selector,
     "PTBL_RDQND300_Checksum", kZeroLength, "PTBL_RDQND600_Checksum", kAnyButZero},
    {"GetRfidMediaClass", IgnoringArgument<GetRfidMediaClass>, 0, kLengthLessOneOrZero, TextArgument::None,
     "PINFO  MEDIA_CLASS_RFID", kNoLength},
    {"GetRfidReserveData", GetRfidReserveData, 0, kLengthLessOneOrZero, TextArgument::DecimalField,
     "PINFO  RFID_RESV_DATA", kLength8},
};

void RunText(const Operation& op, PortHandle handle, const Arguments& arguments, Registry& registry) {
  const TextQuery& query = kTextQueries[op.row];
  const Buffer buffer(kReplyCapacity);  // the size that always suffices
  const int32_t result = query.call(handle, reinterpret_cast<char*>(buffer.data()), arguments.value);
  const Step step{op.name, handle, registry};
  const bool sends_field = query.argument == TextArgument::DecimalField;
  // Tested before the handle is looked at, so a number that does not fit gives -1 without a
  // transport call for registered and unregistered handles alike.
  if (sends_field && !FitsDecimalField(arguments.value)) {
    step.Expect(TransportCalls().empty(), "a number without an 8-digit field is not sent");
    step.Expect(buffer.Holds(""), "the caller's buffer stays untouched");
    return step.ExpectResult(result, -1);
  }
  // Rows without a second table leave `selects` null, so it must be tested before the call.
  const bool selected = query.selects != nullptr && query.selects(arguments.value);
  std::string block = CommandHead(selected ? query.selected : query.command, query.length_field);
  if (sends_field) block += DecimalField(arguments.value);  // the number's 8 digits follow the head
  const std::optional<std::string> payload = ExpectFramedQuery(step, CommandBuffer, kReplyCapacity, &block);
  if (!payload) {
    step.Expect(buffer.Holds(""), "a failed exchange leaves the caller's buffer untouched");
    return step.ExpectResult(result, -1);
  }
  const std::string area = ReplyAreaText(*payload);
  // Copies up to the first NUL in the reply area, starting at the row's offset.
  const std::string copied(area.c_str() + query.copy_from);
  // The appended NUL makes the terminator part of the prefix. For a text of 4 characters, byte 4
  // must be NUL and bytes from 5 on must still hold the marker.
  step.Expect(buffer.Holds(copied + '\0'), "the buffer holds the copied text and its terminator, nothing more");
  // Measures the whole reply text and not `copied`, so characters skipped by `copy_from` count in
  // the result.
  step.ExpectResult(result, query.result(static_cast<int32_t>(std::strlen(area.c_str()))));
}

// --- Maintenance and mode writes

struct WriteCommand {
  const char* name;
  int32_t (*call)(PortHandle, int32_t);
  const char* command;  // the name in its block
  const char* length_field;
  const char* counter;  // a counter clear's tag, sent with CR and NUL in the block
  bool sends_value;     // the value's 8 digits follow as a second piece
  int32_t failure;      // the result when the block fails or the value has no 8 digits
};

template <int32_t (*Write)(PortHandle)>
int32_t WithoutValue(PortHandle port, int32_t) {
  return Write(port);
}

// The counter clears announce 4 bytes: two for the tag, then CR and NUL. If a tag of another
// length is added, its length field must change with it.
constexpr WriteCommand kWriteCommands[] = {
    {"SetClearCounterA", WithoutValue<SetClearCounterA>, "PMNT_WTCOUNTER_CLEAR", "00000004", "CA", false, 0},
    {"SetClearCounterB", WithoutValue<SetClearCounterB>, "PMNT_WTCOUNTER_CLEAR", "00000004", "CB", false, 0},
    {"SetClearCounterM", WithoutValue<SetClearCounterM>, "PMNT_WTCOUNTER_CLEAR", "00000004", "CM", false, 0},
    {"SetFirmwUpdateMode", WithoutValue<SetFirmwUpdateMode>, "PFW_UPDFLASH_REWRITE", kNoLength, nullptr, false, 0},
    {"SetColorDataClear", WithoutValue<SetColorDataClear>, "PTBL_CL", kZeroLength, nullptr, false, 0},
    {"SetCounterP", SetCounterP, "PMNT_WTCOUNTERP_SET", kLength8, nullptr, true, 0},
    {"SetCutterMode", SetCutterMode, "PCNTRL CUTTER", kLength8, nullptr, true, -1},
    {"SetRetentionMode", SetRetentionMode, "PCNTRL RETENTION", kLength8, nullptr, true, -1},
};

void RunWrite(const Operation& op, PortHandle handle, const Arguments& arguments, Registry& registry) {
  const WriteCommand& command = kWriteCommands[op.row];
  const int32_t result = command.call(handle, arguments.value);
  const Step step{op.name, handle, registry};
  // The result for an unsendable value depends on the row: SetCounterP gives 0, SetCutterMode and
  // SetRetentionMode give -1.
  if (command.sends_value && !FitsDecimalField(arguments.value)) {
    step.Expect(TransportCalls().empty(), "a value without an 8-digit field is not sent");
    return step.ExpectResult(result, command.failure);
  }
  std::string block = CommandHead(command.command, command.length_field);
  // The explicit length of 2 keeps the NUL, which would otherwise end the literal after the CR.
  if (command.counter != nullptr) block += std::string(command.counter) + std::string("\r\0", 2);
  std::vector<Piece> pieces{{static_cast<uint32_t>(block.size()), block}};
  if (command.sends_value) pieces.push_back({8, DecimalField(arguments.value)});
  // With a value, a failed block gives the row's `failure` and a failed value piece gives 0.
  // Without one, the block is the last piece, so its own flag is the result and `failure` plays no
  // part.
  ExpectWrites(step, pieces, command.sends_value ? 1 : 0, command.failure, result);
}

// --- Uploads

struct Upload {
  const char* name;
  int32_t (*call)(PortHandle, const void*, int32_t);
  const char* head;
  const char* fixed_piece;  // sent after the head, when not null
  uint32_t granule;         // the announced size is rounded up to a multiple of it
};

// A granule of 1 leaves sizes as they are. The heads carry no length field, because it goes out as
// a separate piece behind the head and any fixed piece.
constexpr Upload kUploads[] = {
    {"SetFirmwDataWrite", SetFirmwDataWrite, "\x1bPFW_UPDFLASH_PROGRAM   ", nullptr, 1},
    {"SetColorDataWrite", SetColorDataWrite, "\x1bPTBL_WTCTRLD_UPDATE_QN ", nullptr, 1},
    {"SetColorDataVersion", SetColorDataVersion, "\x1bPTBL_WT", "Version         ", 16},
};

// Sizes that can be sent are cut to this, to keep the memory of one input small.
constexpr int32_t kLargestUpload = 65536;

void RunUpload(const Operation& op, PortHandle handle, const Arguments& arguments, Registry& registry) {
  const Upload& upload = kUploads[op.row];
  // With a granule of 16, 0 stays 0, 16 stays 16 and 17 becomes 32. The 64-bit parameter keeps the
  // addition from overflowing near the int32_t maximum.
  const auto rounded = [&](int64_t size) { return (size + upload.granule - 1) / upload.granule * upload.granule; };
  // The sign must be tested before rounding: -5 with a granule of 16 would round to 0 and seem to
  // fit.
  const bool sendable = arguments.value >= 0 && FitsDecimalField(rounded(arguments.value));
  // The modulus leaves sizes from 0 to 65536. A size that cannot be sent goes to the library
  // unchanged, so that its refusal is tested.
  const int32_t size = sendable ? arguments.value % (kLargestUpload + 1) : arguments.value;
  // For a size that must be refused the buffer is empty, so the sanitizers catch any attempt to
  // read the data.
  const Buffer data(sendable ? static_cast<std::size_t>(size) : 0);
  const int32_t result = upload.call(handle, data.data(), size);
  const Step step{op.name, handle, registry};
  if (!sendable) {
    step.Expect(TransportCalls().empty(), "a size without an 8-digit field is not sent");
    return step.ExpectResult(result, -1);
  }
  const auto announced = static_cast<int32_t>(rounded(size));
  std::vector<Piece> pieces{{static_cast<uint32_t>(std::strlen(upload.head)), upload.head}};
  if (upload.fixed_piece != nullptr) {
    pieces.push_back({static_cast<uint32_t>(std::strlen(upload.fixed_piece)), upload.fixed_piece});
  }
  pieces.push_back({8, DecimalField(announced)});
  // Taken before the data is added, so it is the index of the data piece: 2 without a fixed piece,
  // 3 with one. From there on a failure gives 0 instead of -1.
  const std::size_t data_piece = pieces.size();
  // Checked by address and length, without contents. The piece is expected even when the size is
  // 0.
  pieces.push_back({static_cast<uint32_t>(size), "", data.data()});
  if (announced > size) {
    const auto padding = static_cast<uint32_t>(announced - size);
    // A size of 17 announced as 32 needs 15 zero bytes, sent as a last piece whose flag is then
    // the result.
    pieces.push_back({padding, std::string(padding, '\0')});
  }
  ExpectWrites(step, pieces, data_piece, -1, result);
}

// --- Raw exchanges

constexpr uint32_t kLargestCapacity = 2 * kReplyCapacity;

void RunSetCommand(const Operation& op, PortHandle handle, const Arguments& arguments, Registry& registry) {
  const Buffer bytes(arguments.bytes);
  const int32_t result = SetCommand(handle, bytes.data(), bytes.size());
  // With a single piece and results returned from index 0, the transport's flag is the result, and
  // an unregistered handle gives 0.
  ExpectWrites(Step{op.name, handle, registry}, {{bytes.size(), "", bytes.data()}}, 0, 0, result);
}

void RunKtGetCommand(const Operation& op, PortHandle handle, const Arguments& arguments, Registry& registry) {
  const Buffer command(arguments.bytes);
  // Allows capacities from 0 to twice that of RawReply, so both smaller and larger buffers occur.
  const uint32_t capacity = arguments.capacity % (kLargestCapacity + 1);
  const Buffer reply(capacity + 1);  // the terminator may take the byte behind the capacity
  // Starts out nonzero, so a count that the library fails to set is noticed, also for an
  // unregistered handle, where 0 is required.
  uint32_t count = 0xA5A5A5A5u;
  const int32_t result = KtGetCommand(handle, command.data(), command.size(), reply.data(), capacity, &count);
  const Step step{op.name, handle, registry};
  const std::vector<TransportCall>& calls = TransportCalls();
  if (!step.Registered()) {
    step.Expect(calls.empty(), "an unregistered handle reached the transport");
    step.ExpectResult(count, 0);
    step.Expect(reply.Holds(std::string(1, '\0')), "the terminator stands at offset 0");
    return step.ExpectResult(result, 0);
  }
  step.Expect(calls.size() == 1, "a raw query is one transport call");
  const TransportCall& call = calls[0];
  step.Expect(call.code == ZIRORI_QUERY_CONTROL_CODE, "a query goes out with the query control code");
  step.Expect(call.port == step.Port(), "the transport gets the handle's port name");
  step.Expect(call.in == command.data() && call.in_length == command.size(), "the command goes out as given");
  step.Expect(call.out == reply.data() && call.capacity == capacity, "the caller's buffer and capacity go on");
  step.Expect(call.count_given && call.count_at_call == 0, "the count is cleared before the call");
  // Nothing returns early on a failed call: the count, the reply bytes and the terminator are
  // checked below whatever the flag was.
  step.ExpectResult(result, call.result);
  const uint32_t expected_count = std::min(call.reported, capacity);
  step.ExpectResult(count, expected_count);
  std::string expected = call.reply;
  if (expected_count < expected.size()) {
    // Fewer bytes were reported than written, so the terminator replaces a written byte and those
    // behind it remain: "ABCDE" with a count of 3 becomes "ABC", NUL, "E".
    expected[expected_count] = '\0';
  } else {
    // More bytes were reported than written, so the gap must still hold the marker: "AB" with a
    // count of 4 is followed by two marker bytes and then the terminator.
    expected += std::string(expected_count - expected.size(), static_cast<char>(kUntouched)) + '\0';
  }
  step.Expect(reply.Holds(expected), "the reply bytes and a terminator behind the count, nothing more");
}

void RunGetCommandEX(const Operation& op, PortHandle handle, const Arguments& arguments, Registry& registry) {
  const Buffer command(arguments.bytes);
  const uint32_t capacity = arguments.capacity % (kLargestCapacity + 1);
  // Has no spare byte for a terminator, unlike the reply buffer of RunKtGetCommand, so writing one
  // behind a full payload is caught.
  const Buffer payload(capacity);
  const int32_t result = GetCommandEX(handle, command.data(), command.size(), payload.data(), capacity);
  const Step step{op.name, handle, registry};
  // The caller's capacity is a further limit on the length: a payload of 10 bytes for a capacity
  // of 9 is refused whole, not cut short.
  const std::optional<std::string> expected = ExpectFramedQuery(step, command.data(), capacity);
  if (!expected) {
    step.Expect(payload.Holds(""), "a refused reply copies nothing");
    return step.ExpectResult(result, -1);
  }
  step.Expect(payload.Holds(*expected), "the payload alone is copied, without a terminator");
  // An accepted empty payload gives 0, which differs from the -1 of a refused reply.
  step.ExpectResult(result, static_cast<int64_t>(expected->size()));
}

std::vector<Operation> BuildCatalogue() {
  // An input byte selects an entry by its position, modulo the size. Adding, removing or
  // reordering entries here or in the tables changes which operations existing inputs run.
  std::vector<Operation> catalogue{
      {"PortInitialize", ArgumentKind::Name, RunRegistration, 0},
      {"GetStatus", ArgumentKind::None, RunStatus, 0},
      {"GetMediaColorOffset", ArgumentKind::None, RunColorOffset, 0},
      {"SetCommand", ArgumentKind::Bytes, RunSetCommand, 0},
      {"KtGetCommand", ArgumentKind::Bytes, RunKtGetCommand, 0},
      {"GetCommandEX", ArgumentKind::Bytes, RunGetCommandEX, 0},
  };
  // The loop index is stored as the entry's row, which ties it to the table its runner reads. An
  // entry paired with another family's runner would index the wrong table.
  for (std::size_t i = 0; i < std::size(kNumericQueries); ++i) {
    catalogue.push_back({kNumericQueries[i].name, ArgumentKind::None, RunNumeric, i});
  }
  for (std::size_t i = 0; i < std::size(kTextQueries); ++i) {
    // Decides whether ReadArguments takes a value from the input. Without one, the value stays 0.
    const bool takes_value = kTextQueries[i].argument != TextArgument::None;
    catalogue.push_back({kTextQueries[i].name, takes_value ? ArgumentKind::Value : ArgumentKind::None, RunText, i});
  }
  for (std::size_t i = 0; i < std::size(kWriteCommands); ++i) {
    const bool takes_value = kWriteCommands[i].sends_value;
    catalogue.push_back({kWriteCommands[i].name, takes_value ? ArgumentKind::Value : ArgumentKind::None, RunWrite, i});
  }
  for (std::size_t i = 0; i < std::size(kUploads); ++i) {
    catalogue.push_back({kUploads[i].name, ArgumentKind::Value, RunUpload, i});
  }
  return catalogue;
}

}  // namespace

// Takes from the input only what the kind needs, so the order and width of these reads are part of
// the input layout; changing them shifts the meaning of the bytes that follow.
Arguments ReadArguments(ArgumentKind kind, Input& input) {
  Arguments arguments;
  switch (kind) {
    case ArgumentKind::None:
      break;
    case ArgumentKind::Value:
      arguments.value = input.I32();
      break;
    case ArgumentKind::Name: {
      const uint8_t length = input.Byte();
      // One value of the length byte is reserved to mean a null pointer. No code units are read
      // then, and the name stays empty.
      arguments.null_name = length == kNullName;
      for (uint8_t i = 0; !arguments.null_name && i < length; ++i) arguments.name += static_cast<char16_t>(input.U16());
      break;
    }
    case ArgumentKind::Bytes:
      arguments.bytes = input.Bytes(input.U16());
      // Read for each operation of this kind, also for SetCommand, which does not use it.
      arguments.capacity = input.U32();
      break;
  }
  return arguments;
}

const std::vector<Operation>& Catalogue() {
  // Built on the first call and kept for the life of the program, so references to its entries
  // stay valid.
  static const std::vector<Operation> catalogue = BuildCatalogue();
  return catalogue;
}

uint8_t IndexOf(const char* name) {
  const std::vector<Operation>& catalogue = Catalogue();
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    // The index must fit in a uint8_t, so the catalogue can hold at most 256 entries.
    if (std::strcmp(catalogue[i].name, name) == 0) return static_cast<uint8_t>(i);
  }
  Fail(name, "not in the catalogue");
}

}  // namespace zirori::fuzz
