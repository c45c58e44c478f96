// kernel32 stand-in: memory with page protections below 4 GiB, the code-page conversions and
// string comparison. (The time functions are in kernel32_time.cpp.)
//
// Text inside the system is Shift JIS, so the ANSI and OEM code pages (0, 1, 3) are code page
// 932; 65001 is UTF-8. Conversions go through iconv with the C library's own converters,
// "CP932" and not "SHIFT_JIS": the latter reads 0x5C as a yen sign, and the backslash of a
// path must come back as a backslash.
#include <errno.h>
#include <iconv.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "wincore_heap.h"
#include "win_layouts.h"

namespace {

constexpr win_word MEM_COMMIT = 0x1000;
constexpr win_word MEM_RESERVE = 0x2000;
constexpr win_word MEM_TOP_DOWN = 0x100000;

constexpr win_word CP_UTF8 = 65001;
constexpr win_word MB_PRECOMPOSED = 0x1, MB_COMPOSITE = 0x2, MB_USEGLYPHCHARS = 0x4, MB_ERR_INVALID_CHARS = 0x8;
constexpr win_word WC_DISCARDNS = 0x10, WC_SEPCHARS = 0x20, WC_DEFAULTCHAR = 0x40, WC_ERR_INVALID_CHARS = 0x80,
                   WC_COMPOSITECHECK = 0x200, WC_NO_BEST_FIT_CHARS = 0x400;

constexpr win_word NORM_IGNORECASE = 0x1, LINGUISTIC_IGNORECASE = 0x10;
// Flags CompareStringA takes without effect: its order is the bytes' order.
constexpr win_word kCompareIgnored = 0x2 | 0x4 | 0x8 | 0x20 | 0x1000 | 0x10000 | 0x20000 | 0x08000000;

constexpr win_word CSTR_LESS_THAN = 1, CSTR_EQUAL = 2, CSTR_GREATER_THAN = 3;

int protection_of(win_word page) {
  switch (page) {
    case 0x01: return PROT_NONE;
    case 0x02: return PROT_READ;
    case 0x04: return PROT_READ | PROT_WRITE;
    case 0x10: return PROT_EXEC;
    case 0x20: return PROT_READ | PROT_EXEC;
    case 0x40: return PROT_READ | PROT_WRITE | PROT_EXEC;
    default: return -1;
  }
}

const char* charset_of(win_word code_page) {
  switch (code_page) {
    case 0:    // CP_ACP
    case 1:    // CP_OEMCP
    case 3:    // CP_THREAD_ACP
    case 932: return "CP932";
    case CP_UTF8: return "UTF-8";
    default: return nullptr;
  }
}

bool is_lead_byte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Converts `n` bytes at `in`, appending to `out`. Where the converter stops at input it cannot
// convert (invalid, cut short at the end, or without a counterpart), `bad(at, left, out)`
// appends what stands for it and answers how many bytes to pass over; 0 ends the conversion
// as failed.
template <class Bad>
bool convert(const char* to, const char* from, const char* in, size_t n, std::string& out, Bad bad) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* ip = const_cast<char*>(in);
  size_t left = n;
  char buf[1024];
  bool ok = true;
  while (ok && left > 0) {
    char* op = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &ip, &left, &op, &room);
    out.append(buf, static_cast<size_t>(op - buf));
    if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
    if (errno != EILSEQ && errno != EINVAL) {
      ok = false;
      break;
    }
    size_t skip = bad(ip, left, out);
    if (skip == 0 || skip > left) ok = false;
    ip += skip;
    left -= skip;
  }
  iconv_close(cd);
  return ok;
}

uint16_t unit_at(const char* p) {
  uint16_t u;
  std::memcpy(&u, p, 2);
  return u;
}
bool is_high_surrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void append_unit(std::string& out, uint16_t u) {
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

// Puts `bytes` at `dest`, which holds `room` elements of `unit` bytes: the element count, or
// (for `room` 0) the count needed; 0 when it does not fit.
win_word deliver(const std::string& bytes, size_t unit, win_word dest, win_word room) {
  size_t count = bytes.size() / unit;
  if (count > 0x7FFFFFFF) return 0;
  if (room == 0) return static_cast<win_word>(count);
  if (count > room) return 0;
  std::memcpy(wincore_ptr<void>(dest), bytes.data(), bytes.size());
  return static_cast<win_word>(count);
}

struct sjis_cursor {
  const unsigned char* p;
  size_t n, i;
  bool trail;  // the next byte is the second byte of a character: never folded
  bool fold;
  bool more() const { return i < n; }
  unsigned char next() {
    unsigned char b = p[i++];
    if (trail) {
      trail = false;
    } else if (is_lead_byte(b) && i < n) {
      trail = true;
    } else if (fold && b >= 'A' && b <= 'Z') {
      b = static_cast<unsigned char>(b + 32);
    }
    return b;
  }
};

}  // namespace

// Committed pages only: without MEM_COMMIT there is nothing to hand out, and a place of the
// caller's choosing (lpAddress) cannot be promised. The pages stay for the process.
WIN_EXPORT win_word VirtualAlloc(win_word lpAddress, win_word dwSize, win_word flAllocationType,
                                 win_word flProtect) {
  if (lpAddress || dwSize == 0 || !(flAllocationType & MEM_COMMIT) ||
      (flAllocationType & ~(MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN)))
    return 0;
  int protection = protection_of(flProtect);
  if (protection < 0) return 0;
  return wincore_word(wincore_map_low(dwSize, protection));
}

// Input that is not valid in the code page becomes U+30FB (code page 932) or U+FFFD (UTF-8),
// or fails the call under MB_ERR_INVALID_CHARS.
WIN_EXPORT win_word MultiByteToWideChar(win_word CodePage, win_word dwFlags, win_word lpMultiByteStr,
                                        win_word cbMultiByte, win_word lpWideCharStr, win_word cchWideChar) {
  const char* charset = charset_of(CodePage);
  win_word allowed = CodePage == CP_UTF8 ? MB_ERR_INVALID_CHARS
                                         : MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  if (!charset || (dwFlags & ~allowed) || !lpMultiByteStr || cbMultiByte == 0 ||
      static_cast<int32_t>(cbMultiByte) < -1 || static_cast<int32_t>(cchWideChar) < 0 ||
      (cchWideChar && !lpWideCharStr))
    return 0;
  const char* in = wincore_ptr<const char>(lpMultiByteStr);
  size_t n = static_cast<int32_t>(cbMultiByte) == -1 ? std::strlen(in) + 1 : cbMultiByte;
  uint16_t replacement = CodePage == CP_UTF8 ? 0xFFFD : 0x30FB;
  bool strict = dwFlags & MB_ERR_INVALID_CHARS;
  std::string out;
  bool ok = convert("UTF-16LE", charset, in, n, out, [&](const char*, size_t, std::string& o) -> size_t {
    if (strict) return 0;
    append_unit(o, replacement);
    return 1;
  });
  if (!ok) return 0;
  return deliver(out, 2, lpWideCharStr, cchWideChar);
}

// A character the code page cannot hold becomes the default character (the first character
// of lpDefaultChar, else "?") and sets *lpUsedDefaultChar; an unpaired surrogate likewise,
// or for UTF-8 becomes U+FFFD (failing the call under WC_ERR_INVALID_CHARS).
WIN_EXPORT win_word WideCharToMultiByte(win_word CodePage, win_word dwFlags, win_word lpWideCharStr,
                                        win_word cchWideChar, win_word lpMultiByteStr, win_word cbMultiByte,
                                        win_word lpDefaultChar, win_word lpUsedDefaultChar) {
  const char* charset = charset_of(CodePage);
  bool utf8 = CodePage == CP_UTF8;
  win_word allowed = utf8 ? WC_ERR_INVALID_CHARS
                          : WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS;
  if (!charset || (dwFlags & ~allowed) || !lpWideCharStr || cchWideChar == 0 ||
      static_cast<int32_t>(cchWideChar) < -1 || static_cast<int32_t>(cbMultiByte) < 0 ||
      (cbMultiByte && !lpMultiByteStr) || (utf8 && (lpDefaultChar || lpUsedDefaultChar)))
    return 0;
  const char* in = wincore_ptr<const char>(lpWideCharStr);
  size_t units;
  if (static_cast<int32_t>(cchWideChar) == -1) {
    for (units = 0; unit_at(in + 2 * units) != 0; units++) {
    }
    units++;
  } else {
    units = cchWideChar;
  }
  std::string fallback = "?";
  if (lpDefaultChar) {
    const char* d = wincore_ptr<const char>(lpDefaultChar);
    size_t length = is_lead_byte(static_cast<unsigned char>(d[0])) && d[1] ? 2 : d[0] ? 1 : 0;
    if (length) fallback.assign(d, length);
  }
  bool strict = dwFlags & WC_ERR_INVALID_CHARS;
  bool used = false;
  std::string out;
  auto bad = [&](const char* at, size_t left, std::string& o) -> size_t {
    if (left < 2) return 0;
    uint16_t u = unit_at(at);
    bool pair = is_high_surrogate(u) && left >= 4 && is_low_surrogate(unit_at(at + 2));
    bool unpaired = !pair && (is_high_surrogate(u) || is_low_surrogate(u));
    if (utf8) {
      if (strict || !unpaired) return 0;
      o += "\xEF\xBF\xBD";
      return 2;
    }
    o += fallback;
    used = true;
    return pair ? 4 : 2;
  };
  if (!convert(charset, "UTF-16LE", in, 2 * units, out, bad)) return 0;
  if (lpUsedDefaultChar) {
    uint32_t flag = used ? 1 : 0;
    std::memcpy(wincore_ptr<void>(lpUsedDefaultChar), &flag, sizeof flag);
  }
  return deliver(out, 1, lpMultiByteStr, cbMultiByte);
}

// Byte order, a shorter text before a longer one it begins. Case is folded for the ASCII
// letters only, to lower case, and never in the second byte of a Shift JIS character (0x41 to
// 0x5A is a valid second byte). A negative length means the text ends at its zero byte; the
// locale does not matter.
WIN_EXPORT win_word CompareStringA(win_word Locale, win_word dwCmpFlags, win_word lpString1, win_word cchCount1,
                                   win_word lpString2, win_word cchCount2) {
  (void)Locale;
  if (!lpString1 || !lpString2 || (dwCmpFlags & ~(NORM_IGNORECASE | LINGUISTIC_IGNORECASE | kCompareIgnored)))
    return 0;
  const char* s1 = wincore_ptr<const char>(lpString1);
  const char* s2 = wincore_ptr<const char>(lpString2);
  size_t n1 = static_cast<int32_t>(cchCount1) < 0 ? std::strlen(s1) : cchCount1;
  size_t n2 = static_cast<int32_t>(cchCount2) < 0 ? std::strlen(s2) : cchCount2;
  bool fold = dwCmpFlags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE);
  sjis_cursor a{reinterpret_cast<const unsigned char*>(s1), n1, 0, false, fold};
  sjis_cursor b{reinterpret_cast<const unsigned char*>(s2), n2, 0, false, fold};
  while (a.more() && b.more()) {
    unsigned char x = a.next(), y = b.next();
    if (x != y) return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  if (a.more()) return CSTR_GREATER_THAN;
  if (b.more()) return CSTR_LESS_THAN;
  return CSTR_EQUAL;
}
