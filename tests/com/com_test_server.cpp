// com_test_server: a local COM server for the tests of the OLE32 stand-in. COM starts it
// through the LocalServer32 command of its class (ProgID Orvel.TestServer); it registers its
// class factory, serves calls from its message loop and ends as described below.
//
// Its object (IDispatch; every member a method or a property get unless said otherwise):
//   Echo(x)          x, unchanged
//   Add(a, b)        a + b: a 32-bit integer when both are integers, else a double
//   Answer           the string "42"
//   Item(i)          indexed property, i from 0 to 7; its put takes the value only as the
//                    named argument DISPID_PROPERTYPUT (-3)
//   Child            a new object
//   Live             how many objects are alive
//   NameLookups(n)   how many times GetIDsOfNames looked up the name n, ignoring case
//   Pid              the server's process id
//   Fail             DISP_E_EXCEPTION, with an EXCEPINFO holding three strings
//
// Its end: a single-use server (the default) posts WM_QUIT when its last object is released,
// then revokes its class, uninitialises and exits with status 0. A multi-use server (/Multi)
// keeps its class registered for new clients when its objects are gone and serves until it is
// killed. A call on an object already released, which the library must never pass on, is
// reported on standard error and ends the server with status 70, so a client sees the fault.
//
// Switches: see com_test.h. Exit status: 0 normal end; 2 an unwritable pid file or a /Clsid=
// that is not a CLSID; 3 OleInitialize failed (or no low page for the stubs);
// 4 the class could not be registered; 5 GetMessageA failed; 70 a call on a dead object.
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "com_test.h"

using namespace comtest;

namespace {

constexpr size_t kItems = 8;

// A COM record: its first word is the vtable's, the rest is ours.
struct object {
  win_word vtable;
  int32_t refs;
  bool dead;
  WIN_VARIANT items[kItems];
};

bool multi_use = false;
int live = 0;
int locks = 0;
int32_t factory_refs = 0;
std::map<std::string, int> lookups;  // lower-case name -> GetIDsOfNames lookups
WIN_GUID* iid_null;
WIN_GUID* iid_unknown;
WIN_GUID* iid_factory;
WIN_GUID* iid_dispatch;
win_word dispatch_vtable;
win_word factory_vtable;

bool same_guid(win_word a, const WIN_GUID* b) {
  return a && std::memcmp(wincore_ptr<const void>(a), b, sizeof *b) == 0;
}

[[noreturn]] void dead_call(const char* method) {
  std::fprintf(stderr, "com_test_server: %s called on a released object\n", method);
  std::fflush(stderr);
  _exit(70);
}

object* obj(win_word self, const char* method) {
  object* o = wincore_ptr<object>(self);
  if (o->dead) dead_call(method);
  return o;
}

void store_word(win_word address, win_word value) {
  if (address) std::memcpy(wincore_ptr<void>(address), &value, 4);
}

void maybe_quit() {
  if (!multi_use && live == 0 && locks == 0) PostQuitMessage(0);
}

// ---- jump stubs: low code addresses for the functions below --------------------------------
win_word stub_for(const void* target) {
  static uint8_t* page = nullptr;
  static size_t used = 0;
  if (!page) {
    page = static_cast<uint8_t*>(wincore_map_low(4096, PROT_READ | PROT_WRITE | PROT_EXEC));
    if (!page) {
      std::fprintf(stderr, "com_test_server: no low page for the stubs\n");
      std::exit(3);
    }
  }
  uint8_t* s = page + used;
  used += 16;
  s[0] = 0x49, s[1] = 0xBB;  // movabs r11, target
  std::memcpy(s + 2, &target, 8);
  s[10] = 0x41, s[11] = 0xFF, s[12] = 0xE3;  // jmp r11
  return word_of(s);
}

// ---- the object ----------------------------------------------------------------------------
win_word new_object() {
  object* o = low_new<object>();
  o->vtable = dispatch_vtable;
  live++;
  return word_of(o);
}

win_hresult d_query_interface(win_word self, win_word riid, win_word ppv) {
  object* o = obj(self, "QueryInterface");
  if (!ppv) return WIN_E_POINTER;
  if (same_guid(riid, iid_unknown) || same_guid(riid, iid_dispatch)) {
    o->refs++;
    store_word(ppv, self);
    return WIN_S_OK;
  }
  store_word(ppv, 0);
  return WIN_E_NOINTERFACE;
}

win_word d_add_ref(win_word self) { return static_cast<win_word>(++obj(self, "AddRef")->refs); }

win_word d_release(win_word self) {
  object* o = obj(self, "Release");
  if (--o->refs > 0) return static_cast<win_word>(o->refs);
  // The record stays, marked dead, so that a late call is seen rather than undefined.
  for (WIN_VARIANT& v : o->items) VariantClear(word_of(&v));
  o->dead = true;
  live--;
  maybe_quit();
  return 0;
}

win_hresult d_get_type_info_count(win_word self, win_word pctinfo) {
  obj(self, "GetTypeInfoCount");
  if (!pctinfo) return WIN_E_POINTER;
  store_word(pctinfo, 0);
  return WIN_S_OK;
}

win_hresult d_get_type_info(win_word self, win_word, win_word, win_word ppTInfo) {
  obj(self, "GetTypeInfo");
  store_word(ppTInfo, 0);
  return WIN_E_NOTIMPL;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string text_of_wide(win_word w) {
  std::string s;
  for (const uint16_t* u = wincore_ptr<const uint16_t>(w); u && *u; u++) s += static_cast<char>(*u < 128 ? *u : '?');
  return s;
}

win_hresult d_get_ids_of_names(win_word self, win_word riid, win_word rgszNames, win_word cNames, win_word,
                               win_word rgDispId) {
  obj(self, "GetIDsOfNames");
  if (!same_guid(riid, iid_null)) return WIN_DISP_E_UNKNOWNINTERFACE;
  if (cNames == 0) return WIN_S_OK;
  if (!rgszNames || !rgDispId) return WIN_E_POINTER;
  const win_word* names = wincore_ptr<const win_word>(rgszNames);
  int32_t* ids = wincore_ptr<int32_t>(rgDispId);
  std::string name = lower(text_of_wide(names[0]));
  lookups[name]++;
  win_hresult hr = WIN_DISP_E_UNKNOWNNAME;
  ids[0] = WIN_DISPID_UNKNOWN;
  for (const member& m : kMembers)
    if (lower(m.name) == name) {
      ids[0] = m.dispid;
      hr = WIN_S_OK;
    }
  for (win_word i = 1; i < cNames; i++) {  // names of named arguments: none known
    ids[i] = WIN_DISPID_UNKNOWN;
    hr = WIN_DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// The positional argument i (0 the first) of a DISPPARAMS: they lie last first, after the
// named ones.
WIN_VARIANT* positional(const WIN_DISPPARAMS* p, win_word i) {
  return wincore_ptr<WIN_VARIANT>(p->rgvarg) + (p->cArgs - 1 - i);
}

// A VARIANT in low memory for one call: the conversions take it by its word.
class scratch {
 public:
  scratch() : v_(low_new<WIN_VARIANT>()) {}
  ~scratch() {
    VariantClear(word_of(v_));
    wincore_free(v_);
  }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  WIN_VARIANT* operator->() { return v_; }
  // The value of `src` converted to `vt`.
  win_hresult convert(const WIN_VARIANT* src, uint16_t vt) { return VariantChangeType(word_of(v_), word_of(src), 0, vt); }

 private:
  WIN_VARIANT* v_;
};

win_hresult copy_variant(win_word dest, const WIN_VARIANT* src) {
  return VariantChangeType(dest, word_of(src), 0, src->vt);
}

win_hresult set_i4(win_word result, int32_t value) {
  if (WIN_VARIANT* r = wincore_ptr<WIN_VARIANT>(result)) {
    r->vt = WIN_VT_I4;
    r->lVal = value;
  }
  return WIN_S_OK;
}

win_hresult fail(win_word pExcepInfo) {
  if (WIN_EXCEPINFO* e = wincore_ptr<WIN_EXCEPINFO>(pExcepInfo)) {
    std::memset(e, 0, sizeof *e);
    e->wCode = kFailCode;
    e->bstrSource = low_bstr(kFailSource);
    e->bstrDescription = low_bstr(kFailDescription);
    e->bstrHelpFile = low_bstr(kFailHelpFile);
  }
  return WIN_DISP_E_EXCEPTION;
}

win_hresult d_invoke(win_word self, win_word dispid, win_word riid, win_word, win_word flags, win_word pDispParams,
                     win_word pVarResult, win_word pExcepInfo, win_word puArgErr) {
  object* o = obj(self, "Invoke");
  (void)puArgErr;
  if (!same_guid(riid, iid_null)) return WIN_DISP_E_UNKNOWNINTERFACE;
  const WIN_DISPPARAMS* p = wincore_ptr<const WIN_DISPPARAMS>(pDispParams);
  if (!p || p->cNamedArgs > p->cArgs || (p->cArgs && !p->rgvarg) || (p->cNamedArgs && !p->rgdispidNamedArgs))
    return WIN_E_INVALIDARG;
  if (pVarResult) VariantInit(pVarResult);
  const int32_t* named = wincore_ptr<const int32_t>(p->rgdispidNamedArgs);
  win_word count = p->cArgs - p->cNamedArgs;
  bool get = (flags & (WIN_DISPATCH_METHOD | WIN_DISPATCH_PROPERTYGET)) != 0;
  if ((flags & WIN_DISPATCH_PROPERTYPUT) && static_cast<int32_t>(dispid) == kItem) {  // Item(i) = value
    if (p->cNamedArgs != 1 || named[0] != WIN_DISPID_PROPERTYPUT) return WIN_DISP_E_PARAMNOTFOUND;
    if (count != 1) return WIN_DISP_E_BADPARAMCOUNT;
    scratch index;
    win_hresult hr = index.convert(positional(p, 0), WIN_VT_I4);
    if (hr != WIN_S_OK) return hr;
    if (index->lVal < 0 || index->lVal >= static_cast<int32_t>(kItems)) return WIN_E_INVALIDARG;
    return copy_variant(word_of(&o->items[index->lVal]), wincore_ptr<WIN_VARIANT>(p->rgvarg));
  }
  if (!get) return WIN_DISP_E_MEMBERNOTFOUND;
  if (p->cNamedArgs) return static_cast<win_hresult>(0x80020007u);  // DISP_E_NONAMEDARGS
  const member* m = nullptr;
  for (const member& candidate : kMembers)
    if (candidate.dispid == static_cast<int32_t>(dispid)) m = &candidate;
  if (!m) return WIN_DISP_E_MEMBERNOTFOUND;
  if (count != m->args) return WIN_DISP_E_BADPARAMCOUNT;
  switch (m->dispid) {
    case kEcho:
      return pVarResult ? copy_variant(pVarResult, positional(p, 0)) : WIN_S_OK;
    case kAdd: {
      const WIN_VARIANT* a = positional(p, 0);
      const WIN_VARIANT* b = positional(p, 1);
      if (a->vt == WIN_VT_I4 && b->vt == WIN_VT_I4)
        return set_i4(pVarResult, static_cast<int32_t>(static_cast<uint32_t>(a->lVal) + static_cast<uint32_t>(b->lVal)));
      scratch x, y;
      win_hresult hr = x.convert(a, WIN_VT_R8);
      if (hr == WIN_S_OK) hr = y.convert(b, WIN_VT_R8);
      if (hr != WIN_S_OK) return hr;
      if (WIN_VARIANT* r = wincore_ptr<WIN_VARIANT>(pVarResult)) {
        r->vt = WIN_VT_R8;
        r->dblVal = x->dblVal + y->dblVal;
      }
      return WIN_S_OK;
    }
    case kAnswer:
      if (WIN_VARIANT* r = wincore_ptr<WIN_VARIANT>(pVarResult)) {
        r->vt = WIN_VT_BSTR;
        r->bstrVal = low_bstr("42");
      }
      return WIN_S_OK;
    case kItem: {
      scratch index;
      win_hresult hr = index.convert(positional(p, 0), WIN_VT_I4);
      if (hr != WIN_S_OK) return hr;
      if (index->lVal < 0 || index->lVal >= static_cast<int32_t>(kItems)) return WIN_E_INVALIDARG;
      return pVarResult ? copy_variant(pVarResult, &o->items[index->lVal]) : WIN_S_OK;
    }
    case kChild: {
      win_word child = new_object();
      wincore_ptr<object>(child)->refs = 1;
      if (WIN_VARIANT* r = wincore_ptr<WIN_VARIANT>(pVarResult)) {
        r->vt = WIN_VT_DISPATCH;
        r->pdispVal = child;
      } else {
        d_release(child);
      }
      return WIN_S_OK;
    }
    case kLive:
      return set_i4(pVarResult, live);
    case kNameLookups: {
      scratch name;
      win_hresult hr = name.convert(positional(p, 0), WIN_VT_BSTR);
      if (hr != WIN_S_OK) return hr;
      std::string key = lower(narrow(name->bstrVal));
      auto it = lookups.find(key);
      return set_i4(pVarResult, it == lookups.end() ? 0 : it->second);
    }
    case kPid:
      return set_i4(pVarResult, static_cast<int32_t>(getpid()));
    default:  // kFail
      return fail(pExcepInfo);
  }
}

// ---- the class factory ---------------------------------------------------------------------
win_hresult f_query_interface(win_word self, win_word riid, win_word ppv) {
  if (!ppv) return WIN_E_POINTER;
  if (same_guid(riid, iid_unknown) || same_guid(riid, iid_factory)) {
    factory_refs++;
    store_word(ppv, self);
    return WIN_S_OK;
  }
  store_word(ppv, 0);
  return WIN_E_NOINTERFACE;
}

// The factory is a static record: its count is kept for the look of it, and it is never freed.
win_word f_add_ref(win_word) { return static_cast<win_word>(++factory_refs); }
win_word f_release(win_word) { return static_cast<win_word>(factory_refs > 0 ? --factory_refs : 0); }

win_hresult f_create_instance(win_word, win_word outer, win_word riid, win_word ppv) {
  if (!ppv) return WIN_E_POINTER;
  store_word(ppv, 0);
  if (outer) return WIN_CLASS_E_NOAGGREGATION;
  win_word o = new_object();
  win_hresult hr = d_query_interface(o, riid, ppv);
  if (hr != WIN_S_OK) {
    wincore_ptr<object>(o)->dead = true;
    live--;
  }
  return hr;
}

win_hresult f_lock_server(win_word, win_word lock) {
  if (lock) {
    locks++;
  } else if (locks > 0) {
    locks--;
    maybe_quit();
  }
  return WIN_S_OK;
}

win_word make_vtable(std::initializer_list<const void*> methods) {
  win_word* v = low_new<win_word>(methods.size());
  size_t i = 0;
  for (const void* m : methods) v[i++] = stub_for(m);
  return word_of(v);
}

WIN_GUID* must_guid(const char* text) {
  WIN_GUID* g = guid_of(text);
  if (!g) {
    std::fprintf(stderr, "com_test_server: CLSIDFromString refused %s\n", text);
    std::exit(2);
  }
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  bool bind = true;
  std::string clsid = kClsid;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == kSwitchMulti) {
      multi_use = true;
    } else if (a == kSwitchNoBind) {
      bind = false;
    } else if (a.rfind(kSwitchClsid, 0) == 0) {
      clsid = a.substr(std::strlen(kSwitchClsid));
    } else if (a.rfind(kSwitchPidFile, 0) == 0) {
      std::string path = a.substr(std::strlen(kSwitchPidFile));
      std::string tmp = path + ".tmp";
      FILE* f = std::fopen(tmp.c_str(), "w");
      if (!f || std::fprintf(f, "%d\n", static_cast<int>(getpid())) < 0 || std::fclose(f) != 0 ||
          std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "com_test_server: cannot write %s\n", path.c_str());
        return 2;
      }
    }
  }
  if (!bind)
    for (;;) pause();

  win_hresult hr = static_cast<win_hresult>(OleInitialize(0));
  if (hr != WIN_S_OK && hr != WIN_S_FALSE) {
    std::fprintf(stderr, "com_test_server: OleInitialize gave 0x%08X\n", static_cast<unsigned>(hr));
    return 3;
  }
  iid_null = low_guid(WIN_IID_NULL);
  iid_unknown = low_guid(WIN_IID_IUNKNOWN);
  iid_factory = low_guid(WIN_IID_ICLASSFACTORY);
  iid_dispatch = low_guid(WIN_IID_IDISPATCH);
  WIN_GUID* class_id = must_guid(clsid.c_str());
  dispatch_vtable = make_vtable({reinterpret_cast<const void*>(&d_query_interface),
                                 reinterpret_cast<const void*>(&d_add_ref), reinterpret_cast<const void*>(&d_release),
                                 reinterpret_cast<const void*>(&d_get_type_info_count),
                                 reinterpret_cast<const void*>(&d_get_type_info),
                                 reinterpret_cast<const void*>(&d_get_ids_of_names),
                                 reinterpret_cast<const void*>(&d_invoke)});
  factory_vtable = make_vtable({reinterpret_cast<const void*>(&f_query_interface),
                                reinterpret_cast<const void*>(&f_add_ref), reinterpret_cast<const void*>(&f_release),
                                reinterpret_cast<const void*>(&f_create_instance),
                                reinterpret_cast<const void*>(&f_lock_server)});
  win_word* factory = low_new<win_word>(2);
  factory[0] = factory_vtable;

  win_word* cookie = low_new<win_word>();
  hr = static_cast<win_hresult>(CoRegisterClassObject(word_of(class_id), word_of(factory), WIN_CLSCTX_LOCAL_SERVER,
                                                      multi_use ? WIN_REGCLS_MULTIPLEUSE : WIN_REGCLS_SINGLEUSE,
                                                      word_of(cookie)));
  if (hr != WIN_S_OK) {
    std::fprintf(stderr, "com_test_server: CoRegisterClassObject gave 0x%08X\n", static_cast<unsigned>(hr));
    OleUninitialize();
    return 4;
  }
  WIN_MSG* msg = low_new<WIN_MSG>();
  int status = 0;
  for (;;) {
    win_word got = GetMessageA(word_of(msg), 0, 0, 0);
    if (got == 0) break;
    if (got == static_cast<win_word>(-1)) {
      std::fprintf(stderr, "com_test_server: GetMessageA failed\n");
      status = 5;
      break;
    }
    DispatchMessageA(word_of(msg));
  }
  CoRevokeClassObject(*cookie);
  OleUninitialize();
  return status;
}
