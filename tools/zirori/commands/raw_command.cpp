// raw: a command block of one's own, sent as a query or a write.
#include "commands.h"
#include "hex.h"
#include "wire.h"

namespace zirori::tool {

namespace {

constexpr std::size_t kReplyBuffer = kBufferSize;  // as the library offers its transport

// Filled in by the parser. An empty payload string means that none was given, and at most one of
// the two payload fields is set, because their options exclude each other.
struct RawOptions {
  std::string name;
  bool write = false;
  bool zeros = false;
  std::string payload_text;
  std::string payload_hex;
};

std::string Payload(const RawOptions& options) {
  // Digits such as 4142 become the two bytes "AB"; without digits the text is sent as typed.
  if (options.payload_hex.empty()) return options.payload_text;
  std::string bytes;
  wire::FromHex(options.payload_hex, &bytes);  // checked by HexDigits()
  return bytes;
}

int RunRaw(Context& context, const RawOptions& options) {
  const std::string payload = Payload(options);
  // Checked before the session is opened, so a usage error never touches the printer. An
  // explicitly empty payload counts as none.
  if (options.zeros && !payload.empty()) return context.UsageError("--zeros applies only without a payload");
  // Without payload the length field is 8 spaces, or 00000000 when asked.
  const int64_t length = !payload.empty() || options.zeros ? static_cast<int64_t>(payload.size()) : -1;
  // A payload of 5 bytes announces the length 5, --zeros announces 0, and with neither the length
  // is -1, which gives the spaces.
  const std::string block = wire::CommandHeader(options.name, length) + payload;

  Session* session = context.OpenSession();
  if (session == nullptr) return kExitFailure;
  Output out(context.options.json, kPlaceWidth);
  AddPlace(out, *session);
  out.Add("command", "command", "raw", "raw");
  out.Add("mode", "mode", options.write ? "write" : "query", options.write ? "write" : "query");
  // This counts the header together with the payload, not the payload alone.
  out.Add("sent_length", "sent", block.size(), std::to_string(block.size()) + " bytes");
  const std::string sent_hex = wire::Hex(block);
  out.Add("sent_hex", "sent hex", sent_hex, sent_hex);
  const auto size = static_cast<uint32_t>(block.size());
  if (options.write) {
    // A write reports failure as 0, whereas the query below reports it as a negative number. The
    // two tests must not be swapped or merged.
    const int32_t result = session->api().SetCommand(session->port(), block.data(), size);
    out.Add("result", "result", result, std::to_string(result) + (result == 0 ? " (failed)" : " (done)"));
    if (result == 0) out.RecordFailure("result", result, session->TransportError());
    return Finish(out, *session, "the write");
  }
  char reply[kReplyBuffer];
  const int32_t result = session->api().GetCommandEX(session->port(), block.data(), size, reply, sizeof reply);
  // A result of 0 is a valid empty reply here, so only a negative one is marked as failed.
  out.Add("result", "result", result, std::to_string(result) + (result < 0 ? " (failed)" : ""));
  if (result < 0) {
    out.RecordFailure("result", result, session->TransportError());
    return Finish(out, *session, "the query");
  }
  // The length comes from the result and not from a terminator, so zero bytes inside the reply are
  // kept. The cast relies on negative results having returned above.
  const std::string answer(reply, static_cast<std::size_t>(result));
  out.Add("reply_text", "reply", answer, ShownText(answer));
  const std::string reply_hex = wire::Hex(answer);
  // The hexadecimal form shows the exact bytes, including those that do not read as text.
  out.Add("reply_hex", "reply hex", reply_hex, reply_hex);
  return Finish(out, *session, "the query");
}

}  // namespace

void AddRawCommand(CLI::App& app, Context& context) {
  auto* raw = app.add_subcommand("raw", "Send a command of one's own and show the reply");
  auto options = std::make_shared<RawOptions>();
  raw->add_option("name", options->name,
                  "Command name, up to " + std::to_string(kNameSize) + " characters (e.g. \"PINFO  FVER\")")
      ->type_name("NAME")
      ->required()
      ->check(AsciiName(wire::kNameSize, "the command name"));
  raw->add_flag("--write", options->write, "Send as a write (no reply) instead of a query");
  raw->add_flag("--zeros", options->zeros, "Without payload, send the length field 00000000 instead of spaces");
  // Kept in a variable because the next option names it in excludes(), so this one has to be added
  // first.
  auto* text = raw->add_option("--payload", options->payload_text, "Payload text; the length field announces it")
                   ->type_name("TEXT");
  raw->add_option("--payload-hex", options->payload_hex, "Payload as hexadecimal digits")
      ->type_name("HEX")
      ->check(HexDigits())
      ->excludes(text);
  // The action holds the options by shared pointer, since it runs after parsing, when this
  // function's own copy is gone.
  context.Bind(raw, [options](Context& c) { return RunRaw(c, *options); });
}

}  // namespace zirori::tool
