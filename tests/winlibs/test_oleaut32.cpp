// oleaut32: BSTR layout, VARIANT conversion (rounding, texts, overflow, in place), clearing
// through an object's vtable, and DispGetParam's argument lookup.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <new>
#include <string>

#include "win_layouts.h"
#include "wincore_heap.h"

extern "C" {
// Every argument and result is a win_word or HRESULT, so pointers are passed as wincore addresses
// made by wincore_word.
win_word VariantInit(win_word pvarg);
win_hresult VariantClear(win_word pvarg);
win_hresult VariantChangeType(win_word pvargDest, win_word pvarSrc, win_word wFlags, win_word vt);
win_word SysAllocString(win_word psz);
win_word SysAllocStringLen(win_word pch, win_word cch);
win_word SysFreeString(win_word bstr);
win_word SysStringLen(win_word bstr);
win_hresult DispGetParam(win_word pdispparams, win_word position, win_word vtTarg,
                         win_word pvarResult, win_word puArgErr);
}

namespace {

template <class T>
T* low_new(size_t count = 1) {
  void* p = wincore_alloc(sizeof(T) * count);
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}

// A zero-terminated 16-bit copy of an ASCII text, in low memory.
win_word wide(const std::string& s) {
  uint16_t* w = low_new<uint16_t>(s.size() + 1);
  // Each byte is widened as unsigned, so a byte above 0x7F never sign-extends; only ASCII texts
  // are passed.
  for (size_t i = 0; i < s.size(); i++) w[i] = static_cast<unsigned char>(s[i]);
  return wincore_word(w);
}

// Keeps the low byte of each unit for as many units as SysStringLen reports, so zero units inside
// the text are kept.
std::string narrow(win_word bstr) {
  std::string s;
  const uint16_t* u = wincore_ptr<const uint16_t>(bstr);
  for (win_word i = 0; i < SysStringLen(bstr); i++) s += static_cast<char>(u[i]);
  return s;
}

// The four bytes just before the BSTR hold its length in bytes, read with memcpy, whatever their
// alignment: "hello" gives 10.
uint32_t byte_prefix(win_word bstr) {
  uint32_t n;
  std::memcpy(&n, wincore_ptr<const char>(bstr) - 4, 4);
  return n;
}

// ---- BSTRs ---------------------------------------------------------------------------------
TEST(Bstr, LengthPrefixTerminatorAndLowAddress) {
  // src holds 'a', 0, 'c', 'd'; a length of 3 must copy the zero unit and stop before 'd'.
  const uint16_t abc[] = {'a', 0, 'c', 'd'};
  uint16_t* src = low_new<uint16_t>(4);
  std::memcpy(src, abc, sizeof abc);
  struct row {
    const char* what;
    win_word bstr;
    std::u16string units;
  } rows[] = {
      {"SysAllocString", SysAllocString(wide("hello")), u"hello"},
      {"SysAllocString of an empty text", SysAllocString(wide("")), u""},
      {"SysAllocStringLen keeps zero units", SysAllocStringLen(wincore_word(src), 3),
       std::u16string(u"a\0c", 3)},
      {"SysAllocStringLen of a null source", SysAllocStringLen(0, 3), std::u16string(3, u'\0')},
      {"SysAllocStringLen(0, 0)", SysAllocStringLen(0, 0), u""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NE(r.bstr, 0u);
    EXPECT_EQ(SysStringLen(r.bstr), r.units.size());
    EXPECT_EQ(byte_prefix(r.bstr), 2 * r.units.size());
    const uint16_t* u = wincore_ptr<const uint16_t>(r.bstr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(u), r.units.size()), r.units);
    // One zero unit follows the counted units even when they themselves hold zeros.
    EXPECT_EQ(u[r.units.size()], 0) << "terminator";
    SysFreeString(r.bstr);
  }
  // A null source gives no string, and a null BSTR has length 0 and may be freed.
  EXPECT_EQ(SysAllocString(0), 0u);
  EXPECT_EQ(SysStringLen(0), 0u);
  SysFreeString(0);
}

// ---- a counting object ---------------------------------------------------------------------
// An interface pointer as a program hands it over: a low record whose first word addresses a
// vtable of 32-bit code addresses. The methods are reached through low jump stubs, as any
// code outside the first 4 GiB would have to be.
struct object_counts {
  int add_refs;
  int releases;
  win_word last_this;
};
// Reset each time counting_object is called, though the object itself is made only once.
object_counts counts;

// Always refuses, returning E_NOINTERFACE.
win_word count_query_interface(win_word self) {
  counts.last_this = self;
  return static_cast<win_word>(WIN_E_NOINTERFACE);
}
// Returns the new count, as a reference-count method does.
win_word count_add_ref(win_word self) {
  counts.last_this = self;
  return static_cast<win_word>(++counts.add_refs);
}
win_word count_release(win_word self) {
  counts.last_this = self;
  return static_cast<win_word>(++counts.releases);
}

// movabs rax, target; jmp rax
win_word low_stub(win_word (*target)(win_word)) {
  unsigned char* page = static_cast<unsigned char*>(wincore_map_low(4096, PROT_READ | PROT_WRITE));
  if (!page) throw std::bad_alloc();
  uint64_t address = reinterpret_cast<uintptr_t>(target);
  page[0] = 0x48;
  page[1] = 0xB8;
  std::memcpy(page + 2, &address, 8);
  page[10] = 0xFF;
  page[11] = 0xE0;
  if (mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0) throw std::bad_alloc();
  return wincore_word(page);
}

win_word counting_object() {
  static win_word object;  // made once: its stubs are pages of their own
  if (!object) {
    // Vtable entries 0, 1 and 2 lead to the query, add-reference and release functions, in that
    // order.
    win_word* vtable = low_new<win_word>(3);
    vtable[0] = low_stub(count_query_interface);
    vtable[1] = low_stub(count_add_ref);
    vtable[2] = low_stub(count_release);
    // The record's first word addresses the vtable; its second word is not set.
    win_word* record = low_new<win_word>(2);
    record[0] = wincore_word(vtable);
    object = wincore_word(record);
  }
  counts = object_counts{};
  return object;
}

// ---- VARIANTs ------------------------------------------------------------------------------
WIN_VARIANT* new_variant() {
  // Preset to a value VariantInit must overwrite, so the check proves it wrote VT_EMPTY.
  WIN_VARIANT* v = low_new<WIN_VARIANT>();
  v->vt = 0xEEEE;  // what VariantInit must change
  VariantInit(wincore_word(v));
  EXPECT_EQ(v->vt, WIN_VT_EMPTY);
  return v;
}

// Only the field that vt selects is used; number holds every numeric kind.
struct value {
  uint16_t vt;
  double number;     // I2, I4, BOOL, R8
  const char* text;  // BSTR
};

void store(WIN_VARIANT* v, const value& x) {
  v->vt = x.vt;
  switch (x.vt) {
    case WIN_VT_I2: v->iVal = static_cast<int16_t>(x.number); break;
    case WIN_VT_I4: v->lVal = static_cast<int32_t>(x.number); break;
    case WIN_VT_BOOL: v->boolVal = static_cast<int16_t>(x.number); break;
    case WIN_VT_R8: v->dblVal = x.number; break;
    // A new BSTR for each store; VariantClear frees it later.
    case WIN_VT_BSTR: v->bstrVal = SysAllocString(wide(x.text)); break;
    default: break;
  }
}

void expect_holds(const WIN_VARIANT* v, const value& x) {
  // A wrong vt ends this helper there, so the value is not read under the wrong type.
  ASSERT_EQ(v->vt, x.vt);
  switch (x.vt) {
    case WIN_VT_I2: EXPECT_EQ(v->iVal, x.number); break;
    case WIN_VT_I4: EXPECT_EQ(v->lVal, x.number); break;
    case WIN_VT_BOOL: EXPECT_EQ(v->boolVal, x.number); break;
    case WIN_VT_R8: EXPECT_EQ(v->dblVal, x.number); break;
    case WIN_VT_BSTR: EXPECT_EQ(narrow(v->bstrVal), x.text); break;
    default: break;
  }
}

// Short builders for the conversion table; EMPTY carries no value.
value I2(double n) { return {WIN_VT_I2, n, nullptr}; }
value I4(double n) { return {WIN_VT_I4, n, nullptr}; }
value R8(double n) { return {WIN_VT_R8, n, nullptr}; }
value BOOL(double n) { return {WIN_VT_BOOL, n, nullptr}; }
value BSTR(const char* s) { return {WIN_VT_BSTR, 0, s}; }
value EMPTY() { return {WIN_VT_EMPTY, 0, nullptr}; }

struct conversion {
  value from;
  uint16_t vt;
  win_hresult hr;
  // Ignored, and left as {}, when the row expects a failure.
  value to;  // when hr is S_OK
};

// Worked rounding: R8(2147483647.5) goes to the even 2147483648, past the I4 maximum, so it
// overflows; R8(-2147483648.4) rounds to -2147483648, still in range; R8(32767.5) becomes 32768,
// past I2. "1e-400" underflows to 0 and succeeds, while "-1e400" overflows.
const conversion conversions[] = {
    // texts to numbers: the whole text, blanks around it
    {BSTR("42"), WIN_VT_I4, WIN_S_OK, I4(42)},
    {BSTR(" \t-7  "), WIN_VT_I2, WIN_S_OK, I2(-7)},
    {BSTR("+1e3"), WIN_VT_I4, WIN_S_OK, I4(1000)},
    {BSTR("-1.5E2"), WIN_VT_R8, WIN_S_OK, R8(-150)},
    {BSTR(".5"), WIN_VT_R8, WIN_S_OK, R8(0.5)},
    {BSTR("1e-400"), WIN_VT_R8, WIN_S_OK, R8(0)},
    {BSTR("2.5"), WIN_VT_I4, WIN_S_OK, I4(2)},
    {BSTR("0"), WIN_VT_BOOL, WIN_S_OK, BOOL(0)},
    {BSTR("3"), WIN_VT_BOOL, WIN_S_OK, BOOL(-1)},
    {BSTR("abc"), WIN_VT_I4, WIN_DISP_E_TYPEMISMATCH, {}},
    {BSTR(""), WIN_VT_I4, WIN_DISP_E_TYPEMISMATCH, {}},
    {BSTR("  "), WIN_VT_R8, WIN_DISP_E_TYPEMISMATCH, {}},
    {BSTR("42x"), WIN_VT_I4, WIN_DISP_E_TYPEMISMATCH, {}},
    {BSTR("4 2"), WIN_VT_I4, WIN_DISP_E_TYPEMISMATCH, {}},
    {BSTR("1e"), WIN_VT_R8, WIN_DISP_E_TYPEMISMATCH, {}},
    {BSTR("."), WIN_VT_R8, WIN_DISP_E_TYPEMISMATCH, {}},
    {BSTR("inf"), WIN_VT_R8, WIN_DISP_E_TYPEMISMATCH, {}},
    {BSTR("0x10"), WIN_VT_I4, WIN_DISP_E_TYPEMISMATCH, {}},
    // R8 to integers: a half goes to the even neighbour
    {R8(2.5), WIN_VT_I4, WIN_S_OK, I4(2)},
    {R8(3.5), WIN_VT_I4, WIN_S_OK, I4(4)},
    {R8(-2.5), WIN_VT_I4, WIN_S_OK, I4(-2)},
    {R8(-0.5), WIN_VT_I2, WIN_S_OK, I2(0)},
    {R8(2.4999), WIN_VT_I2, WIN_S_OK, I2(2)},
    {R8(-2147483648.4), WIN_VT_I4, WIN_S_OK, I4(-2147483648.0)},
    // out of range
    {I4(40000), WIN_VT_I2, WIN_DISP_E_OVERFLOW, {}},
    {I4(-32769), WIN_VT_I2, WIN_DISP_E_OVERFLOW, {}},
    {R8(2147483647.5), WIN_VT_I4, WIN_DISP_E_OVERFLOW, {}},
    {R8(32767.5), WIN_VT_I2, WIN_DISP_E_OVERFLOW, {}},
    {BSTR("99999999999"), WIN_VT_I4, WIN_DISP_E_OVERFLOW, {}},
    {BSTR("-1e400"), WIN_VT_R8, WIN_DISP_E_OVERFLOW, {}},
    // numbers to texts and between themselves
    {I4(-42), WIN_VT_BSTR, WIN_S_OK, BSTR("-42")},
    {R8(2.5), WIN_VT_BSTR, WIN_S_OK, BSTR("2.5")},
    {R8(0.1), WIN_VT_BSTR, WIN_S_OK, BSTR("0.1")},
    {R8(1e20), WIN_VT_BSTR, WIN_S_OK, BSTR("1E+20")},
    {BOOL(-1), WIN_VT_BSTR, WIN_S_OK, BSTR("-1")},
    {EMPTY(), WIN_VT_BSTR, WIN_S_OK, BSTR("")},
    {EMPTY(), WIN_VT_I4, WIN_S_OK, I4(0)},
    {I2(-5), WIN_VT_BOOL, WIN_S_OK, BOOL(-1)},
    {R8(0), WIN_VT_BOOL, WIN_S_OK, BOOL(0)},
    {BOOL(-1), WIN_VT_I4, WIN_S_OK, I4(-1)},
    {I2(-300), WIN_VT_R8, WIN_S_OK, R8(-300)},
    {BSTR("same"), WIN_VT_BSTR, WIN_S_OK, BSTR("same")},
    // no conversion
    {I4(1), WIN_VT_DISPATCH, WIN_DISP_E_TYPEMISMATCH, {}},
    {I4(1), WIN_VT_EMPTY, WIN_DISP_E_TYPEMISMATCH, {}},
    {I4(1), 99, WIN_DISP_E_BADVARTYPE, {}},
};

// Every row twice: into another VARIANT, which held an I4 before, and in place. A failure
// leaves the destination as it was.
TEST(VariantChangeType, Table) {
  for (const conversion& c : conversions) {
    for (bool in_place : {false, true}) {
      // The trace gives the row's index in the table and whether it ran in place.
      SCOPED_TRACE(testing::Message() << "row " << (&c - conversions) << (in_place ? " in place" : ""));
      WIN_VARIANT* src = new_variant();
      store(src, c.from);
      WIN_VARIANT* dest = in_place ? src : new_variant();
      // The destination holds I4 77, so a failure can be seen to leave it untouched.
      if (!in_place) store(dest, I4(77));
      // A byte copy to compare against after a failed conversion.
      WIN_VARIANT before = *dest;
      EXPECT_EQ(VariantChangeType(wincore_word(dest), wincore_word(src), 0, c.vt), c.hr);
      if (c.hr == WIN_S_OK) {
        expect_holds(dest, c.to);
        // Converting into another VARIANT must leave the source's value as it was.
        if (!in_place) expect_holds(src, c.from);
      } else {
        EXPECT_EQ(std::memcmp(dest, &before, sizeof before), 0);
      }
      // Frees any BSTR the row made, and must succeed for every type left behind.
      EXPECT_EQ(VariantClear(wincore_word(dest)), WIN_S_OK);
      if (!in_place) {
        EXPECT_EQ(VariantClear(wincore_word(src)), WIN_S_OK);
      }
    }
  }
}

// A copy of an interface pointer takes a reference, clearing gives one back through vtable
// entry 2 with the object as `this`; a null pointer calls nothing.
TEST(VariantInterfaces, ReferencesGoThroughTheVtable) {
  for (uint16_t vt : {WIN_VT_DISPATCH, WIN_VT_UNKNOWN}) {
    SCOPED_TRACE(vt);
    win_word object = counting_object();
    WIN_VARIANT* v = new_variant();
    v->vt = vt;
    v->punkVal = object;
    // Clearing calls the release entry once, takes no reference, and passes the object as this.
    ASSERT_EQ(VariantClear(wincore_word(v)), WIN_S_OK);
    EXPECT_EQ(v->vt, WIN_VT_EMPTY);
    EXPECT_EQ(counts.releases, 1);
    EXPECT_EQ(counts.add_refs, 0);
    EXPECT_EQ(counts.last_this, object);

    // Filled in by hand again, without a reference taken.
    v->vt = vt;
    v->punkVal = object;
    WIN_VARIANT* copy = new_variant();
    // Copying into another VARIANT takes one reference.
    ASSERT_EQ(VariantChangeType(wincore_word(copy), wincore_word(v), 0, vt), WIN_S_OK);
    EXPECT_EQ(copy->punkVal, object);
    EXPECT_EQ(counts.add_refs, 1);
    // Both counts are 1 before this; an in-place change to the same type must keep them equal.
    ASSERT_EQ(VariantChangeType(wincore_word(v), wincore_word(v), 0, vt), WIN_S_OK);
    EXPECT_EQ(counts.add_refs - counts.releases, 0) << "in place keeps the count";
    EXPECT_EQ(VariantChangeType(wincore_word(v), wincore_word(v), 0, WIN_VT_I4),
              WIN_DISP_E_TYPEMISMATCH);

    // With a null pointer, clearing must call nothing.
    v->punkVal = 0;
    counts = object_counts{};
    EXPECT_EQ(VariantClear(wincore_word(v)), WIN_S_OK);
    EXPECT_EQ(counts.releases, 0);
  }
}

TEST(VariantClear, UnknownTypeIsRefusedAndKept) {
  WIN_VARIANT* v = new_variant();
  // A type the function does not know, and a BSTR by reference, are refused, and vt stays as it
  // was.
  for (uint16_t vt : {uint16_t{99}, uint16_t{0x4008} /* a BSTR by reference */}) {
    v->vt = vt;
    EXPECT_EQ(VariantClear(wincore_word(v)), WIN_DISP_E_BADVARTYPE);
    EXPECT_EQ(v->vt, vt);
  }
  // A null VARIANT pointer gives E_INVALIDARG.
  EXPECT_EQ(VariantClear(0), WIN_E_INVALIDARG);
}

// ---- DispGetParam --------------------------------------------------------------------------
// f(first, "2.5", "abc") with the named argument 1 = "named": rgvarg holds the named argument
// first, then the positional ones last first.
struct dispparams_fixture {
  WIN_DISPPARAMS* params;
  WIN_VARIANT* args;
};

dispparams_fixture make_call() {
  // args[0] is the named argument; args[3], args[2] and args[1] are positions 0, 1 and 2.
  WIN_VARIANT* args = low_new<WIN_VARIANT>(4);
  store(&args[0], BSTR("named"));
  store(&args[1], BSTR("abc"));
  store(&args[2], R8(2.5));
  store(&args[3], BSTR("first"));
  win_long* ids = low_new<win_long>(1);
  ids[0] = 1;
  WIN_DISPPARAMS* p = low_new<WIN_DISPPARAMS>();
  *p = WIN_DISPPARAMS{wincore_word(args), wincore_word(ids), 4, 1};
  return {p, args};
}

TEST(DispGetParam, NamedFirstThenPositionsFromTheEnd) {
  dispparams_fixture call = make_call();
  struct row {
    win_word position;
    uint16_t vt;
    win_hresult hr;
    value result;
    win_word arg_err;  // rgvarg index reported, or 99 when untouched
  } rows[] = {
      {0, WIN_VT_BSTR, WIN_S_OK, BSTR("first"), 99},
      {1, WIN_VT_BSTR, WIN_S_OK, BSTR("named"), 99},  // the named argument hides position 1
      {2, WIN_VT_I4, WIN_DISP_E_TYPEMISMATCH, {}, 1},
      {1, WIN_VT_I4, WIN_DISP_E_TYPEMISMATCH, {}, 0},
      {0, WIN_VT_DISPATCH, WIN_DISP_E_TYPEMISMATCH, {}, 3},
      {3, WIN_VT_BSTR, WIN_DISP_E_PARAMNOTFOUND, {}, 99},
      {static_cast<win_word>(-3), WIN_VT_BSTR, WIN_DISP_E_PARAMNOTFOUND, {}, 99},
  };
  // Worked lookups: position 0 is rgvarg[3]; position 1 is the named argument at rgvarg[0];
  // position 2 is "abc" at rgvarg[1], which cannot become I4, so 1 is reported.
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "position " << static_cast<win_long>(r.position));
    WIN_VARIANT* result = new_variant();
    // Preset to 99 so a row can check that a lookup left it alone.
    win_word* arg_err = low_new<win_word>();
    *arg_err = 99;
    EXPECT_EQ(DispGetParam(wincore_word(call.params), r.position, r.vt, wincore_word(result),
                           wincore_word(arg_err)),
              r.hr);
    EXPECT_EQ(*arg_err, r.arg_err);
    if (r.hr == WIN_S_OK) {
      expect_holds(result, r.result);
    } else {
      // A failed lookup leaves the result VT_EMPTY.
      EXPECT_EQ(result->vt, WIN_VT_EMPTY);
    }
    VariantClear(wincore_word(result));
  }
  // Position 2 without a named argument in the way: the R8 rounds, the arguments stay.
  call.params->cNamedArgs = 0;
  call.params->cArgs = 3;
  call.params->rgvarg = wincore_word(call.args + 1);
  WIN_VARIANT* result = new_variant();
  EXPECT_EQ(DispGetParam(wincore_word(call.params), 1, WIN_VT_I4, wincore_word(result), 0), WIN_S_OK);
  // 2.5 rounds to the even 2.
  expect_holds(result, I4(2));
  // The argument itself still holds its R8.
  expect_holds(&call.args[2], R8(2.5));
  // Position 2 is now "abc", which cannot become I4; a null error pointer is passed here.
  EXPECT_EQ(DispGetParam(wincore_word(call.params), 2, WIN_VT_I4, wincore_word(result), 0),
            WIN_DISP_E_TYPEMISMATCH);
}

}  // namespace
