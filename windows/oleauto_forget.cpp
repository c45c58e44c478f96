// The oleauto predicates whose clauses hold addresses of this process: the generated
// Windows-function predicates (each clause holds its function's address), the interface GUID
// blocks awIID/2, and the server's thunk memory and vtables (awCodeBuffer/1, awOleVtbl/2).
// A restored state erases them with local_time/1's cache; the next awInitialize,
// ole_initialize/0 or initialize_win/1 makes them anew. It empties the client's table of live
// interface pointers as well: no handle the state brought back is called through.
#include "oleauto.h"
#include "oleauto_calls.h"
#include "process_addresses.h"

namespace {

// The generated predicates: win followed by each awAPI/4 name, with one argument more than
// the function has. The same rows, in the same order, as oleauto_api.cpp's table.
struct process_pred {
  const char* name;
  unsigned arity;
};
const process_pred process_preds[] = {
    {"winVirtualAlloc", 5},
    {"winMultiByteToWideChar", 7},
    {"winWideCharToMultiByte", 9},
    {"winCompareString", 7},
    {"winGetMessage", 5},
    {"winDispatchMessage", 2},
    {"winPostQuitMessage", 2},
    {"winMessageBox", 5},
    {"winOleInitialize", 2},
    {"winOleUninitialize", 1},
    {"winCoRegisterClassObject", 6},
    {"winCoRevokeClassObject", 2},
    {"winCoCreateInstance", 6},
    {"winCLSIDFromString", 3},
    {"winCLSIDFromProgID", 3},
    {"winIsEqualGUID", 3},
    {"winVariantInit", 2},
    {"winVariantClear", 2},
    {"winSysAllocString", 2},
    {"winSysAllocStringLen", 3},
    {"winVariantChangeType", 5},
    {"winDispGetParam", 6},
    {"winRegSetValue", 6},
    {"winRegDeleteKey", 3},
    {"awIID", 2},
    {"awCodeBuffer", 1},
    {"awOleVtbl", 2},
};

}  // namespace

void forget_oleauto_addresses_after_restore() {
  for (const process_pred& p : process_preds) forget_after_restore(p.name, p.arity);
  run_after_restore(oa::forget_interfaces);
}
