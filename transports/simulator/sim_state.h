// The shape of the simulated printer's state file: the default printer,
// the type and range of every field of a port, texts of any bytes, and the
// file's parsing. One set of rules serves a loaded file and `sim set`.
// Nothing here throws.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace zirori::sim {

using Json = nlohmann::json;

// The state of a port that the state file does not mention yet.
Json DefaultPort();

// The most a state file may hold, far above any real state (a port takes
// about 1.5 KB), and the deepest nesting of arrays and objects in it (a
// port's state has 4 levels; the rest is left to keys of the user's own).
// Beyond them JSON text grows without bound when written back, or its
// writer recurses as deep as the text nests.
constexpr std::size_t kMaxStateBytes = 4 << 20;
constexpr int kMaxStateDepth = 64;

// Parses a state file's content: an object whose `ports` (added when
// missing) is an object; an empty file is an empty state. Returns what is
// wrong, naming `path`, or "". Also refused: more than kMaxStateBytes, or
// nesting deeper than kMaxStateDepth (found without recursion).
std::string ParseState(const std::string& content, const std::string& path, Json* state);

// Fills in every field that `port` lacks from the default printer and
// checks the type and range of the fields it has. Returns what is wrong
// (naming the field under `where`), or an empty string.
std::string CompletePort(Json& port, const std::string& where);

// Sets one field of a complete port from "dotted.key=value" (the key is the
// field's path in the state file, such as faults.offline or numbers.CA).
// Text fields take the value as it stands (or a JSON string or hex object
// when it begins with `"` or `{`); the others take a JSON value. Returns
// what is wrong, with `port` unchanged, or "".
std::string SetField(Json& port, const std::string& assignment);

// A text field holds a JSON string (UTF-8) or, for other bytes,
// {"hex": "<two digits a byte>"}. The bytes that a text which passed the
// checks stands for:
std::string TextBytes(const Json& text);
// The form in which `bytes` are kept: a string when they are UTF-8, else hex.
Json StoredText(const std::string& bytes);

}  // namespace zirori::sim
