// The Windows-function interface: winLoadLibrary/2, winGetProcAddress/3, winCallApi/7,
// winReturnProc/6, the fourteen relay-address builtins and the memory-block builtins. The
// worker thread, its mailbox, the relays and the call routine are the platform layer's
// (plat_api.h); this side checks and converts the terms.
//
// Words are 32 bits. An integer used as an address is its unsigned 32-bit value, so an
// address from 2 GiB up, which a load reads back as a negative integer, still works. Every
// address handed to Prolog (relays, functions, blocks, atom names) lies below 4 GiB: library
// code lies high, so a function is given as a low jump stub to it.
#include "win_api.h"

#include <cstdint>
#include <cstring>

#include "atom_table.h"
#include "builtin_table.h"
#include "errors.h"
#include "foreign.h"
#include "unify.h"

#if ORVEL_WIDE_CELLS

// The 64-bit programs have no API worker: these rows stay not available there.
#define WIN_API_PENDING(entry, label) \
  step entry(frame*) { builtin_not_available(label); }
WIN_API_PENDING(bi_winLoadLibrary_2, "winLoadLibrary/2")
WIN_API_PENDING(bi_winGetProcAddress_3, "winGetProcAddress/3")
WIN_API_PENDING(bi_winAllocApiArg_2, "winAllocApiArg/2")
WIN_API_PENDING(bi_winFreeApiArg_1, "winFreeApiArg/1")
WIN_API_PENDING(bi_winStoreApiArgDWORD_3, "winStoreApiArgDWORD/3")
WIN_API_PENDING(bi_winLoadApiArgDWORD_3, "winLoadApiArgDWORD/3")
WIN_API_PENDING(bi_winStoreApiArgWORD_3, "winStoreApiArgWORD/3")
WIN_API_PENDING(bi_winLoadApiArgWORD_3, "winLoadApiArgWORD/3")
WIN_API_PENDING(bi_winStoreApiArgBYTE_3, "winStoreApiArgBYTE/3")
WIN_API_PENDING(bi_winLoadApiArgBYTE_3, "winLoadApiArgBYTE/3")
WIN_API_PENDING(bi_winStoreApiArgFLOAT_3, "winStoreApiArgFLOAT/3")
WIN_API_PENDING(bi_winLoadApiArgFLOAT_3, "winLoadApiArgFLOAT/3")
WIN_API_PENDING(bi_winCallApi_7, "winCallApi/7")
WIN_API_PENDING(bi_winWindowProc_1, "winWindowProc/1")
WIN_API_PENDING(bi_winDialogProc_1, "winDialogProc/1")
WIN_API_PENDING(bi_winCallbackProc2Args_1, "winCallbackProc2Args/1")
WIN_API_PENDING(bi_winCallbackProc3Args_1, "winCallbackProc3Args/1")
WIN_API_PENDING(bi_winCallbackProc4Args_1, "winCallbackProc4Args/1")
WIN_API_PENDING(bi_winCallbackProc5Args_1, "winCallbackProc5Args/1")
WIN_API_PENDING(bi_winAbortProc_1, "winAbortProc/1")
WIN_API_PENDING(bi_winDdeCallback_1, "winDdeCallback/1")
WIN_API_PENDING(bi_winEditWordBreakProc_1, "winEditWordBreakProc/1")
WIN_API_PENDING(bi_winFileIOCompletionRoutine_1, "winFileIOCompletionRoutine/1")
WIN_API_PENDING(bi_winOutputProc_1, "winOutputProc/1")
WIN_API_PENDING(bi_winSendAsyncProc_1, "winSendAsyncProc/1")
WIN_API_PENDING(bi_winTimerProc_1, "winTimerProc/1")
WIN_API_PENDING(bi_winVtblMemberProc_1, "winVtblMemberProc/1")
WIN_API_PENDING(bi_winReturnProc_6, "winReturnProc/6")
#undef WIN_API_PENDING

#else

#include "plat_api.h"
#include "plat_dynlib.h"
#include "plat_low_memory.h"
#include "platform.h"
#include "startup_registration.h"

namespace {

// A word as Prolog sees it: a signed 32-bit integer.
word signed_word(uint32_t w) { return static_cast<word>(static_cast<int32_t>(w)); }
uint32_t word_bits(word w) { return static_cast<uint32_t>(w); }

// The 32-bit word an argument of a call or a DWORD store stands for: an integer's value, or
// the address of an atom's name; error 9 for anything else.
uint32_t word_of_term(const cell* term) {
  cell c = deref(*term);
  if (is_int(c)) return word_bits(int_of(c));
  if (is_atom(c)) {
    const char* text = atom_text(atom_of(c));
    if (!text) raise_error(ERR_TYPE);
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text));
  }
  raise_error(ERR_TYPE);
}

// ---- libraries -----------------------------------------------------------------------------
// Handles are small integers naming rows of this table; any other integer names nothing.
constexpr int kMaxLibraries = 256;
void* libraries[kMaxLibraries + 1];  // row 0 unused
constexpr size_t kPathBytes = 4096;

bool join(char* buf, size_t size, const char* a, size_t a_length, const char* b) {
  size_t b_length = std::strlen(b);
  if (a_length + b_length + 1 > size) return false;
  std::memcpy(buf, a, a_length);
  std::memcpy(buf + a_length, b, b_length + 1);
  return true;
}

// "lib" + the name in lower case without a ".dll" ending + ".so": KERNEL32 is libkernel32.so.
bool stand_in_file(const char* name, char* buf, size_t size) {
  size_t n = std::strlen(name);
  if (n >= 4) {
    const char* tail = name + n - 4;
    if (tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'l' && (tail[3] | 0x20) == 'l')
      n -= 4;
  }
  if (n == 0 || n + 7 > size) return false;
  std::memcpy(buf, "lib", 3);
  for (size_t i = 0; i < n; i++) {
    char ch = name[i];
    buf[3 + i] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
  }
  std::memcpy(buf + 3 + n, ".so", 4);
  return true;
}

// A name with a "/" is opened as given. Any other is looked for as our stand-in file in the
// program's folder, then in the installation directory, then by the loader's search: never
// in the current directory.
void* open_library(const char* name) {
  char msg[256];
  if (std::strchr(name, '/')) return plat_library_open_named(name, msg, sizeof msg);
  char file[kPathBytes], path[kPathBytes];
  if (stand_in_file(name, file, sizeof file)) {
    char program[kPathBytes];
    if (plat_program_path(program, sizeof program)) {
      const char* slash = std::strrchr(program, '/');
      size_t dir = slash ? static_cast<size_t>(slash - program) + 1 : 0;
      if (join(path, sizeof path, program, dir, file)) {
        if (void* lib = plat_library_open(path, msg, sizeof msg)) return lib;
      }
    }
    if (install_path(file, path, sizeof path)) {
      if (void* lib = plat_library_open(path, msg, sizeof msg)) return lib;
    }
  }
  return plat_library_open_named(name, msg, sizeof msg);
}

// The row of a loaded library (the same row when it is loaded again); 0 when the table is
// full.
word library_row(void* lib) {
  for (word i = 1; i <= kMaxLibraries; i++)
    if (libraries[i] == lib) return i;
  for (word i = 1; i <= kMaxLibraries; i++)
    if (!libraries[i]) {
      libraries[i] = lib;
      return i;
    }
  return 0;
}

// ---- events --------------------------------------------------------------------------------
// Which values an event code (6-17) carries besides a1 and a2.
bool has_a3(uint32_t code) { return code != 6 && code != 10; }
bool has_a4(uint32_t code) { return has_a3(code) && code != 7 && code != 13 && code != 14 && code != 17; }

// Unifies Kind and V1-V4 with the event in the mailbox, in the order that the event's kind
// gives; fails at the first unification that fails.
step report_event(cell* kind, cell* v1, cell* v2, cell* v3, cell* v4) {
  const api_mailbox_words& m = api_mailbox;
  uint32_t code = m.command_word;
  if (code < API_FIRST_EVENT || code > API_LAST_EVENT)
    return unify_integer(kind, 0) && unify_integer(v1, signed_word(m.result_word)) ? SUCCEED : FAIL;
  word k = static_cast<word>(code - 3);
  if (code <= 5)
    return unify_integer(kind, k) && unify_integer(v1, signed_word(m.event_hwnd)) &&
                   unify_integer(v2, signed_word(m.event_msg)) &&
                   unify_integer(v3, signed_word(m.event_wparam)) &&
                   unify_integer(v4, signed_word(m.event_lparam))
               ? SUCCEED
               : FAIL;
  if (has_a4(code) && !unify_integer(v4, signed_word(m.event_a4))) return FAIL;
  if (has_a3(code) && !unify_integer(v3, signed_word(m.event_a3))) return FAIL;
  return unify_integer(v2, signed_word(m.event_a2)) && unify_integer(v1, signed_word(m.event_a1)) &&
                 unify_integer(kind, k)
             ? SUCCEED
             : FAIL;
}

// ---- memory blocks -------------------------------------------------------------------------
// The address of element `index` of size `size` from the block at `base`, with 32-bit
// wrapping as the words that name it have.
unsigned char* element(const cell* base, const cell* index, unsigned size) {
  uint32_t b = word_bits(expect_integer(base));
  int64_t i = static_cast<int64_t>(expect_integer(index));
  uint32_t at = b + static_cast<uint32_t>(i * static_cast<int64_t>(size));
  return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(at));
}

}  // namespace

// ---- the worker ----------------------------------------------------------------------------
bool ensure_api_worker() { return plat_api_ensure_worker(); }
bool exchange_with_api_worker(uint32_t command) { return plat_api_exchange(command); }

step win_call_api(frame*, cell* address, cell* arguments, cell* kind, cell* v1, cell* v2, cell* v3,
                  cell* v4) {
  api_mailbox_words& m = api_mailbox;
  m.function_address = word_bits(expect_integer(address));
  m.arg_count = 0;
  cell list = deref(*arguments);
  while (is_list(list)) {
    if (m.arg_count == API_MAX_WORDS) raise_error(ERR_TYPE);
    cell* pair = ptr_of(list);
    m.arg_words[m.arg_count] = word_of_term(&pair[0]);
    m.arg_count++;
    list = deref(pair[1]);
  }
  if (!is_atom(list) || atom_of(list) != ATOM_NIL) raise_error(ERR_TYPE);
  if (!ensure_api_worker()) raise_error(ERR_API_THREAD_ENDED);
  // Callbacks nest on the worker's fixed stack: a call that could overflow it is refused as
  // recursion too deep for the engine's own stack is, and the callbacks stay pending.
  if (!plat_api_worker_has_room()) raise_error(ERR_LOCAL_OVERFLOW);
  if (!exchange_with_api_worker(API_CALL_FUNCTION)) raise_error(ERR_API_THREAD_ENDED);
  return report_event(kind, v1, v2, v3, v4);
}

step win_return_proc(frame*, cell* value, cell* kind, cell* v1, cell* v2, cell* v3, cell* v4) {
  api_mailbox_words& m = api_mailbox;
  m.result_word = word_of_term(value);
  if (!m.worker_thread || m.command_word < API_RETURNED_IN_CALLBACK) raise_error(ERR_NO_CALLBACK);
  if (!exchange_with_api_worker(API_RETURN_FROM_CALLBACK)) raise_error(ERR_API_THREAD_ENDED);
  return report_event(kind, v1, v2, v3, v4);
}

step bi_winCallApi_7(frame* f) {
  entry_check(f);
  return win_call_api(f, arg_cell(f, 7, 0), arg_cell(f, 7, 1), arg_cell(f, 7, 2), arg_cell(f, 7, 3),
                      arg_cell(f, 7, 4), arg_cell(f, 7, 5), arg_cell(f, 7, 6));
}

step bi_winReturnProc_6(frame* f) {
  entry_check(f);
  return win_return_proc(f, arg_cell(f, 6, 0), arg_cell(f, 6, 1), arg_cell(f, 6, 2), arg_cell(f, 6, 3),
                         arg_cell(f, 6, 4), arg_cell(f, 6, 5));
}

// ---- libraries and functions -----------------------------------------------------------------
step bi_winLoadLibrary_2(frame* f) {
  entry_check(f);
  const char* name = atom_text(expect_atom(arg_cell(f, 2, 0)));
  if (!name) raise_error(ERR_TYPE);
  void* lib = open_library(name);
  if (!lib) return FAIL;
  word row = library_row(lib);
  return row && unify_integer(arg_cell(f, 2, 1), row) ? SUCCEED : FAIL;
}

step bi_winGetProcAddress_3(frame* f) {
  entry_check(f);
  word row = expect_integer(arg_cell(f, 3, 0));
  const char* name = atom_text(expect_atom(arg_cell(f, 3, 1)));
  if (!name) raise_error(ERR_TYPE);
  if (row < 1 || row > kMaxLibraries || !libraries[row]) return FAIL;
  char msg[256];
  void* function = plat_library_symbol(libraries[row], name, msg, sizeof msg);
  if (!function) return FAIL;
  uint32_t entry = plat_api_low_entry(function);
  return entry && unify_integer(arg_cell(f, 3, 2), signed_word(entry)) ? SUCCEED : FAIL;
}

// ---- relays --------------------------------------------------------------------------------
static step relay_address(frame* f, uint32_t code) {
  entry_check(f);
  uint32_t address = plat_api_relay_address(code);
  return address && unify_integer(arg_cell(f, 1, 0), signed_word(address)) ? SUCCEED : FAIL;
}

step bi_winWindowProc_1(frame* f) { return relay_address(f, 4); }
step bi_winDialogProc_1(frame* f) { return relay_address(f, 5); }
step bi_winCallbackProc2Args_1(frame* f) { return relay_address(f, 6); }
step bi_winCallbackProc3Args_1(frame* f) { return relay_address(f, 7); }
step bi_winCallbackProc4Args_1(frame* f) { return relay_address(f, 8); }
step bi_winCallbackProc5Args_1(frame* f) { return relay_address(f, 9); }
step bi_winAbortProc_1(frame* f) { return relay_address(f, 10); }
step bi_winDdeCallback_1(frame* f) { return relay_address(f, 11); }
step bi_winEditWordBreakProc_1(frame* f) { return relay_address(f, 12); }
step bi_winFileIOCompletionRoutine_1(frame* f) { return relay_address(f, 13); }
step bi_winOutputProc_1(frame* f) { return relay_address(f, 14); }
step bi_winSendAsyncProc_1(frame* f) { return relay_address(f, 15); }
step bi_winTimerProc_1(frame* f) { return relay_address(f, 16); }
step bi_winVtblMemberProc_1(frame* f) { return relay_address(f, 17); }

// ---- memory blocks -------------------------------------------------------------------------
step win_alloc_api_arg(frame*, cell* size, cell* ptr, cell*) {
  word n = expect_integer(size);
  if (n < 0) return FAIL;
  void* block = plat_low_alloc(static_cast<size_t>(n));
  if (!block) return FAIL;
  uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
  if (unify_integer(ptr, signed_word(address))) return SUCCEED;
  plat_low_free(block);
  return FAIL;
}

step win_free_api_arg(frame*, cell* ptr, cell*, cell*) {
  uint32_t address = word_bits(expect_integer(ptr));
  plat_low_free(reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
  return SUCCEED;
}

step win_store_api_arg_byte(frame*, cell* ptr, cell* index, cell* value) {
  unsigned char* at = element(ptr, index, 1);
  *at = static_cast<unsigned char>(expect_integer(value));
  return SUCCEED;
}

step win_load_api_arg_byte(frame*, cell* ptr, cell* index, cell* value) {
  const unsigned char* at = element(ptr, index, 1);
  return unify_integer(value, *at) ? SUCCEED : FAIL;
}

step win_store_api_arg_word(frame*, cell* ptr, cell* index, cell* value) {
  unsigned char* at = element(ptr, index, 2);
  uint16_t v = static_cast<uint16_t>(expect_integer(value));
  std::memcpy(at, &v, 2);
  return SUCCEED;
}

step win_load_api_arg_word(frame*, cell* ptr, cell* index, cell* value) {
  const unsigned char* at = element(ptr, index, 2);
  uint16_t v;
  std::memcpy(&v, at, 2);
  return unify_integer(value, v) ? SUCCEED : FAIL;
}

step win_store_api_arg_dword(frame*, cell* ptr, cell* index, cell* value) {
  unsigned char* at = element(ptr, index, 4);
  uint32_t v = word_of_term(value);
  std::memcpy(at, &v, 4);
  return SUCCEED;
}

step win_load_api_arg_dword(frame*, cell* ptr, cell* index, cell* value) {
  const unsigned char* at = element(ptr, index, 4);
  uint32_t v;
  std::memcpy(&v, at, 4);
  return unify_integer(value, signed_word(v)) ? SUCCEED : FAIL;
}

step win_store_api_arg_float(frame*, cell* ptr, cell* index, cell* value) {
  unsigned char* at = element(ptr, index, 8);
  cell c = deref(*value);
  double d = is_int(c) ? static_cast<double>(int_of(c)) : expect_float(value);
  std::memcpy(at, &d, 8);
  return SUCCEED;
}

// The float is built on the global stack after the load: a collection it needs moves no
// memory outside the areas.
step win_load_api_arg_float(frame* f, cell* ptr, cell* index, cell* value) {
  const unsigned char* at = element(ptr, index, 8);
  double d;
  std::memcpy(&d, at, 8);
  return unify_float(f, value, d) ? SUCCEED : FAIL;
}

#define WIN_BUFFER_BUILTIN(entry, body, n)                                                  \
  step entry(frame* f) {                                                                    \
    entry_check(f);                                                                         \
    return body(f, arg_cell(f, n, 0), n > 1 ? arg_cell(f, n, 1) : nullptr,                  \
                n > 2 ? arg_cell(f, n, 2) : nullptr);                                       \
  }
WIN_BUFFER_BUILTIN(bi_winAllocApiArg_2, win_alloc_api_arg, 2)
WIN_BUFFER_BUILTIN(bi_winFreeApiArg_1, win_free_api_arg, 1)
WIN_BUFFER_BUILTIN(bi_winStoreApiArgBYTE_3, win_store_api_arg_byte, 3)
WIN_BUFFER_BUILTIN(bi_winLoadApiArgBYTE_3, win_load_api_arg_byte, 3)
WIN_BUFFER_BUILTIN(bi_winStoreApiArgWORD_3, win_store_api_arg_word, 3)
WIN_BUFFER_BUILTIN(bi_winLoadApiArgWORD_3, win_load_api_arg_word, 3)
WIN_BUFFER_BUILTIN(bi_winStoreApiArgDWORD_3, win_store_api_arg_dword, 3)
WIN_BUFFER_BUILTIN(bi_winLoadApiArgDWORD_3, win_load_api_arg_dword, 3)
WIN_BUFFER_BUILTIN(bi_winStoreApiArgFLOAT_3, win_store_api_arg_float, 3)
WIN_BUFFER_BUILTIN(bi_winLoadApiArgFLOAT_3, win_load_api_arg_float, 3)
#undef WIN_BUFFER_BUILTIN

#endif
