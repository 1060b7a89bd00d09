#include "metrics_exposition.h"

#include <cstdio>
#include <functional>

#include "report_table.h"

namespace zirori::tool::metrics {

namespace {

// A family of numbers of the snapshot: one sample per port, or with
// `label` one per value of that label.
struct NumberSample {
  const char* label_value;
  const char* key;
};
struct NumberFamily {
  const char* name;
  const char* type;
  const char* help;
  const char* label;
  std::vector<NumberSample> samples;
};

// Counters the interface cannot reset are counters (with _total); those a
// clear or a set can move back (A, B, M, P) are gauges, or rate() would
// read a clear as a huge increase.
const NumberFamily kNumberFamilies[] = {
    {"zirori_print_quantity_total", "counter", "Print quantity reported by the printer.", nullptr,
     {{nullptr, "counters.print_quantity"}}},
    {"zirori_life_total", "counter", "Life counter of the printer.", nullptr, {{nullptr, "counters.life"}}},
    {"zirori_matte_total", "counter", "Matte counter of the printer.", nullptr, {{nullptr, "counters.matte"}}},
    {"zirori_printer_counts",
     "gauge",
     "Counters A, B and M of the printer, which a counter clear sets to 0, and P, which can be set.",
     "counter",
     {{"A", "counters.a"}, {"B", "counters.b"}, {"M", "counters.m"}, {"P", "counters.p"}}},
    {"zirori_media_quantity", "gauge", "Media quantity reported by the printer.", nullptr,
     {{nullptr, "media.media_counter"}}},
    {"zirori_media_quantity_r", "gauge", "Media quantity less 50, or 0 when it is 50 or less.", nullptr,
     {{nullptr, "media.media_counter_r"}}},
    {"zirori_media_initial_quantity", "gauge", "Initial media count of the loaded media.", nullptr,
     {{nullptr, "media.initial_media_count"}}},
    {"zirori_media_id_set", "gauge", "Media ID set of the loaded media.", nullptr, {{nullptr, "media.media_id_set"}}},
};

// An info-style family: the value 1, the identity texts of one group of the
// report as labels named by their keys (a changing text would make a series
// per change). A text whose query failed is left out of the labels; a port
// with none of the texts gets no sample.
struct InfoFamily {
  const char* name;
  const char* help;
  const char* group;
};

const InfoFamily kInfoFamilies[] = {
    {"zirori_printer_info", "Identity texts of the printer, as labels.", "identity"},
    {"zirori_media_info", "Texts of the loaded media, as labels.", "media"},
    {"zirori_color_table_info", "Versions and checksums of the colour tables, as labels.", "color_table"},
};

using Labels = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

class Writer {
 public:
  // Adds one sample of the family being written: the port's label first.
  using AddSample = std::function<void(const Labels& labels, const std::string& value)>;

  // Writes the family's HELP and TYPE lines and then the samples that
  // `samples` adds for each port; nothing when it adds none.
  void Family(const char* name, const char* type, const char* help, const std::vector<PortSnapshot>& ports,
              const std::function<void(const PortSnapshot&, const AddSample&)>& samples) {
    std::string lines;
    for (const PortSnapshot& port : ports) {
      samples(port, [&](const Labels& labels, const std::string& value) {
        lines += name;
        lines += "{port=\"" + EscapeLabelValue(port.port) + '"';
        for (const auto& [label, text] : labels) lines += "," + label + "=\"" + EscapeLabelValue(text) + '"';
        lines += "} " + value + '\n';
      });
    }
    if (lines.empty()) return;
    text_ += std::string("# HELP ") + name + ' ' + help + '\n';
    text_ += std::string("# TYPE ") + name + ' ' + type + '\n';
    text_ += lines;
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string valid;
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      valid += kReplacement;
      text.remove_prefix(1);
    } else {
      valid.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return valid;
}

std::string EscapeLabelValue(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  std::string escaped;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    // C1 controls are U+0080 to U+009F: C2 80 to C2 9F.
    const bool c1 = c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      escaped += kReplacement;
      if (c1) ++i;
    } else if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else {
      escaped += valid[i];
    }
  }
  return escaped;
}

std::string RenderExposition(const std::vector<PortSnapshot>& ports) {
  using AddSample = Writer::AddSample;
  Writer out;
  out.Family("zirori_up", "gauge", "1 when the status query of the port worked, 0 when it failed.", ports,
             [](const PortSnapshot& port, const AddSample& add) {
               if (port.status_known) add({}, port.up ? "1" : "0");
             });
  out.Family("zirori_busy", "gauge",
             "1 while another process holds the printer: its values are the last ones read, as old as "
             "zirori_scrape_age_seconds says.",
             ports, [](const PortSnapshot& port, const AddSample& add) { add({}, port.busy ? "1" : "0"); });
  out.Family("zirori_status_code", "gauge", "Status code of the printer (GetStatus).", ports,
             [](const PortSnapshot& port, const AddSample& add) {
               if (port.up) add({}, std::to_string(port.status_code));
             });
  out.Family("zirori_status_info", "gauge", "Class of the status code and the printer state it stands for.", ports,
             [](const PortSnapshot& port, const AddSample& add) {
               if (port.up) add({{"class", port.status_class}, {"state", port.printer_state}}, "1");
             });
  for (const NumberFamily& family : kNumberFamilies) {
    out.Family(family.name, family.type, family.help, ports, [&family](const PortSnapshot& port, const AddSample& add) {
      for (const NumberSample& sample : family.samples) {
        const auto found = port.numbers.find(sample.key);
        if (found == port.numbers.end()) continue;
        add(family.label != nullptr ? Labels{{family.label, sample.label_value}} : Labels{},
            std::to_string(found->second));
      }
    });
  }
  for (const InfoFamily& family : kInfoFamilies) {
    out.Family(family.name, "gauge", family.help, ports, [&family](const PortSnapshot& port, const AddSample& add) {
      Labels labels;
      for (const report::Query& query : report::kQueries) {
        if (!report::InGroup(query, family.group) || query.form != report::Form::kIdentityText) continue;
        const auto found = port.texts.find(std::string(query.group) + "." + query.key);
        if (found != port.texts.end()) labels.push_back({query.key, found->second});
      }
      if (!labels.empty()) add(labels, "1");
    });
  }
  out.Family("zirori_scrape_duration_seconds", "gauge", "Time the latest scrape of the port took, so far while it runs.", ports,
             [](const PortSnapshot& port, const AddSample& add) { add({}, Number(port.duration_seconds)); });
  out.Family("zirori_exchange_failures", "gauge", "Queries of the scrape of the port that reported failure.", ports,
             [](const PortSnapshot& port, const AddSample& add) { add({}, std::to_string(port.exchange_failures)); });
  out.Family("zirori_queries_not_answered", "gauge",
             "Queries the printer did not answer, left out until they are asked again.", ports,
             [](const PortSnapshot& port, const AddSample& add) { add({}, std::to_string(port.not_answered)); });
  out.Family("zirori_scrape_age_seconds", "gauge", "Time since the status of the port was last read (answered or failed).", ports,
             [](const PortSnapshot& port, const AddSample& add) {
               if (port.age_seconds) add({}, Number(*port.age_seconds));
             });
  return out.Take();
}

}  // namespace zirori::tool::metrics
