// libZiRori.so.1 read as a file: its dynamic symbol table defines exactly the
// exported names, all functions, the legacy names at their twins' addresses.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "expected_exports.h"
#include "support/harness.h"

namespace zirori::test {
namespace {

// Parses the library's bytes with a small bounds-checked ELF reader and reduces them to a map from
// symbol name to address, binding and type. SetUp rebuilds that map for each test. One test
// compares its key set with the expected table, so a missing and a surplus name both fail; the
// other looks up each row and its entry name and compares the two.
struct DefinedSymbol {
  Elf64_Addr address;
  unsigned char binding;
  unsigned char type;
};

class DynamicSymbols : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = host::LibraryPath();
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "cannot read " << path;
    bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    const Elf64_Ehdr header = At<Elf64_Ehdr>(0);
    ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
      const Elf64_Shdr section = At<Elf64_Shdr>(header.e_shoff + i * sizeof(Elf64_Shdr));
      if (section.sh_type != SHT_DYNSYM) continue;
      // For a symbol table section, sh_link is the section index of its string table; each st_name
      // is a byte offset into that table.
      const Elf64_Shdr strings = At<Elf64_Shdr>(header.e_shoff + section.sh_link * sizeof(Elf64_Shdr));
      // Entry 0 is the null symbol.
      for (size_t n = 1; n < section.sh_size / sizeof(Elf64_Sym); ++n) {
        const Elf64_Sym symbol = At<Elf64_Sym>(section.sh_offset + n * sizeof(Elf64_Sym));
        // Undefined entries are imports from other libraries; keeping them would make them count
        // as exports.
        if (symbol.st_shndx == SHN_UNDEF) continue;
        defined_[StringAt(strings.sh_offset + symbol.st_name)] = {
            symbol.st_value, ELF64_ST_BIND(symbol.st_info), ELF64_ST_TYPE(symbol.st_info)};
      }
    }
    ASSERT_FALSE(defined_.empty()) << "no dynamic symbols in " << path;
  }

  template <typename T>
  T At(size_t offset) const {
    T value{};
    // Subtracting after the first test avoids the wrap that offset + sizeof(T) could have. With
    // 100 bytes and offset 96, 4 remain, so an 8-byte read is refused and yields a zeroed value.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
      ADD_FAILURE() << "truncated at offset " << offset;
      return value;
    }
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }

  std::string StringAt(size_t offset) const {
    if (offset >= bytes_.size()) return {};
    return std::string(bytes_.data() + offset, strnlen(bytes_.data() + offset, bytes_.size() - offset));
  }

  std::vector<char> bytes_;
  std::map<std::string, DefinedSymbol> defined_;
};

TEST_F(DynamicSymbols, DefinesExactlyTheExportedNames) {
  std::set<std::string> names, expected;
  for (const auto& [name, symbol] : defined_) names.insert(name);
  for (const ExpectedExport& e : ExpectedExports()) expected.insert(e.name);
  EXPECT_EQ(names, expected);
}

TEST_F(DynamicSymbols, EveryExportIsAGlobalFunctionAtItsEntry) {
  for (const ExpectedExport& e : ExpectedExports()) {
    SCOPED_TRACE(e.name);
    const auto symbol = defined_.find(e.name);
    const auto entry = defined_.find(e.entry);
    ASSERT_NE(symbol, defined_.end());
    ASSERT_NE(entry, defined_.end());
    EXPECT_EQ(symbol->second.binding, STB_GLOBAL);
    EXPECT_EQ(symbol->second.type, STT_FUNC);
    EXPECT_EQ(symbol->second.address, entry->second.address) << "reaches another entry than " << e.entry;
  }
}

}  // namespace
}  // namespace zirori::test
