// Writes the seed corpus of the names_and_numbers fuzz target: setting values
// at and past their bounds and misspelt, and port names in ASCII, beyond it,
// with surrogate pairs and lone surrogates, and without a terminator.
// fuzz/corpus/names_and_numbers holds its output; scripts/fuzz.sh compares them.
//
//   names_and_numbers_seeds DIRECTORY
#include <cstdio>
#include <fstream>
#include <string>

#include "names_and_numbers.h"

namespace {

using zirori::names_fuzz::PortInput;
using zirori::names_fuzz::SettingInput;

struct Seed {
  const char* name;
  std::string bytes;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const Seed seeds[] = {
      {"timeout-unset", SettingInput(0, "")},
      {"timeout-largest", SettingInput(0, "600000")},
      {"timeout-past", SettingInput(0, "600001")},
      {"timeout-overflow", SettingInput(0, "9223372036854775808")},
      {"timeout-signed", SettingInput(0, "-5")},
      {"lock-zero", SettingInput(1, "0")},
      {"lock-unit", SettingInput(1, "30s")},
      {"own-bounds", SettingInput(2, "000123", 100, 999999999999999999ULL)},
      {"port-usb", PortInput(u"USB001")},
      {"port-longest", PortInput(u"IP_192.168.100.200:")},
      {"port-unterminated", PortInput(std::u16string(20, u'P'))},
      {"port-blank", PortInput(u"USB 1")},
      {"port-latin", PortInput(u"\u00e9tiquette")},
      {"port-pair", PortInput(u"LAN-\U0001F600")},
      {"port-lone-high", PortInput(u"A\xD83D" u"B")},
      {"port-lone-low", PortInput(u"\xDE00" u"A")},
      {"port-high-last", PortInput(std::u16string(19, u'x') + u'\xD83D')},
  };
  for (const Seed& seed : seeds) {
    const std::string path = std::string(argv[1]) + "/" + seed.name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << seed.bytes;
    if (!file) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
