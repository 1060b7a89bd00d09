// Writes the report table as the Python package's module _report_table.py
// (to the file named, or to stdout): the package is installed without a
// build, so it carries this output, checked against the table by a test.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "report_table.h"

namespace {

using zirori::tool::report::Form;

// Escapes only the double quote and the backslash, so a"b comes out as "a\"b". Other characters
// pass through as they are, so a table string must not hold a line break.
std::string Quoted(const char* text) {
  std::string quoted = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') quoted += '\\';
    quoted += *c;
  }
  return quoted + '"';
}

// These spellings must match the ones that the generated Query class lists for its form field.
const char* FormName(Form form) {
  switch (form) {
    case Form::kNumber:
      return "number";
    case Form::kHexNumber:
      return "hex_number";
    case Form::kIdentityText:
      return "identity_text";
    case Form::kChangingText:
      return "changing_text";
  }
  return "";
}

// Builds the whole module in memory, so that main writes the same text to stdout or to a file.
// Rows keep the order of kGroups and kQueries.
std::string Module() {
  namespace report = zirori::tool::report;
  std::ostringstream out;
  out << R"("""The report's queries after the status, in the report's order, as the tool walks them.

Generated from the tool's report table by zirori_report_table_python; do not
edit (the test python_report_table fails when this copy differs from the table).
"""

from typing import NamedTuple, Optional, Tuple


class Query(NamedTuple):
    group: str
    key: str  #: in its group; "group.key" in failures
    label: str  #: of the text output
    function: str  #: the library's export
    argument: Optional[int]  #: a fixed selector, BLOCK, or None
    form: str  #: "number", "hex_number", "identity_text" (an info label of the exposition) or "changing_text"


#: The argument of a query that takes the RFID block number asked for.
BLOCK = )" << report::kBlock << R"(

GROUPS: Tuple[Tuple[str, str], ...] = (
)";
  for (const report::Group& group : report::kGroups) {
    out << "    (" << Quoted(group.key) << ", " << Quoted(group.title) << "),\n";
  }
  out << ")\n\nQUERIES: Tuple[Query, ...] = (\n";
  for (const report::Query& query : report::kQueries) {
    // The two sentinels never reach the Python side as numbers: -1 becomes None and -2 becomes the
    // name BLOCK, which the text above defines. A real selector such as 0 is written as its
    // digits.
    const std::string argument = query.argument == report::kNoArgument ? "None"
                                 : query.argument == report::kBlock    ? "BLOCK"
                                                                       : std::to_string(query.argument);
    out << "    Query(" << Quoted(query.group) << ", " << Quoted(query.key) << ", " << Quoted(query.label) << ", "
        << Quoted(query.function) << ", " << argument << ", " << Quoted(FormName(query.form)) << "),\n";
  }
  out << ")\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = Module();
  if (argc < 2) {
    std::cout << text;
    return std::cout ? 0 : 1;
  }
  // Binary mode keeps each newline a single byte on Windows too, so the output does not depend on
  // the platform.
  std::ofstream file(argv[1], std::ios::binary);
  file << text;
  // A file that could not be opened leaves the stream failed and the insertion does nothing, so
  // this test reports that case as well.
  if (!file) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
