// local_time/1 of the utility module: the local time from GetLocalTime of KERNEL32, called
// through the Windows-function builtins, as [Year, Month, DayOfWeek, Day, Hour, Minute,
// Second, Milliseconds].
//
// The function's address and the 16-byte block it fills are found once per process and kept
// in the system-class fact '$$_time_api_$$'(Address, Block), which stays until the process
// ends. Those are addresses of this process: a restored state must not bring them back, so a
// restore erases the fact and the next call makes it anew. The same function erases the
// predicates of that kind that other layers name (process_addresses.h). The 64-bit programs
// have no API worker: there the predicate is not available.
#include <cstring>

#include "builtin_table.h"
#include "utility_module.h"

#if ORVEL_WIDE_CELLS

step utility_local_time_1(frame*) { builtin_not_available("local_time/1"); }

#else

#include "areas.h"
#include "build.h"
#include "database.h"
#include "saved_state.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "lib_database.h"
#include "process_addresses.h"
#include "unify.h"

namespace {

// The predicates whose clauses hold addresses of this process; the first is local_time/1's
// cache. A fixed table: it is filled before start-up and only read after a restore.
struct forgotten_pred {
  const char* name;
  unsigned arity;
};
constexpr unsigned kMaxForgotten = 64;
forgotten_pred forgotten[kMaxForgotten] = {{"$$_time_api_$$", 2}};
unsigned forgotten_count = 1;

// The functions of the layers above, run after the erasing.
constexpr unsigned kMaxAfterRestore = 8;
void (*after_restore[kMaxAfterRestore])();
unsigned after_restore_count = 0;

// Erases them all, once a restored state is in.
void forget_process_addresses() {
  for (unsigned i = 0; i < forgotten_count; i++)
    erase_dynamic_predicate(forgotten[i].name, forgotten[i].arity);
  for (unsigned i = 0; i < after_restore_count; i++) after_restore[i]();
}
const bool forget_hooked = (restore_forget_addresses_hook = forget_process_addresses, true);

constexpr unsigned kFields = 8;        // the SYSTEMTIME words, in list order
constexpr word kSystemTimeBytes = 16;  // kFields 16-bit words

cell* push_atom(utility_atom_index i) { return local_push(atom_cell(utility_atom(i))); }

int called(step s) { return s == SUCCEED; }

// s_mode(_, Mode).
void set_system_mode(frame* f, utility_atom_index mode) {
  cell* top = local_top;
  cell* old = push_fresh_variable(f);  // may collect
  cell* m = push_atom(mode);
  call_builtin(f, bi_s_mode_2, {old, m});
  local_top = top;
}

// Loads KERNEL32, finds GetLocalTime in it and allocates the block: address and block are
// bound and the fact (made of them) is asserted as a system predicate, the system mode left
// off. 0 when the library, the function or the block cannot be had.
int make_time_cache(frame* f, cell* address, cell* block, cell* fact) {
  cell* top = local_top;
  cell* library = push_atom(U_KERNEL32);
  cell* handle = push_fresh_variable(f);  // may collect
  cell* name = push_atom(U_GET_LOCAL_TIME);
  cell* size = local_push(int_cell(kSystemTimeBytes));
  int ok = called(call_builtin(f, bi_winLoadLibrary_2, {library, handle})) &&
           called(call_builtin(f, bi_winGetProcAddress_3, {handle, name, address})) &&
           called(call_builtin(f, bi_winAllocApiArg_2, {size, block}));
  if (ok) {
    set_system_mode(f, U_ON);
    assertz_clause(f, fact);
    set_system_mode(f, U_OFF);
  }
  local_top = top;
  return ok;
}

}  // namespace

bool forget_after_restore(const char* name, unsigned arity) {
  for (unsigned i = 0; i < forgotten_count; i++)
    if (forgotten[i].arity == arity && std::strcmp(forgotten[i].name, name) == 0) return true;
  if (forgotten_count == kMaxForgotten) return false;
  forgotten[forgotten_count++] = {name, arity};
  return true;
}

bool run_after_restore(void (*forget)()) {
  for (unsigned i = 0; i < after_restore_count; i++)
    if (after_restore[i] == forget) return true;
  if (after_restore_count == kMaxAfterRestore) return false;
  after_restore[after_restore_count++] = forget;
  return true;
}

// Time is unified with eight fresh variables before anything else: a Time of another shape
// fails without touching the cache. The cache's first clause is looked up with clause/2,
// which fails for a predicate not made yet (a call would meet the undefined-predicate rule).
// Each field is unified as it is loaded, so a bound element that differs fails.
step utility_local_time_1(frame* f) {
  entry_check(f);
  cell* fields = local_top;
  for (unsigned i = 0; i < kFields; i++) push_fresh_variable(f);  // may collect
  cell* nil = local_push(atom_cell(ATOM_NIL));
  cell* list = local_push(atom_cell(ATOM_NIL));
  cell* field_ptrs[kFields];
  for (unsigned i = 0; i < kFields; i++) field_ptrs[i] = fields + i;
  build_list(f, list, kFields, nil, field_ptrs);  // may collect
  if (!unify(arg_cell(f, 1, 0), list)) return FAIL;

  cell* address = push_fresh_variable(f);  // may collect
  cell* block = push_fresh_variable(f);    // may collect
  cell* fact = local_push(atom_cell(ATOM_NIL));
  build_struct(f, fact, utility_atom(U_TIME_API), {address, block});  // may collect
  cell* truth = local_push(atom_cell(ATOM_TRUE));
  if (!call_once_entry(f, bi_clause_2, {fact, truth}) && !make_time_cache(f, address, block, fact))
    return FAIL;

  cell* arguments = local_push(atom_cell(ATOM_NIL));
  build_singleton(f, block, arguments);  // may collect
  cell* kind = local_push(int_cell(0));  // a normal return, never a callback event
  cell* v1 = push_fresh_variable(f);     // may collect
  cell* v2 = push_fresh_variable(f);     // may collect
  cell* v3 = push_fresh_variable(f);     // may collect
  cell* v4 = push_fresh_variable(f);     // may collect
  if (!called(call_builtin(f, bi_winCallApi_7, {address, arguments, kind, v1, v2, v3, v4})))
    return FAIL;
  cell* index = local_push(int_cell(0));
  for (unsigned i = 0; i < kFields; i++) {
    *index = int_cell(static_cast<word>(i));
    if (!called(call_builtin(f, bi_winLoadApiArgWORD_3, {block, index, fields + i}))) return FAIL;
  }
  return SUCCEED;
}

#endif
