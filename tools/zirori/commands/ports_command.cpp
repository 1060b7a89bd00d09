// ports: what the device transport can reach here, one line per printer or
// line with the port names that reach it, and the port map's entries. It
// reads the system's own descriptions (sysfs and /dev, or on Windows the
// device interfaces and COM ports; the port map file) and opens no printer, so it takes none from a program that is printing.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "commands.h"
#include "device_transport.h"
#include "port_listing.h"
#include "port_map_file.h"
#ifdef _WIN32
#include "endpoint_checks.h"
#endif

namespace zirori::tool {

namespace {

using Row = std::vector<std::string>;

// Cells padded to their column's width, two spaces apart.
std::string Table(const std::string& title, const std::vector<Row>& rows) {
  // With no rows the loops below do nothing, and the title line with ": none" is the whole result.
  std::string text = title + (rows.empty() ? ": none\n" : "\n");
  std::vector<std::size_t> widths;
  for (const Row& row : rows) {
    // Rows may differ in length, since some carry extra cells at the end. The vector grows to the
    // longest row seen so far, and new columns start at width 0.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const Row& row : rows) {
    // This space and the one put before the first cell indent each row by two, which sets it off
    // from the title line.
    std::string line = " ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (widths[i] == 0) continue;  // a column no row fills
      line += " " + row[i];
      // The padding leaves one space beyond the column's width, and the next cell brings the
      // other. In a column 7 wide, a cell of 4 characters gets 7 - 4 + 1 = 4 spaces here. The last
      // cell gets none.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 1, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

// An empty string here means the value is absent, which the JSON document shows as null.
Json OrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Four lowercase digits with leading zeros, so 0x12 gives "0012". A 16-bit value never needs more,
// and the fifth byte holds the terminator.
std::string Hex4(uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

std::string Ids(uint16_t vendor, uint16_t product) { return Hex4(vendor) + ":" + Hex4(product); }

// The port map's names whose endpoint is `reaches`.
std::vector<std::string> MapNames(const device::PortMap& map,
                                  const std::function<bool(const device::Endpoint&)>& reaches) {
  // The names keep the order of the map's entries, and several entries may reach the same device.
  std::vector<std::string> names;
  for (const device::PortMapEntry& entry : map.entries) {
    if (reaches(entry.endpoint)) names.push_back(entry.name);
  }
  return names;
}

// Names a and b give "port map a b". No names give an empty cell, so when nothing in a table is
// mapped, Table() drops the column altogether.
std::string MapCell(const std::vector<std::string>& names) {
  std::string cell;
  for (const std::string& name : names) cell += (cell.empty() ? "port map " : " ") + name;
  return cell;
}

#ifdef _WIN32
// Whether `e` reaches `p`: the interface the endpoint checks pick for it.
bool Reaches(const device::Endpoint& e, const device::UsbPrinter& p, const std::vector<device::UsbPrinter>& printers) {
  // USB endpoints go on to the pick. A device path does so only when UsbPortNumber() gives at
  // least 1 for it or it starts with the four characters \\?\, so an entry such as \\.\COM3 ends
  // here.
  if (e.kind != device::Endpoint::Kind::kUsb &&
      (e.kind != device::Endpoint::Kind::kDevice || (device::UsbPortNumber(e.path) < 1 && e.path.compare(0, 4, "\\\\?\\") != 0))) {
    return false;
  }
  // The pick is made among all printers, not just `p`, and then compared with the interface of
  // `p`. Offering `p` alone would hide the others from the choice. A failed pick counts as not
  // reaching, and its error text is dropped.
  std::vector<device::UsbPrinterInterface> found;
  for (const device::UsbPrinter& other : printers) found.push_back({other.interface, other.usb_name});
  device::CheckedDevice picked;
  std::string error;
  return device::PickUsbPrinter(e, found, &picked, &error) && picked.resolved == p.interface;
}
#else
// A map entry reaches it by its node, or by its IDs: with its serial number,
// or without one when no other printer has them.
bool Reaches(const device::Endpoint& e, const device::UsbPrinter& p, const std::vector<device::UsbPrinter>&) {
  // A printer without a node cannot be reached by a device path. The path must equal the node
  // exactly.
  if (e.kind == device::Endpoint::Kind::kDevice) return !p.node.empty() && e.path == p.node;
  // With two printers alike (`alike` is 2), an entry without a serial number matches neither of
  // them, while one with a serial number matches the printer that has the same one.
  return e.kind == device::Endpoint::Kind::kUsb && e.vendor == p.vendor && e.product == p.product &&
         (e.serial.empty() ? p.alike == 1 : e.serial == p.serial);
}
#endif

// Fills two forms in one pass: the JSON list goes to `out`, and the readable table is appended to
// `text`, which RunPorts() prints once all sections are built.
void AddUsb(const std::vector<device::UsbPrinter>& printers, const device::PortMap& map, Output* out,
            std::string* text) {
  Json list = Json::array();
  std::vector<Row> rows;
  for (const device::UsbPrinter& p : printers) {
    const std::vector<std::string> mapped =
        MapNames(map, [&](const device::Endpoint& e) { return Reaches(e, p, printers); });
    Json names = Json::array();
    // The printer's own names come first and the port map's after them. A name the printer lacks
    // is left out instead of appearing as an empty string.
    for (const std::string* name : {&p.usb_name, &p.id_name}) {
      if (!name->empty()) names.push_back(*name);
    }
    for (const std::string& name : mapped) names.push_back(name);
    // The IDs serve both the table and the port map line suggested below. For two alike printers
    // with IDs 0012:00ab, the one with serial number X1 gets "NAME usb:0012:00ab:X1", where NAME
    // is for the user to choose.
    const std::string ids = Ids(p.vendor, p.product);
    // Several alike: only the serial number tells them apart, in the port map.
    const std::string map_line = p.alike > 1 ? "NAME usb:" + ids + ":" + (p.serial.empty() ? "SERIAL" : p.serial) : "";
    // The JSON takes the strings as they were read, while the table passes descriptive texts such
    // as the serial number and model through ShownText().
    list.push_back({{"names", names},
                    {"vendor_id", p.has_ids ? Json(Hex4(p.vendor)) : Json(nullptr)},
                    {"product_id", p.has_ids ? Json(Hex4(p.product)) : Json(nullptr)},
                    {"serial", OrNull(p.serial)},
                    {"manufacturer", OrNull(p.manufacturer)},
                    {"model", OrNull(p.model)},
                    {"ieee1284_id", OrNull(p.device_id)},
                    {"ieee1284_id_from", OrNull(p.device_id_from)},
                    {"ieee1284_id_error", OrNull(p.device_id_error)},
                    {"node", OrNull(p.node)},
                    {"driver", OrNull(p.driver)},
                    {"interface", p.interface},
                    {"protocol", p.protocol},
                    {"alike", p.alike},
                    {"port_map_line", OrNull(map_line)}});
#ifdef _WIN32
    rows.push_back({p.usb_name.empty() ? "-" : p.usb_name, p.id_name.empty() ? "-" : p.id_name, MapCell(mapped),
                    p.has_ids ? ids : "-", p.serial.empty() ? "no serial" : "serial " + ShownText(p.serial),
                    ShownText(p.interface)});
    // The Windows row is complete here. The rest of the loop body builds the row for other
    // systems, which has more to tell.
    continue;
#endif
    const std::string maker = p.manufacturer.empty() && p.model.empty()
                                  ? "no maker or model"
                                  : ShownText(p.manufacturer) + ", " + ShownText(p.model);
    // An error is added to either wording, so a failed read can show as "no 1284 ID (reason)".
    std::string id = p.device_id.empty() ? "no 1284 ID" : "1284 ID from " + p.device_id_from;
    if (!p.device_id_error.empty()) id += " (" + ShownText(p.device_id_error) + ")";
    Row row{p.usb_name.empty() ? "-" : p.usb_name,
            p.id_name.empty() ? "-" : p.id_name,
            MapCell(mapped),
            ids,
            p.serial.empty() ? "no serial" : "serial " + ShownText(p.serial),
            maker,
            p.node.empty() ? "no usblp node" : p.node,
            p.driver.empty() ? "no driver" : "driver " + p.driver,
            id};
    // In the USB printer class, protocol 1 is the unidirectional interface, which takes data but
    // returns no answers. This cell and the next are optional, so they must stay behind the fixed
    // ones to keep the columns aligned.
    if (p.protocol == 1) row.push_back("one-way");
    // The hint is left out once a map entry reaches this printer. The JSON field port_map_line
    // does not depend on that and is set for every printer that has others alike.
    if (!map_line.empty() && mapped.empty())
      row.push_back(std::to_string(p.alike) + " alike: name it in the port map: " + ShownText(map_line));
    rows.push_back(row);
  }
  out->Add("usb", "", list, "");
  *text += Table("USB printers", rows);
}

// Works like AddUsb(): JSON to `out`, table to `text`.
void AddSerial(const std::vector<device::SerialLine>& lines, const device::PortMap& map, Output* out,
               std::string* text) {
  Json list = Json::array();
  std::vector<Row> rows;
  for (const device::SerialLine& line : lines) {
    const std::vector<std::string> mapped = MapNames(map, [&](const device::Endpoint& e) {
#ifdef _WIN32
      // The map's path carries the device prefix and the listed node does not, so an entry for
      // \\.\COM3 matches the node COM3.
      return e.kind == device::Endpoint::Kind::kDevice && e.path == "\\\\.\\" + line.node;  // \\.\COMn
#endif
      // Paths are compared as text and no link is resolved here. An entry matches if it is spelled
      // like the node or like one of the listed by-id links.
      return e.kind == device::Endpoint::Kind::kDevice &&
             (e.path == line.node || std::find(line.by_id.begin(), line.by_id.end(), e.path) != line.by_id.end());
    });
    // The node is itself a usable name, so this list is never empty.
    Json names = Json::array({line.node});
    for (const std::string& name : mapped) names.push_back(name);
    list.push_back({{"names", names},
                    {"node", line.node},
                    {"by_id", line.by_id},
                    {"driver", OrNull(line.driver)},
                    {"vendor_id", line.usb ? Json(Hex4(line.vendor)) : Json(nullptr)},
                    {"product_id", line.usb ? Json(Hex4(line.product)) : Json(nullptr)}});
    Row row{line.node, MapCell(mapped)};
#ifndef _WIN32  // Windows tells neither
    row.push_back(line.usb ? Ids(line.vendor, line.product) : "-");
    row.push_back(line.driver.empty() ? "no driver" : "driver " + line.driver);
#endif
    // The number of links varies from line to line, so they come last, where they cannot shift the
    // other columns.
    for (const std::string& link : line.by_id) row.push_back(ShownText(link));
    rows.push_back(row);
  }
  out->Add("serial", "", list, "");
#ifdef _WIN32
  *text += Table("COM ports", rows);
#else
  *text += Table("Serial lines", rows);
#endif
}

// Reports the map in one of three ways: unreadable, absent, or listed with its malformed lines
// below. Only an absent map is no failure, provided that it has no errors recorded.
void AddPortMap(device::MapLoad load, const std::string& path, const device::PortMap& map, const std::string& error,
                Output* out, std::string* text) {
  Json entries = Json::array();
  Json malformed = Json::array();
  std::vector<Row> rows;
  std::string bad_lines;  // under the table, whose columns they would widen
  for (const device::PortMapEntry& entry : map.entries) {
    const std::string endpoint = device::Describe(entry.endpoint);
    entries.push_back({{"name", entry.name}, {"endpoint", endpoint}, {"line", entry.line}});
    rows.push_back({entry.name, ShownText(endpoint), "line " + std::to_string(entry.line)});
  }
  // Malformed lines do not hide the good entries, which are already in the table's rows.
  for (const device::PortMapError& bad : map.errors) {
    malformed.push_back({{"line", bad.line}, {"name", OrNull(bad.name)}, {"message", bad.message}});
    bad_lines += "  line " + std::to_string(bad.line) + " is malformed: " + ShownText(bad.message) + "\n";
  }
  // A map that exists but could not be loaded counts as found too, and its "error" field tells the
  // two cases apart.
  const bool found = load != device::MapLoad::kNone;
  out->Add("port_map", "",
           {{"file", path}, {"found", found}, {"error", OrNull(error)}, {"entries", entries}, {"malformed", malformed}},
           "");
  if (load == device::MapLoad::kError) {
    *text += "Port map: " + ShownText(error) + "\n";
    // The last argument marks the reason as the tool's own, not one given by the transport.
    out->RecordFailure("port_map", 0, error, true);
  } else if (!found) {
    *text += "Port map: none (" ZIRORI_DEVICE_PORTS_VARIABLE " is not set and " + path + " does not exist)\n";
  } else {
    *text += Table("Port map " + ShownText(path), rows) + bad_lines;
  }
  // One failure stands for all malformed lines and quotes the first. With three of them the
  // message ends in "(and 2 more lines)". The listing is still printed, but the command exits with
  // kExitFailure.
  if (!map.errors.empty()) {
    const device::PortMapError& first = map.errors.front();
    out->RecordFailure(
        "port_map", 0,
        path + " line " + std::to_string(first.line) + " is malformed: " + first.message +
            (map.errors.size() > 1 ? " (and " + std::to_string(map.errors.size() - 1) + " more lines)" : ""),
        true);
  }
}

// Opens no session, so it ends the output itself instead of calling the shared Finish(), which
// needs one. The label width is 0 because every value is added with an empty label and the
// readable text is collected separately.
int RunPorts(const Context& context, const std::string& root) {
  Output out(context.options.json, 0);
  std::string text;
  std::string path;
  device::PortMap map;
  std::string error;
  // The map is loaded before the tables are built, because each printer and serial line shows the
  // map names that reach it.
  const device::MapLoad load = device::LoadPortMap(&path, &map, &error);
  // `root` applies to this listing only; the port map is loaded without it.
  const device::PortListing listing = device::ListPorts(root);
  out.Add("libusb", "", device::LibusbBuiltIn(), "");
  AddUsb(listing.usb, map, &out, &text);
  AddSerial(listing.serial, map, &out, &text);
  AddPortMap(load, path, map, error, &out, &text);
  // With JSON output the collected text is dropped, so that stdout holds nothing but the document.
  if (!out.json()) WriteStdout(text);
  out.Finish();
  if (!out.failed()) return kExitOk;
  PrintError(out.FirstReason());
  return kExitFailure;
}

}  // namespace

void AddPortsCommand(CLI::App& app, Context& context) {
  auto* ports = app.add_subcommand("ports",
                                   "List the printers and serial lines attached, with the port names that "
                                   "reach them, and the port map's entries");
  // The option writes its value during parsing, after this function has returned. The shared
  // pointer captured by the action below keeps the string alive until then.
  auto root = std::make_shared<std::string>("/");
#ifndef _WIN32  // Windows's lists are no files
  ports->add_option("--root", *root, "Read sysfs and /dev under this folder instead of / (a copy of a machine's)")
      ->type_name("DIR")
      ->check(CLI::Validator(CLI::ExistingDirectory).description(""));
#endif
  context.Bind(ports, [root](Context& c) { return RunPorts(c, *root); });
}

}  // namespace zirori::tool
