// What the COM test server and its client share: the class's identity, the server's switches,
// the members of its object, and small helpers for 32-bit words (low wide strings, GUIDs,
// calls through a vtable of 32-bit code addresses).
#pragma once
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "ole32_api.h"
#include "win_layouts.h"
#include "wincore_heap.h"

// The oleaut32 and user32 functions the tests use.
extern "C" {
win_word SysAllocStringLen(win_word pch, win_word cch);
win_word SysFreeString(win_word bstr);
win_word SysStringLen(win_word bstr);
win_word VariantInit(win_word pvarg);
win_hresult VariantClear(win_word pvarg);
win_hresult VariantChangeType(win_word pvargDest, win_word pvarSrc, win_word wFlags, win_word vt);
win_word GetMessageA(win_word lpMsg, win_word hWnd, win_word wMsgFilterMin, win_word wMsgFilterMax);
win_word DispatchMessageA(win_word lpMsg);
win_word PostQuitMessage(win_word nExitCode);
}

namespace comtest {

constexpr char kProgId[] = "Orvel.TestServer";
// The class the server registers unless /Clsid= names another.
constexpr char kClsid[] = "{5E0A7C21-3B4D-4F6A-9C1E-2D7B8A90F153}";

// The server's switches (any other word of its command line is ignored):
//   /Multi          registers its class multi-use (REGCLS_MULTIPLEUSE) instead of single-use
//   /NoBind         never registers its class: waits until it is killed
//   /PidFile=PATH   writes its process id and a line end to PATH before anything else
//   /Clsid={...}    serves that class instead of kClsid
constexpr char kSwitchMulti[] = "/Multi";
constexpr char kSwitchNoBind[] = "/NoBind";
constexpr char kSwitchPidFile[] = "/PidFile=";
constexpr char kSwitchClsid[] = "/Clsid=";

// The members of the server's object, by DISPID. Clients learn them through GetIDsOfNames.
enum member_id : int32_t { kEcho = 1, kAdd, kAnswer, kItem, kChild, kLive, kNameLookups, kPid, kFail };
struct member {
  const char* name;
  int32_t dispid;
  win_word args;  // positional arguments of a get or a call
};
constexpr member kMembers[] = {
    {"Echo", kEcho, 1}, {"Add", kAdd, 2},     {"Answer", kAnswer, 0}, {"Item", kItem, 1},
    {"Child", kChild, 0}, {"Live", kLive, 0}, {"NameLookups", kNameLookups, 1},
    {"Pid", kPid, 0},   {"Fail", kFail, 0},
};

// What Fail puts into the caller's EXCEPINFO.
constexpr uint16_t kFailCode = 1234;
constexpr char kFailSource[] = "Orvel.TestServer";
constexpr char kFailDescription[] = "Fail always fails";
constexpr char kFailHelpFile[] = "testserver.hlp";

constexpr win_word kLcidUserDefault = 0x400;

// ---- low memory ----------------------------------------------------------------------------
template <class T>
T* low_new(size_t count = 1) {
  void* p = wincore_alloc(sizeof(T) * count);
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}

inline win_word word_of(const void* p) { return wincore_word(p); }

// A NUL-terminated copy of an ASCII text as 16-bit units in the low heap.
inline win_word low_wide(const std::string& text) {
  uint16_t* w = low_new<uint16_t>(text.size() + 1);
  for (size_t i = 0; i < text.size(); i++) w[i] = static_cast<unsigned char>(text[i]);
  return word_of(w);
}

// The units of a BSTR as a narrow string (each unit must be ASCII to read back as sent).
inline std::string narrow(win_word bstr) {
  std::string out;
  if (!bstr) return out;
  uint32_t bytes;
  std::memcpy(&bytes, wincore_ptr<const char>(bstr) - 4, 4);
  const uint16_t* u = wincore_ptr<const uint16_t>(bstr);
  for (uint32_t i = 0; i < bytes / 2; i++) out += static_cast<char>(u[i] < 128 ? u[i] : '?');
  return out;
}

// A BSTR of an ASCII text.
inline win_word low_bstr(const std::string& text) {
  win_word w = low_wide(text);
  win_word b = SysAllocStringLen(w, static_cast<win_word>(text.size()));
  wincore_free(wincore_ptr<void>(w));
  return b;
}

// A copy of a GUID in the low heap.
inline WIN_GUID* low_guid(const WIN_GUID& g) {
  WIN_GUID* copy = low_new<WIN_GUID>();
  *copy = g;
  return copy;
}

// A GUID from its text with braces, through CLSIDFromString; a null block when refused.
inline WIN_GUID* guid_of(const std::string& text) {
  WIN_GUID* g = low_new<WIN_GUID>();
  win_word w = low_wide(text);
  win_hresult hr = static_cast<win_hresult>(CLSIDFromString(w, word_of(g)));
  wincore_free(wincore_ptr<void>(w));
  if (hr != WIN_S_OK) {
    wincore_free(g);
    return nullptr;
  }
  return g;
}

// ---- calls through a vtable ----------------------------------------------------------------
inline win_word method_address(win_word object, unsigned index) {
  const win_word* vtable = wincore_ptr<const win_word>(*wincore_ptr<const win_word>(object));
  return vtable[index];
}

// Calls method `index` of the interface `object` with the words `args`, `this` first.
template <class... Args>
win_word call_method(win_word object, unsigned index, Args... args) {
  typedef win_word (*fn)(win_word, decltype(static_cast<win_word>(args))...);
  fn f = reinterpret_cast<fn>(static_cast<uintptr_t>(method_address(object, index)));
  return f(object, static_cast<win_word>(args)...);
}


}  // namespace comtest
