// The printer's writes: counter clears, counter P, the cutter and retention
// modes, the colour-table clear and firmware-update mode.
#include <cctype>

#include "commands.h"

namespace zirori::tool {

namespace {

using PortWrite = decltype(&::SetClearCounterA);
using ValueWrite = decltype(&::SetCounterP);

// How a write's result reads: 0 is always a failure; -1 also for the
// writes that report a failed first piece so.
int FinishWrite(Output& out, const Session& session, const std::string& command, int32_t result,
                bool first_piece_value) {
  // A result of 0 counts as a failure for each write, while -1 does so only if the caller passes
  // `first_piece_value`. So -1 from `cutter` prints "-1 (failed)", but -1 from `set-counter-p`
  // prints "-1 (done)".
  const bool failed = result == 0 || (first_piece_value && result == -1);
  out.Add("result", "result", result, std::to_string(result) + (failed ? " (failed)" : " (done)"));
  if (failed) out.RecordFailure("result", result, session.TransportError());
  return Finish(out, session, command);
}

// A write without an argument.
struct PlainWrite {
  const char* name;
  const char* help;
  // Points to a field of the Api table that itself holds a function pointer, so
  // `session->api().*item.write` first picks the function and the second pair of parentheses calls
  // it.
  PortWrite host::Api::*write;
};
constexpr PlainWrite kPlainWrites[] = {
    {"color-clear", "Clear the colour table", &host::Api::SetColorDataClear},
    {"firmware-mode", "Switch the printer into firmware-update mode", &host::Api::SetFirmwUpdateMode},
};

// A write of one number.
struct NumberWrite {
  const char* name;
  const char* help;
  const char* what;  // the argument's name: the JSON key and the label
  ValueWrite host::Api::*write;
  // Passed on to `FinishWrite`: true makes -1 a failure beside 0.
  bool first_piece_value;
};
constexpr NumberWrite kNumberWrites[] = {
    {"set-counter-p", "Set counter P", "value", &host::Api::SetCounterP, false},
    {"cutter", "Set the cutter mode", "mode", &host::Api::SetCutterMode, true},
    {"retention", "Set the retention mode", "mode", &host::Api::SetRetentionMode, true},
};

// One table serves both the validator and the command, so a letter the parser accepts always has a
// clear function here.
struct Counter {
  char letter;
  PortWrite host::Api::*clear;
};
constexpr Counter kClearableCounters[] = {
    {'A', &host::Api::SetClearCounterA},
    {'B', &host::Api::SetClearCounterB},
    {'M', &host::Api::SetClearCounterM},
};

// A, B or M in either case, made upper case.
CLI::Validator CounterLetter() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // An empty argument or one such as "AB" fails this test and falls through to the error
        // text. The cast to unsigned char matters because toupper is undefined for negative
        // values.
        if (text.size() == 1) {
          const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
          for (const Counter& counter : kClearableCounters) {
            if (counter.letter == letter) {
              // The text is changed in place, and since the option uses `transform`, "b" is stored
              // as "B".
              text = std::string(1, letter);
              return "";
            }
          }
        }
        return "the counter must be A, B or M, not \"" + text + "\"";
      },
      "A|B|M");
}

// Opens the session and starts the output of the write `command`.
Session* Begin(Context& context, Output& out, const std::string& command) {
  // On a null return nothing has been added to `out`; the callers then leave with the failure
  // status without printing it.
  Session* session = context.OpenSession();
  if (session == nullptr) return nullptr;
  AddPlace(out, *session);
  out.Add("command", "command", command, command);
  return session;
}

}  // namespace

void AddWriteCommands(CLI::App& app, Context& context) {
  auto* clear = app.add_subcommand("clear-counter", "Clear counter A, B or M");
  // Parsing happens after this function has returned, so the shared pointer, copied into the
  // handler, keeps the option's target alive until then.
  auto letter = std::make_shared<std::string>();
  clear->add_option("counter", *letter, "A, B or M")->type_name("A|B|M")->required()->transform(CounterLetter());
  context.Bind(clear, [letter](Context& c) {
    Output out(c.options.json, kPlaceWidth);
    Session* session = Begin(c, out, "clear-counter");
    if (session == nullptr) return kExitFailure;
    out.Add("counter", "counter", *letter, *letter);
    // The argument is required and was matched against the same table, so the loop replaces this
    // null before the call below.
    PortWrite write = nullptr;
    for (const Counter& counter : kClearableCounters) {
      if (counter.letter == (*letter)[0]) write = session->api().*counter.clear;
    }
    return FinishWrite(out, *session, "clear-counter", write(session->port()), false);
  });

  for (const NumberWrite& item : kNumberWrites) {
    auto* command = app.add_subcommand(item.name, item.help);
    auto value = std::make_shared<int64_t>(0);
    command->add_option(item.what, *value, std::string("New ") + item.what + ", 0 to " + std::to_string(kMaxDecimalField))
        ->type_name("N")
        ->required()
        ->transform(DecimalNumber(kMaxDecimalField));
    // Capturing `item` by reference is sound because it names an element of a constexpr table at
    // namespace scope, which outlives the handler.
    context.Bind(command, [&item, value](Context& c) {
      Output out(c.options.json, kPlaceWidth);
      Session* session = Begin(c, out, item.name);
      if (session == nullptr) return kExitFailure;
      out.Add(item.what, item.what, *value, std::to_string(*value));
      // The option's validator has held the number to 0 through `kMaxDecimalField` before it is
      // narrowed here.
      const int32_t result = (session->api().*item.write)(session->port(), static_cast<int32_t>(*value));
      return FinishWrite(out, *session, item.name, result, item.first_piece_value);
    });
  }

  for (const PlainWrite& item : kPlainWrites) {
    context.Bind(app.add_subcommand(item.name, item.help), [&item](Context& c) {
      Output out(c.options.json, kPlaceWidth);
      Session* session = Begin(c, out, item.name);
      if (session == nullptr) return kExitFailure;
      // The write runs while the arguments are evaluated, so `FinishWrite` asks for the
      // transport's error only after the exchange.
      return FinishWrite(out, *session, item.name, (session->api().*item.write)(session->port()), false);
    });
  }
}

}  // namespace zirori::tool
