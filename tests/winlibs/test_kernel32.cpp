// kernel32: the code-page table (Shift JIS and UTF-8 both ways, sizes, short buffers, the
// default character), CompareStringA's byte order and case folding, and VirtualAlloc's
// protections. This file also holds the test program's main().
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "win_layouts.h"
#include "wincore_heap.h"

extern "C" {
// Every argument and result is a win_word, so each pointer handed to these functions is an address
// in wincore memory turned into a word by wincore_word.
win_word VirtualAlloc(win_word lpAddress, win_word dwSize, win_word flAllocationType, win_word flProtect);
win_word MultiByteToWideChar(win_word CodePage, win_word dwFlags, win_word lpMultiByteStr, win_word cbMultiByte,
                             win_word lpWideCharStr, win_word cchWideChar);
win_word WideCharToMultiByte(win_word CodePage, win_word dwFlags, win_word lpWideCharStr, win_word cchWideChar,
                             win_word lpMultiByteStr, win_word cbMultiByte, win_word lpDefaultChar,
                             win_word lpUsedDefaultChar);
win_word CompareStringA(win_word Locale, win_word dwCmpFlags, win_word lpString1, win_word cchCount1,
                        win_word lpString2, win_word cchCount2);
}

namespace {

constexpr win_word kAll = static_cast<win_word>(-1);  // a length of -1: up to the terminator

// Throws on a null result, so no test ever hands a null address where a buffer is meant.
void* low_block(size_t bytes) {
  void* p = wincore_alloc(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

// A zero-terminated copy of `s` (which may hold zero bytes) in low memory.
win_word low_bytes(const std::string& s) {
  // One byte past the copy is taken for the terminator that a length of -1 reads up to.
  char* p = static_cast<char*>(low_block(s.size() + 1));
  std::memcpy(p, s.data(), s.size());
  return wincore_word(p);
}
// The same for 16-bit units: two bytes each, plus one unit for the terminator.
win_word low_units(const std::u16string& s) {
  char16_t* p = static_cast<char16_t*>(low_block(2 * (s.size() + 1)));
  std::memcpy(p, s.data(), 2 * s.size());
  return wincore_word(p);
}

// Converts a whole text as a program does: the size first, then a buffer of that size.
std::u16string to_wide(win_word cp, const std::string& bytes) {
  win_word src = low_bytes(bytes);
  win_word n = MultiByteToWideChar(cp, 0, src, static_cast<win_word>(bytes.size()), 0, 0);
  // A failed size query returns a marker that matches no expected row, so the check fails on it.
  if (n == 0) return u"<failed>";
  auto* out = static_cast<char16_t*>(low_block(2 * n));
  EXPECT_EQ(n, MultiByteToWideChar(cp, 0, src, static_cast<win_word>(bytes.size()), wincore_word(out), n));
  return std::u16string(out, n);
}
std::string to_narrow(win_word cp, const std::u16string& units, win_word* used = nullptr) {
  win_word src = low_units(units);
  // Preset to 7 so a caller can see whether the function wrote the flag at all.
  auto* flag = static_cast<uint32_t*>(low_block(4));
  *flag = 7;
  // The flag's address is passed only when the caller wants it back.
  win_word flag_word = used ? wincore_word(flag) : 0;
  win_word n = WideCharToMultiByte(cp, 0, src, static_cast<win_word>(units.size()), 0, 0, 0, flag_word);
  if (n == 0) return "<failed>";
  char* out = static_cast<char*>(low_block(n));
  EXPECT_EQ(n, WideCharToMultiByte(cp, 0, src, static_cast<win_word>(units.size()), wincore_word(out), n, 0,
                                   flag_word));
  // The flag as the second, converting call left it.
  if (used) *used = *flag;
  return std::string(out, n);
}

// ---- code pages ----------------------------------------------------------------------------
struct text_row {
  const char* what;
  win_word cp;
  std::string bytes;
  std::u16string units;
};

// Rows with code page 0 and 1 check the ANSI and OEM selectors; each row must go to units and back
// to the same bytes.
const text_row kTexts[] = {
    {"backslash stays a backslash", 932, "C:\\dir\\", u"C:\\dir\\"},
    {"half-width kana", 932, "\xB6\xC5", u"\uFF76\uFF85"},
    {"full-width kana", 932, "\x83\x4A\x83\x69", u"\u30AB\u30CA"},
    {"kanji with a 0x5C second byte", 932, "\x95\x5C\x8E\xA6", u"\u8868\u793A"},
    {"tilde stays a tilde", 932, "~", u"~"},
    {"ANSI code page is 932", 0, "\x83\x65\x83\x58\x83\x67\\", u"\u30C6\u30B9\u30C8\\"},
    {"OEM code page is 932", 1, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
    {"UTF-8 two and three bytes", 65001, "\xC3\xA9\xE8\xA1\xA8", u"\u00E9\u8868"},
    {"UTF-8 outside the BMP is a surrogate pair", 65001, "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
};

TEST(CodePages, TextsGoBothWaysByteForByte) {
  for (const text_row& r : kTexts) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(to_wide(r.cp, r.bytes), r.units);
    // Preset to 9 so a 0 afterwards shows the function wrote the flag.
    win_word used = 9;
    // UTF-8 rows pass no flag, because the function refuses a used-default flag with UTF-8.
    EXPECT_EQ(to_narrow(r.cp, r.units, r.cp == 65001 ? nullptr : &used), r.bytes);
    if (r.cp != 65001) {
      EXPECT_EQ(used, 0u) << "the flag is cleared when no default was needed";
    }
  }
}

TEST(CodePages, UnmappableCharacterBecomesTheDefaultAndSetsTheFlag) {
  struct row {
    const char* what;
    std::u16string units;
    // When empty, no default is passed and the function's own "?" appears.
    std::string default_char;  // empty: none given
    std::string bytes;
  } rows[] = {
      {"e with acute accent", u"a\u00E9b", "", "a?b"},
      {"a surrogate pair is one character", u"x\xD83D\xDE00y", "", "x?y"},
      {"an unpaired surrogate", u"\xDC00z", "", "?z"},
      {"a given default character", u"\u00E9", "*", "*"},
      {"a given double-byte default character", u"\u00E9", "\x81\x45", "\x81\x45"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    win_word src = low_units(r.units);
    // A null address means no default character is given.
    win_word def = r.default_char.empty() ? 0 : low_bytes(r.default_char);
    auto* used = static_cast<uint32_t*>(low_block(4));
    char* out = static_cast<char*>(low_block(16));
    // All rows go to code page 932 through a 16-byte buffer; every one needs a default, so the
    // flag must come back as 1.
    win_word n = WideCharToMultiByte(932, 0, src, static_cast<win_word>(r.units.size()), wincore_word(out), 16,
                                     def, wincore_word(used));
    EXPECT_EQ(std::string(out, n), r.bytes);
    EXPECT_EQ(*used, 1u);
  }
}

TEST(CodePages, UnpairedSurrogateInUtf8) {
  win_word src = low_units(u"a\xD800");
  char* out = static_cast<char*>(low_block(8));
  // Without flags the unpaired surrogate becomes the three bytes of U+FFFD: one byte for "a" plus
  // three makes 4.
  EXPECT_EQ(WideCharToMultiByte(65001, 0, src, 2, wincore_word(out), 8, 0, 0), 4u);
  EXPECT_EQ(std::string(out, 4), "a\xEF\xBF\xBD");
  // With that flag the same input fails the whole call.
  EXPECT_EQ(WideCharToMultiByte(65001, 0x80 /* WC_ERR_INVALID_CHARS */, src, 2, wincore_word(out), 8, 0, 0), 0u);
}

TEST(CodePages, InvalidInputIsReplacedUnlessAskedToFail) {
  struct row {
    const char* what;
    win_word cp;
    std::string bytes;
    std::u16string units;
  } rows[] = {
      {"a lead byte cut off at the end", 932, "a\x83", u"a\u30FB"},
      {"a byte UTF-8 never has", 65001, "a\xFF" "b", u"a\uFFFDb"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // With flags 0 the bad input turns into a replacement unit; the same bytes with the flag below
    // must make the call fail.
    EXPECT_EQ(to_wide(r.cp, r.bytes), r.units);
    char16_t* out = static_cast<char16_t*>(low_block(16));
    EXPECT_EQ(MultiByteToWideChar(r.cp, 8 /* MB_ERR_INVALID_CHARS */, low_bytes(r.bytes),
                                  static_cast<win_word>(r.bytes.size()), wincore_word(out), 8),
              0u);
  }
}

TEST(CodePages, LengthsSizesAndShortBuffers) {
  // Four bytes: the two-byte kanji, a backslash and "a".
  win_word sjis = low_bytes("\x95\x5C\\a");  // kanji, backslash, a: 3 characters
  char16_t* wide = static_cast<char16_t*>(low_block(16));
  // -1 counts and writes the terminator; an explicit length neither.
  EXPECT_EQ(MultiByteToWideChar(932, 0, sjis, kAll, 0, 0), 4u);
  EXPECT_EQ(MultiByteToWideChar(932, 0, sjis, 4, 0, 0), 3u);
  // A marker just past the three units shows that an explicit length writes no terminator.
  wide[3] = u'#';
  EXPECT_EQ(MultiByteToWideChar(932, 0, sjis, 4, wincore_word(wide), 8), 3u);
  EXPECT_EQ(std::u16string(wide, 4), u"\u8868\\a#");
  // This time the terminator is written over the marker.
  EXPECT_EQ(MultiByteToWideChar(932, 0, sjis, kAll, wincore_word(wide), 8), 4u);
  EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"\u8868\\a\0", 4));
  // One element short: nothing is converted.
  EXPECT_EQ(MultiByteToWideChar(932, 0, sjis, kAll, wincore_word(wide), 3), 0u);

  win_word units = low_units(u"\u8868\\a");
  char* bytes = static_cast<char*>(low_block(16));
  // The kanji takes two bytes, so 3 units become 4 bytes, or 5 with the terminator when the length
  // is -1.
  EXPECT_EQ(WideCharToMultiByte(932, 0, units, kAll, 0, 0, 0, 0), 5u);
  EXPECT_EQ(WideCharToMultiByte(932, 0, units, 3, 0, 0, 0, 0), 4u);
  EXPECT_EQ(WideCharToMultiByte(932, 0, units, kAll, wincore_word(bytes), 5, 0, 0), 5u);
  EXPECT_EQ(std::string(bytes, 5), std::string("\x95\x5C\\a\0", 5));
  // One byte short of the 5 needed, so the call fails and returns 0.
  EXPECT_EQ(WideCharToMultiByte(932, 0, units, kAll, wincore_word(bytes), 4, 0, 0), 0u);
}

TEST(CodePages, BadArgumentsGiveZero) {
  win_word text = low_bytes("abc");
  win_word units = low_units(u"abc");
  win_word buf = wincore_word(low_block(16));
  win_word flag = wincore_word(low_block(4));
  struct row {
    const char* what;
    win_word result;
  } rows[] = {
      {"an unknown code page", MultiByteToWideChar(1252, 0, text, kAll, buf, 8)},
      {"no text", MultiByteToWideChar(932, 0, 0, kAll, buf, 8)},
      {"a length of 0", MultiByteToWideChar(932, 0, text, 0, buf, 8)},
      {"a length below -1", MultiByteToWideChar(932, 0, text, static_cast<win_word>(-2), buf, 8)},
      {"a negative buffer size", MultiByteToWideChar(932, 0, text, kAll, buf, kAll)},
      {"a size without a buffer", MultiByteToWideChar(932, 0, text, kAll, 0, 8)},
      {"an unknown flag", MultiByteToWideChar(932, 0x100, text, kAll, buf, 8)},
      {"a composition flag with UTF-8", MultiByteToWideChar(65001, 1, text, kAll, buf, 8)},
      {"wide: an unknown code page", WideCharToMultiByte(437, 0, units, kAll, buf, 8, 0, 0)},
      {"wide: a length of 0", WideCharToMultiByte(932, 0, units, 0, buf, 8, 0, 0)},
      {"wide: no text", WideCharToMultiByte(932, 0, 0, kAll, buf, 8, 0, 0)},
      {"wide: the used flag with UTF-8", WideCharToMultiByte(65001, 0, units, kAll, buf, 8, 0, flag)},
      {"wide: a default character with UTF-8", WideCharToMultiByte(65001, 0, units, kAll, buf, 8, text, 0)},
  };
  for (const row& r : rows) EXPECT_EQ(r.result, 0u) << r.what;
}

// ---- CompareStringA ------------------------------------------------------------------------
TEST(CompareString, ByteOrderAndAsciiCaseFolding) {
  // The results 1, 2 and 3 are less, equal and greater; flag 1 asks for case folding.
  constexpr win_word LESS = 1, EQUAL = 2, GREATER = 3, IGNORECASE = 1;
  struct row {
    const char* what;
    win_word flags;
    std::string a;
    win_word na;
    std::string b;
    win_word nb;
    win_word expected;
  } rows[] = {
      {"case folded", IGNORECASE, "CallFormula", kAll, "callformula", kAll, EQUAL},
      {"case kept", 0, "CallFormula", kAll, "callformula", kAll, LESS},
      {"bytes differ", IGNORECASE, "abc", kAll, "abd", kAll, LESS},
      {"a prefix comes first", IGNORECASE, "Call", kAll, "callformula", kAll, LESS},
      {"a longer text comes after", IGNORECASE, "callformula", kAll, "CALL", kAll, GREATER},
      {"counted lengths", 0, "abc", 2, "abd", 2, EQUAL},
      {"any negative length is up to the zero byte", 0, "abc", static_cast<win_word>(-5), "abc", kAll, EQUAL},
      {"zero bytes inside counted lengths", 0, std::string("a\0b", 3), 3, std::string("a\0c", 3), 3, LESS},
      {"empty texts", IGNORECASE, "", kAll, "", 0, EQUAL},
      {"bytes are unsigned", 0, "\xB1", kAll, "a", kAll, GREATER},
      {"folding is to lower case", IGNORECASE, "_", kAll, "A", kAll, LESS},
      {"a second byte is not folded", IGNORECASE, "\x83\x41", kAll, "\x83\x61", kAll, LESS},
      {"a second byte 'Z' is not folded", IGNORECASE, "\x83Zx", kAll, "\x83zX", kAll, LESS},
      {"after a double-byte character folding goes on", IGNORECASE, "\x83\x41Q", kAll, "\x83\x41q", kAll, EQUAL},
      {"half-width kana are not letters", IGNORECASE, "\xB1", kAll, "\xB1", kAll, EQUAL},
      {"kanji compare by bytes", IGNORECASE, "\x95\x5C", kAll, "\x93\xFA", kAll, GREATER},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Every row is compared with locale 1024.
    EXPECT_EQ(CompareStringA(1024, r.flags, low_bytes(r.a), r.na, low_bytes(r.b), r.nb), r.expected);
  }
}

TEST(CompareString, BadArgumentsGiveZero) {
  win_word s = low_bytes("x");
  // A null first or second text gives 0, the failure result.
  EXPECT_EQ(CompareStringA(1024, 1, 0, kAll, s, kAll), 0u);
  EXPECT_EQ(CompareStringA(1024, 1, s, kAll, 0, kAll), 0u);
  // A flag bit the function does not accept makes the call fail.
  EXPECT_EQ(CompareStringA(1024, 0x40000000, s, kAll, s, kAll), 0u);
  // Flags without effect here are still accepted.
  EXPECT_EQ(CompareStringA(1024, 0x1000 | 0x20000, s, kAll, s, kAll), 2u);
}

// ---- VirtualAlloc --------------------------------------------------------------------------
// The permissions /proc/self/maps shows for the mapping holding `address`.
std::string permissions_at(win_word address) {
  // The "e" in the mode is glibc's close-on-exec flag.
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return "<no maps>";
  std::string found = "<not mapped>";
  unsigned long lo, hi;
  char perms[8];
  char line[512];
  while (std::fgets(line, sizeof line, maps))
    if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && address >= lo && address < hi) found = perms;
  std::fclose(maps);
  return found;
}

// Each page protection must give a committed mapping with the matching permissions, private ("p"),
// aligned to a page.
TEST(VirtualAlloc, CommittedPagesWithTheAskedProtection) {
  constexpr win_word COMMIT = 0x1000, RESERVE = 0x2000;
  struct row {
    win_word page;
    const char* perms;
  } rows[] = {
      {0x01, "---p"}, {0x02, "r--p"}, {0x04, "rw-p"}, {0x10, "--xp"}, {0x20, "r-xp"}, {0x40, "rwxp"},
  };
  for (const row& r : rows) {
    win_word p = VirtualAlloc(0, 1024, COMMIT | RESERVE, r.page);
    ASSERT_NE(p, 0u) << r.page;
    EXPECT_EQ(p % 4096, 0u);
    EXPECT_EQ(permissions_at(p), r.perms) << r.page;
  }
  // 5000 bytes span two pages; the last byte of the second page must be readable, zero and
  // writable.
  win_word rw = VirtualAlloc(0, 5000, COMMIT, 0x04);
  ASSERT_NE(rw, 0u);
  unsigned char* bytes = wincore_ptr<unsigned char>(rw);
  EXPECT_EQ(bytes[4999], 0);
  bytes[4999] = 7;  // the size is rounded up to whole pages
  EXPECT_EQ(permissions_at(rw + 4999), "rw-p");

  struct refused {
    const char* what;
    win_word address, size, type, page;
  } bad[] = {
      {"reserve only", 0, 1024, RESERVE, 0x04},
      {"no size", 0, 0, COMMIT, 0x04},
      {"a place of the caller's choosing", 0x10000000, 1024, COMMIT, 0x04},
      {"write-copy", 0, 1024, COMMIT, 0x08},
      {"guard pages", 0, 1024, COMMIT, 0x104},
      {"no protection", 0, 1024, COMMIT, 0},
      {"an unknown allocation flag", 0, 1024, COMMIT | 0x80000, 0x04},
  };
  // Each refused request must return 0, with no mapping made.
  for (const refused& r : bad) EXPECT_EQ(VirtualAlloc(r.address, r.size, r.type, r.page), 0u) << r.what;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
