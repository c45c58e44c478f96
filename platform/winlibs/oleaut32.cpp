// The oleaut32 stand-in: VARIANTs (initialising, clearing, converting), BSTRs, and
// DispGetParam, the argument lookup of an IDispatch server.
//
// Invariants:
// - A BSTR is the word of its first 16-bit unit. The 4 bytes before it hold its length in
//   bytes, a zero unit follows its last one, and the block lies in the low heap, so a program
//   can read it with the memory-block builtins. The null word is the empty string to readers.
// - A VARIANT owns its BSTR and holds one reference on its interface pointer (VT_DISPATCH,
//   VT_UNKNOWN); a copy makes a new BSTR or takes a new reference.
// - Interface pointers are 32-bit words whose record starts with the word of a vtable of
//   32-bit code addresses; a method takes `this` as its first word. Calls into an object may
//   run a program's code (a COM method thunk ends in a Prolog callback): a VARIANT is left
//   consistent before every such call, and no lock is held across one.
// - The stand-in knows the types of win_layouts.h and VT_NULL. Anything else, by-reference
//   and array VARIANTs included, is DISP_E_BADVARTYPE.
// - The conversions are locale-independent: numbers are written and read as the C locale
//   writes them, whatever LC_NUMERIC a program sets.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "win_layouts.h"
#include "wincore_heap.h"

namespace {

constexpr uint16_t VT_NULL = 1;
constexpr int16_t VARIANT_TRUE = -1;
constexpr int16_t VARIANT_FALSE = 0;

bool failed(win_hresult hr) { return hr < 0; }

bool known_type(uint16_t vt) {
  switch (vt) {
    case WIN_VT_EMPTY:
    case VT_NULL:
    case WIN_VT_I2:
    case WIN_VT_I4:
    case WIN_VT_R8:
    case WIN_VT_BSTR:
    case WIN_VT_DISPATCH:
    case WIN_VT_ERROR:
    case WIN_VT_BOOL:
    case WIN_VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

// ---- interfaces ----------------------------------------------------------------------------
constexpr unsigned kAddRef = 1;
constexpr unsigned kRelease = 2;

typedef win_word (*unknown_method)(win_word self);

win_word call_unknown_method(win_word object, unsigned method) {
  const win_word* vtable = wincore_ptr<const win_word>(*wincore_ptr<const win_word>(object));
  unknown_method m = reinterpret_cast<unknown_method>(static_cast<uintptr_t>(vtable[method]));
  return m(object);
}

// ---- BSTRs ---------------------------------------------------------------------------------
const uint16_t* bstr_units(win_word bstr) { return wincore_ptr<const uint16_t>(bstr); }

uint32_t bstr_units_count(win_word bstr) {
  if (!bstr) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, wincore_ptr<const char>(bstr) - 4, 4);
  return bytes / 2;
}

// A new BSTR of `count` units copied from `units`, or zero units when it is null; 0 when the
// low heap cannot hold it.
win_word new_bstr(const uint16_t* units, size_t count) {
  size_t bytes = count * 2;
  if (bytes > UINT32_MAX - 6) return 0;
  char* block = static_cast<char*>(wincore_alloc(4 + bytes + 2));  // zero-filled: the terminator
  if (!block) return 0;
  uint32_t prefix = static_cast<uint32_t>(bytes);
  std::memcpy(block, &prefix, 4);
  if (units && bytes) std::memcpy(block + 4, units, bytes);
  return wincore_word(block + 4);
}

void free_bstr(win_word bstr) {
  if (bstr) wincore_free(wincore_ptr<char>(bstr) - 4);
}

// A BSTR of an ASCII text.
win_word bstr_of_ascii(const char* text, size_t n) {
  uint16_t units[64];
  if (n > sizeof units / sizeof units[0]) return 0;
  for (size_t i = 0; i < n; i++) units[i] = static_cast<unsigned char>(text[i]);
  return new_bstr(units, n);
}

// ---- numbers in text -----------------------------------------------------------------------
bool is_blank(uint16_t u) { return u == ' ' || (u >= '\t' && u <= '\r'); }
bool is_digit(uint16_t u) { return u >= '0' && u <= '9'; }

// The whole text as a decimal number: blanks, an optional sign, digits with an optional
// fraction (at least one digit on either side of the point), an optional exponent, blanks.
// DISP_E_TYPEMISMATCH for anything else, DISP_E_OVERFLOW past the range of a double; a
// number too small for one reads as zero.
win_hresult parse_number(win_word bstr, double* out) {
  const uint16_t* u = bstr_units(bstr);
  size_t n = bstr_units_count(bstr);
  size_t i = 0;
  while (i < n && is_blank(u[i])) i++;
  while (n > i && is_blank(u[n - 1])) n--;
  bool negative = false;
  if (i < n && (u[i] == '+' || u[i] == '-')) negative = u[i++] == '-';
  size_t start = i;  // what from_chars reads: the number without its sign
  size_t int_digits = 0, frac_digits = 0;
  // The decimal exponent of the first significant digit, less the written exponent: decides
  // whether a number out of a double's range is too large or too small.
  long long lead = 0;
  bool significant = false;
  while (i < n && is_digit(u[i])) {
    if (u[i] != '0' || significant) {
      if (!significant) lead = -1;
      significant = true;
      lead++;
    }
    i++, int_digits++;
  }
  if (i < n && u[i] == '.') {
    i++;
    while (i < n && is_digit(u[i])) {
      if (!significant) {
        lead--;
        if (u[i] != '0') significant = true;
      }
      i++, frac_digits++;
    }
  }
  if (int_digits + frac_digits == 0) return WIN_DISP_E_TYPEMISMATCH;
  long long exponent = 0;
  if (i < n && (u[i] == 'e' || u[i] == 'E')) {
    i++;
    bool exponent_negative = false;
    if (i < n && (u[i] == '+' || u[i] == '-')) exponent_negative = u[i++] == '-';
    size_t first = i;
    while (i < n && is_digit(u[i])) {
      if (exponent < 100000000) exponent = exponent * 10 + (u[i] - '0');
      i++;
    }
    if (i == first) return WIN_DISP_E_TYPEMISMATCH;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != n) return WIN_DISP_E_TYPEMISMATCH;
  if (!significant) {
    *out = negative ? -0.0 : 0.0;
    return WIN_S_OK;
  }
  // Only ASCII is left: narrow it for from_chars, which reads the C locale's form.
  size_t length = n - start;
  char small[128];
  char* text = length <= sizeof small ? small : new char[length];
  for (size_t k = 0; k < length; k++) text[k] = static_cast<char>(u[start + k]);
  double value = 0;
  std::from_chars_result r = std::from_chars(text, text + length, value);
  if (text != small) delete[] text;
  if (r.ec == std::errc::result_out_of_range) {
    if (lead + exponent > 0) return WIN_DISP_E_OVERFLOW;
    value = 0;
  } else if (r.ec != std::errc() || std::isinf(value)) {
    return WIN_DISP_E_OVERFLOW;
  }
  *out = negative ? -value : value;
  return WIN_S_OK;
}

// Rounds to the nearest integer, a half to the even one (independent of the FPU's mode).
double round_half_even(double d) {
  double down = std::floor(d);
  double rest = d - down;
  if (rest > 0.5) return down + 1;
  if (rest < 0.5) return down;
  return std::fmod(down, 2) == 0 ? down : down + 1;
}

// ---- conversion ----------------------------------------------------------------------------
// A number read from a VARIANT: exact when it was an integer type.
struct number {
  bool integral;
  int32_t i;
  double d;
};

win_hresult number_of(const WIN_VARIANT& v, number* n) {
  switch (v.vt) {
    case WIN_VT_EMPTY: *n = {true, 0, 0}; return WIN_S_OK;
    case WIN_VT_I2: *n = {true, v.iVal, 0}; return WIN_S_OK;
    case WIN_VT_I4: *n = {true, v.lVal, 0}; return WIN_S_OK;
    case WIN_VT_BOOL: *n = {true, v.boolVal, 0}; return WIN_S_OK;
    case WIN_VT_R8: *n = {false, 0, v.dblVal}; return WIN_S_OK;
    case WIN_VT_BSTR: {
      double d;
      win_hresult hr = parse_number(v.bstrVal, &d);
      if (failed(hr)) return hr;
      *n = {false, 0, d};
      return WIN_S_OK;
    }
    default: return WIN_DISP_E_TYPEMISMATCH;
  }
}

win_hresult integer_in(const number& n, double low, double high, int32_t* out) {
  if (n.integral) {
    if (n.i < low || n.i > high) return WIN_DISP_E_OVERFLOW;
    *out = n.i;
    return WIN_S_OK;
  }
  double r = round_half_even(n.d);
  if (!(r >= low && r <= high)) return WIN_DISP_E_OVERFLOW;  // NaN too
  *out = static_cast<int32_t>(r);
  return WIN_S_OK;
}

win_hresult text_of(const number& n, win_word* out) {
  char text[40];
  std::to_chars_result r = n.integral ? std::to_chars(text, text + sizeof text, n.i)
                                      : std::to_chars(text, text + sizeof text, n.d,
                                                      std::chars_format::general, 15);
  if (r.ec != std::errc()) return WIN_DISP_E_OVERFLOW;
  for (char* c = text; c < r.ptr; c++)
    if (*c == 'e') *c = 'E';
  *out = bstr_of_ascii(text, static_cast<size_t>(r.ptr - text));
  return *out ? WIN_S_OK : WIN_E_OUTOFMEMORY;
}

// *out := a new VARIANT of type vt holding src's value, owning what it holds. Nothing is
// changed when the conversion fails.
win_hresult convert(const WIN_VARIANT& src, uint16_t vt, WIN_VARIANT* out) {
  if (!known_type(src.vt) || !known_type(vt)) return WIN_DISP_E_BADVARTYPE;
  WIN_VARIANT r{};
  r.vt = vt;
  if (src.vt == vt) {
    r.dblVal = src.dblVal;  // the whole value field
    if (vt == WIN_VT_BSTR && src.bstrVal) {
      r.bstrVal = new_bstr(bstr_units(src.bstrVal), bstr_units_count(src.bstrVal));
      if (!r.bstrVal) return WIN_E_OUTOFMEMORY;
    } else if ((vt == WIN_VT_DISPATCH || vt == WIN_VT_UNKNOWN) && src.punkVal) {
      call_unknown_method(src.punkVal, kAddRef);
    }
    *out = r;
    return WIN_S_OK;
  }
  switch (vt) {
    case WIN_VT_I2:
    case WIN_VT_I4:
    case WIN_VT_R8:
    case WIN_VT_BOOL:
    case WIN_VT_BSTR:
      break;
    default:
      return WIN_DISP_E_TYPEMISMATCH;  // to EMPTY, NULL, ERROR or an interface
  }
  number n;
  win_hresult hr = number_of(src, &n);
  if (failed(hr)) return hr;
  int32_t i;
  switch (vt) {
    case WIN_VT_I2:
      hr = integer_in(n, INT16_MIN, INT16_MAX, &i);
      r.iVal = static_cast<int16_t>(i);
      break;
    case WIN_VT_I4:
      hr = integer_in(n, INT32_MIN, INT32_MAX, &i);
      r.lVal = i;
      break;
    case WIN_VT_R8:
      r.dblVal = n.integral ? n.i : n.d;
      break;
    case WIN_VT_BOOL:
      r.boolVal = (n.integral ? n.i != 0 : n.d != 0) ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    default:  // WIN_VT_BSTR
      if (src.vt == WIN_VT_EMPTY) {
        r.bstrVal = new_bstr(nullptr, 0);
        hr = r.bstrVal ? WIN_S_OK : WIN_E_OUTOFMEMORY;
      } else {
        hr = text_of(n, &r.bstrVal);
      }
      break;
  }
  if (failed(hr)) return hr;
  *out = r;
  return WIN_S_OK;
}

// Empties the VARIANT, freeing what it owns. Its type is VT_EMPTY before a Release runs, so
// the object's code finds it consistent.
win_hresult clear(WIN_VARIANT* v) {
  if (!known_type(v->vt)) return WIN_DISP_E_BADVARTYPE;
  uint16_t vt = v->vt;
  v->vt = WIN_VT_EMPTY;
  if (vt == WIN_VT_BSTR) {
    free_bstr(v->bstrVal);
  } else if ((vt == WIN_VT_DISPATCH || vt == WIN_VT_UNKNOWN) && v->punkVal) {
    call_unknown_method(v->punkVal, kRelease);
  }
  return WIN_S_OK;
}

win_hresult change_type(WIN_VARIANT* dest, const WIN_VARIANT* src, uint16_t vt) {
  // Convert first: dest may be src, and a failure leaves dest as it was.
  WIN_VARIANT r;
  win_hresult hr = convert(*src, vt, &r);
  if (failed(hr)) return hr;
  hr = clear(dest);
  if (failed(hr)) {
    clear(&r);
    return hr;
  }
  *dest = r;
  return WIN_S_OK;
}

}  // namespace

// ---- exports -------------------------------------------------------------------------------
// VariantInit answers nothing: its result word is 0.
WIN_EXPORT win_word VariantInit(win_word pvarg) {
  if (WIN_VARIANT* v = wincore_ptr<WIN_VARIANT>(pvarg)) v->vt = WIN_VT_EMPTY;
  return 0;
}

WIN_EXPORT win_hresult VariantClear(win_word pvarg) {
  WIN_VARIANT* v = wincore_ptr<WIN_VARIANT>(pvarg);
  return v ? clear(v) : WIN_E_INVALIDARG;
}

// wFlags are not looked at: numbers and texts convert one way only.
WIN_EXPORT win_hresult VariantChangeType(win_word pvargDest, win_word pvarSrc, win_word wFlags,
                                         win_word vt) {
  (void)wFlags;
  WIN_VARIANT* dest = wincore_ptr<WIN_VARIANT>(pvargDest);
  const WIN_VARIANT* src = wincore_ptr<const WIN_VARIANT>(pvarSrc);
  if (!dest || !src) return WIN_E_INVALIDARG;
  return change_type(dest, src, static_cast<uint16_t>(vt));
}

WIN_EXPORT win_word SysAllocString(win_word psz) {
  const uint16_t* s = wincore_ptr<const uint16_t>(psz);
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) n++;
  return new_bstr(s, n);
}

WIN_EXPORT win_word SysAllocStringLen(win_word pch, win_word cch) {
  return new_bstr(wincore_ptr<const uint16_t>(pch), cch);
}

WIN_EXPORT win_word SysFreeString(win_word bstr) {
  free_bstr(bstr);
  return 0;
}

WIN_EXPORT win_word SysStringLen(win_word bstr) { return bstr_units_count(bstr); }

// The argument at `position`: the named argument whose DISPID it is, else the positional one
// (rgvarg holds the named arguments first, in the order of rgdispidNamedArgs, then the
// positional ones last first). pvarResult must be a valid VARIANT: it is converted into as by
// VariantChangeType, flags 0. A failed conversion names the argument's rgvarg index in
// *puArgErr.
WIN_EXPORT win_hresult DispGetParam(win_word pdispparams, win_word position, win_word vtTarg,
                                    win_word pvarResult, win_word puArgErr) {
  const WIN_DISPPARAMS* p = wincore_ptr<const WIN_DISPPARAMS>(pdispparams);
  WIN_VARIANT* result = wincore_ptr<WIN_VARIANT>(pvarResult);
  if (!p || !result) return WIN_E_INVALIDARG;
  const WIN_VARIANT* args = wincore_ptr<const WIN_VARIANT>(p->rgvarg);
  const win_long* names = wincore_ptr<const win_long>(p->rgdispidNamedArgs);
  win_word named = p->cNamedArgs <= p->cArgs ? p->cNamedArgs : p->cArgs;
  win_word index = p->cArgs;  // none yet
  for (win_word i = 0; i < named && names; i++) {
    if (names[i] == static_cast<win_long>(position)) {
      index = i;
      break;
    }
  }
  if (index == p->cArgs && position < p->cArgs - named) index = p->cArgs - 1 - position;
  if (index == p->cArgs || !args) return WIN_DISP_E_PARAMNOTFOUND;
  win_hresult hr = change_type(result, &args[index], static_cast<uint16_t>(vtTarg));
  if (hr == WIN_DISP_E_TYPEMISMATCH) {
    if (win_word* err = wincore_ptr<win_word>(puArgErr)) *err = index;
  }
  return hr;
}
