// The version block of ZiRori.dll, read back through the system's
// version-information functions and walked from its raw resource bytes.
#include <windows.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "support/harness.h"

namespace zirori::test {
namespace {

// Checks one set of expected values against the version resource by two routes. VersionInfo
// queries the system's version functions by path, while RawVersionBlock parses the resource into a
// tree of Node values, which also exposes order, surplus entries and stored terminators. Both
// share kStrings, the language and code page constants, and ExpectFixedPart. Each fixture loads
// its data in SetUp, and the raw tests rely on ReadNode having accepted the entire block.
struct StringEntry {
  const wchar_t* key;
  const wchar_t* value;
};

// In the order the string table holds them.
const StringEntry kStrings[] = {
    {L"FileDescription", L"Printer Status API"}, {L"FileVersion", L"1, 2, 0, 0"},
    {L"InternalName", L"ZiRori"},                {L"OriginalFilename", L"ZiRori.dll"},
    {L"ProductName", L"Printer Status API"},     {L"ProductVersion", L"1, 2, 0, 0"},
};
// The table's key is the language followed by the code page, each as four hex digits: 0x0411 and
// 0x04B0 give 041104b0. It must change together with the two constants below.
const wchar_t kStringTable[] = L"041104b0";
const WORD kLanguage = 0x0411;
const WORD kCodePage = 0x04B0;

struct FixedField {
  const char* name;
  DWORD VS_FIXEDFILEINFO::*member;
  DWORD expected;
};

// Each version DWORD packs two 16-bit parts, the high word first: 0x00010002 is 1.2.
const FixedField kFixedPart[] = {
    {"signature", &VS_FIXEDFILEINFO::dwSignature, 0xFEEF04BD},
    {"file version 1.2", &VS_FIXEDFILEINFO::dwFileVersionMS, 0x00010002},
    {"file version .0.0", &VS_FIXEDFILEINFO::dwFileVersionLS, 0},
    {"product version 1.2", &VS_FIXEDFILEINFO::dwProductVersionMS, 0x00010002},
    {"product version .0.0", &VS_FIXEDFILEINFO::dwProductVersionLS, 0},
    {"flags mask", &VS_FIXEDFILEINFO::dwFileFlagsMask, 0x3F},
    {"flags", &VS_FIXEDFILEINFO::dwFileFlags, 0},
    {"operating system", &VS_FIXEDFILEINFO::dwFileOS, 0x40004},
    {"file type", &VS_FIXEDFILEINFO::dwFileType, 2},
    {"subtype", &VS_FIXEDFILEINFO::dwFileSubtype, 0},
    {"file date, high", &VS_FIXEDFILEINFO::dwFileDateMS, 0},
    {"file date, low", &VS_FIXEDFILEINFO::dwFileDateLS, 0},
};

void ExpectFixedPart(const VS_FIXEDFILEINFO& fixed) {
  for (const FixedField& field : kFixedPart) {
    // A non-fatal check through the member pointer, so one run reports every field that differs.
    EXPECT_EQ(fixed.*field.member, field.expected) << field.name;
  }
}

HMODULE Module() { return static_cast<HMODULE>(Library::Get().module()); }

std::wstring ModulePath() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(Module(), path, MAX_PATH);
  // The returned count excludes the terminator. On failure it is 0, and the empty path then makes
  // the size check in SetUp fail.
  return std::wstring(path, n);
}

class VersionInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(ModulePath().c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version information, error " << GetLastError();
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(ModulePath().c_str(), 0, size, data_.data()));
  }
  // The value under `path`, or null; `length` receives its length.
  const void* Query(const std::wstring& path, UINT* length) {
    void* value = nullptr;
    *length = 0;
    // The pointer handed back lies inside data_, so it is valid only while that buffer is neither
    // resized nor destroyed.
    if (!VerQueryValueW(data_.data(), path.c_str(), &value, length)) return nullptr;
    return value;
  }
  std::vector<unsigned char> data_;
};

TEST_F(VersionInfo, FixedPart) {
  UINT length = 0;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(Query(L"\\", &length));
  ASSERT_NE(fixed, nullptr);
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  ExpectFixedPart(*fixed);
}

TEST_F(VersionInfo, OneTranslationJapaneseUtf16) {
  UINT length = 0;
  const auto* translation = static_cast<const WORD*>(Query(L"\\VarFileInfo\\Translation", &length));
  ASSERT_NE(translation, nullptr);
  ASSERT_EQ(length, 2 * sizeof(WORD));
  EXPECT_EQ(translation[0], kLanguage);
  EXPECT_EQ(translation[1], kCodePage);
}

TEST_F(VersionInfo, StringTableEntries) {
  for (const StringEntry& entry : kStrings) {
    UINT length = 0;
    // Builds a path such as \StringFileInfo\041104b0\FileVersion, the form VerQueryValueW expects.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\") + kStringTable + L"\\" + entry.key;
    const auto* value = static_cast<const wchar_t*>(Query(path, &length));
    ASSERT_NE(value, nullptr) << std::string(path.begin(), path.end());
    EXPECT_EQ(std::wstring(value), entry.value) << std::string(path.begin(), path.end());
  }
}

// One node of the raw version block: a key, a value and child nodes.
struct Node {
  WORD length = 0;  // in bytes, the node and its children
  WORD type = 0;    // 1: text value, 0: binary value
  std::wstring key;
  std::vector<unsigned char> value;
  std::vector<Node> children;
};

// Rounds up to a multiple of four: 30 becomes 32, and 32 stays 32.
size_t Align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

// Reads the node at `offset`; false when the bytes do not form one.
bool ReadNode(const unsigned char* bytes, size_t offset, size_t end, Node* node) {
  WORD header[3];  // length, value length, type
  if (offset + sizeof header > end) return false;
  std::memcpy(header, bytes + offset, sizeof header);
  node->length = header[0];
  node->type = header[2];
  const size_t node_end = offset + node->length;
  // Requiring at least the 6 header bytes also guarantees progress: a child of length 0 would
  // otherwise keep the loop below at the same offset forever.
  if (node->length < sizeof header || node_end > end) return false;
  size_t at = offset + sizeof header;
  for (;;) {
    if (at + 2 > node_end) return false;
    wchar_t c;
    std::memcpy(&c, bytes + at, 2);
    at += 2;
    if (c == 0) break;
    node->key.push_back(c);
  }
  // Padding is counted from the start of the block, not of the node, which is why the recursion
  // passes the same bytes pointer and an absolute offset.
  at = Align4(at);
  // Text values count 16-bit units, binary values bytes.
  const size_t value_bytes = node->type == 1 ? 2u * header[1] : header[1];
  // Take a FileVersion entry at offset 0: 6 header bytes and 24 key bytes end at 30, padded to 32.
  // Its value of 11 units takes 22 bytes and ends at 54, which is the node's length, so no
  // children follow.
  if (at + value_bytes > node_end) return false;
  node->value.assign(bytes + at, bytes + at + value_bytes);
  for (at = Align4(at + value_bytes); at < node_end;) {
    Node child;
    // The parent's end is the child's limit, so a child cannot claim bytes beyond its parent. A
    // failure at any depth rejects the whole block.
    if (!ReadNode(bytes, at, node_end, &child)) return false;
    // A node's length leaves out the padding before its next sibling, so the offset is aligned
    // again here.
    at = Align4(at + child.length);
    node->children.push_back(std::move(child));
  }
  return true;
}

std::vector<std::wstring> Keys(const Node& node) {
  std::vector<std::wstring> keys;
  for (const Node& child : node.children) keys.push_back(child.key);
  return keys;
}

std::wstring TextOf(const Node& node) {
  // The terminator stays in the result, unlike a string built from a plain pointer, so callers
  // must include it when comparing.
  std::wstring text(node.value.size() / 2, L'\0');
  std::memcpy(&text[0], node.value.data(), text.size() * 2);
  return text;
}

class RawVersionBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    HRSRC resource = FindResourceExW(Module(), MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), kLanguage);
    ASSERT_NE(resource, nullptr) << "no version resource 1 in language 0x0411";
    const DWORD size = SizeofResource(Module(), resource);
    const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(Module(), resource)));
    ASSERT_NE(bytes, nullptr);
    // ReadNode copies keys and values into root_, so the tests no longer need the resource
    // pointer.
    ASSERT_TRUE(ReadNode(bytes, 0, size, &root_)) << "malformed version block";
    EXPECT_EQ(root_.length, size) << "the block must fill its resource";
  }
  Node root_;
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
  // The enumeration passes its LONG_PTR argument through unchanged; here it carries the address of
  // the caller's vector. Returning TRUE asks for the next item.
  reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
  return TRUE;
}

BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
  // For a resource with an integer name the pointer value is the number itself, so it is stored as
  // an integer and never dereferenced.
  reinterpret_cast<std::vector<ULONG_PTR>*>(list)->push_back(reinterpret_cast<ULONG_PTR>(name));
  return TRUE;
}

TEST(VersionResource, OneBlockFiledUnderJapanese) {
  std::vector<ULONG_PTR> names;
  EnumResourceNamesW(Module(), MAKEINTRESOURCEW(16), CollectName, reinterpret_cast<LONG_PTR>(&names));
  EXPECT_EQ(names, std::vector<ULONG_PTR>{1});
  std::vector<WORD> languages;
  EnumResourceLanguagesW(Module(), MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), CollectLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  EXPECT_EQ(languages, std::vector<WORD>{kLanguage});
}

TEST_F(RawVersionBlock, FixedPartThenStringAndTranslationTables) {
  EXPECT_EQ(root_.key, L"VS_VERSION_INFO");
  ASSERT_EQ(root_.value.size(), sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  // Copied out because a byte vector's storage is not typed as this structure.
  std::memcpy(&fixed, root_.value.data(), sizeof fixed);
  ExpectFixedPart(fixed);
  EXPECT_EQ(Keys(root_), (std::vector<std::wstring>{L"StringFileInfo", L"VarFileInfo"}));
}

TEST_F(RawVersionBlock, StringTableHoldsExactlySixEntriesInOrder) {
  ASSERT_EQ(root_.children.size(), 2u);
  const Node& string_info = root_.children[0];
  // Matching the single key also proves that children[0] exists before it is used below.
  ASSERT_EQ(Keys(string_info), std::vector<std::wstring>{kStringTable});
  const Node& table = string_info.children[0];
  // Equal sizes keep the loop's index within kStrings; the fatal form stops the test before a
  // longer table could run past it.
  ASSERT_EQ(table.children.size(), std::size(kStrings));
  for (size_t i = 0; i < table.children.size(); ++i) {
    const Node& entry = table.children[i];
    EXPECT_EQ(entry.key, kStrings[i].key) << "entry " << i;
    EXPECT_EQ(entry.type, 1) << "entry " << i;
    // The value is stored with its terminator.
    EXPECT_EQ(TextOf(entry), std::wstring(kStrings[i].value) + L'\0') << "entry " << i;
  }
}

TEST_F(RawVersionBlock, TranslationEntry) {
  ASSERT_EQ(root_.children.size(), 2u);
  const Node& var_info = root_.children[1];
  ASSERT_EQ(Keys(var_info), std::vector<std::wstring>{L"Translation"});
  // The two WORDs in little-endian order: 0x0411 is stored as 11 04, and 0x04B0 as B0 04.
  const std::vector<unsigned char> expected = {0x11, 0x04, 0xB0, 0x04};
  EXPECT_EQ(var_info.children[0].value, expected);
}

}  // namespace
}  // namespace zirori::test
