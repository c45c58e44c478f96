// Registering the automation server: automation/3 reads the program's parameters and runs the
// server (/Automation), removes its registry entries (/Uninstall, /SilentUninstall) or writes
// them (/Setup, or no command switch at all), under HKEY_CURRENT_USER (/Private),
// HKEY_LOCAL_MACHINE (/Public) or HKEY_CLASSES_ROOT.
//
// The entries are the default values of five keys. The first registry call that fails shows
// "Failed to modify registry." and ends the registration there: what follows it is neither
// written nor deleted. Messages go through MessageBoxA, which here writes a line on standard
// error.

#include <cstring>

#include "areas.h"
#include "atom_table.h"
#include "build.h"
#include "builtin_table.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "lib_terms.h"
#include "oleauto.h"
#include "oleauto_calls.h"
#include "oleauto_entries.h"
#include "term_access.h"
#include "unify.h"

using namespace oa;

namespace {

constexpr word kClassesRoot = static_cast<word>(0x80000000u);
constexpr word kCurrentUser = static_cast<word>(0x80000001u);
constexpr word kLocalMachine = static_cast<word>(0x80000002u);
constexpr word kRegSz = 1;

// Shows the text under the module's caption.
void message(frame* f, oleauto_atom_index text) {
  cell* top = local_top;
  cell* t = push_atom(text);
  cell* caption = push_atom(OA_MESSAGE_CAPTION);
  call_once_entry(f, ole_awMbox_2, {t, caption});
  local_top = top;
}

// list := [first..last] of the atoms and cells given (may collect).
void parts_list(frame* f, std::initializer_list<cell*> parts, cell* list) {
  cell* top = local_top;
  cell* run = local_top;
  for (cell* p : parts) push_value(p);
  make_list(f, run, static_cast<unsigned>(parts.size()), list);  // may collect
  local_top = top;
}

int set_registry(frame* f, cell* type, std::initializer_list<cell*> parts, cell* value) {
  cell* top = local_top;
  cell* list = local_push(atom_cell(ATOM_NIL));
  parts_list(f, parts, list);  // may collect
  int ok = call_once_entry(f, ole_awSetRegistry_3, {type, list, value});
  local_top = top;
  return ok;
}

int delete_registry(frame* f, cell* type, std::initializer_list<cell*> parts) {
  cell* top = local_top;
  cell* list = local_push(atom_cell(ATOM_NIL));
  parts_list(f, parts, list);  // may collect
  int ok = call_once_entry(f, ole_awDeleteRegistry_2, {type, list});
  local_top = top;
  return ok;
}

// check_regtype(Params, Rest, Type): only the first parameter is looked at.
int regtype(frame* f, cell* params, cell* rest, cell* type) {
  cell c = deref(*params);
  if (is_list(c)) {
    cell* first = ptr_of(c);
    oleauto_atom_index kind = atom_is(first, OA_SWITCH_PRIVATE) ? OA_PRIVATE
                              : atom_is(first, OA_SWITCH_PUBLIC) ? OA_PUBLIC
                                                                 : OA_UNSPECIFIED;
    if (kind != OA_UNSPECIFIED) return unify(rest, first + 1) && unify_atom(type, oleauto_atom(kind));
  }
  (void)f;
  return unify(rest, params) && unify_atom(type, oleauto_atom(OA_UNSPECIFIED));
}

// Removes the five keys, each key's subkeys before it.
int unregister(frame* f, cell* type, cell* clsid, cell* prog_id) {
  cell* clsid_key = push_atom(OA_CLSID_KEY);
  cell* server = push_atom(OA_LOCAL_SERVER32);
  cell* prog_id_key = push_atom(OA_PROG_ID_KEY);
  return call_once_entry(f, ole_awInitialize_0, {}) &&
         delete_registry(f, type, {prog_id, clsid_key}) && delete_registry(f, type, {prog_id}) &&
         delete_registry(f, type, {clsid_key, clsid, server}) &&
         delete_registry(f, type, {clsid_key, clsid, prog_id_key}) &&
         delete_registry(f, type, {clsid_key, clsid});
}

}  // namespace

// The first case whose parameters match is the only one taken.
step ole_automation_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell *clsid = a, *prog_id = a + 1, *exe_path = a + 2;
  cell* params = push_fresh_variable(f);  // may collect
  cell* rest = push_fresh_variable(f);    // may collect
  cell* type = push_fresh_variable(f);    // may collect
  if (!called(call_get_parameter(f, params))) return FAIL;
  cell c = deref(*params);
  cell* after = params;
  cell* command = nullptr;
  if (is_list(c)) {
    command = push_value(ptr_of(c));
    after = push_value(ptr_of(c) + 1);
  }
  if (command && atom_is(command, OA_SWITCH_AUTOMATION))
    return tail_call(f, 3, ole_do_automation_1, {clsid});
  bool silent = command && atom_is(command, OA_SWITCH_SILENT_UNINSTALL);
  if (command && (silent || atom_is(command, OA_SWITCH_UNINSTALL))) {
    if (!regtype(f, after, rest, type) || !unregister(f, type, clsid, prog_id)) return FAIL;
    if (!silent) message(f, OA_MESSAGE_REMOVED);
    return SUCCEED;
  }
  bool setup = command && atom_is(command, OA_SWITCH_SETUP);
  if (!regtype(f, setup ? after : params, rest, type) ||
      !call_once_entry(f, ole_register_app_5, {type, clsid, prog_id, exe_path, rest}))
    return FAIL;
  if (!setup) message(f, OA_MESSAGE_REGISTERED);
  return SUCCEED;
}

step ole_check_regtype_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  return regtype(f, a, a + 1, a + 2) ? SUCCEED : FAIL;
}

// The five entries, in order: ProgID, ProgID\CLSID, CLSID\Clsid, its LocalServer32 (the
// command COM runs: ExePath, /Automation and the rest of the parameters) and its ProgID.
step ole_register_app_5(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 5, 0);
  cell *type = a, *clsid = a + 1, *prog_id = a + 2, *exe_path = a + 3, *rest = a + 4;
  cell* description = push_fresh_variable(f);  // may collect
  cell* command = push_fresh_variable(f);      // may collect
  cell* blank = push_atom(OA_BLANK);
  cell* object_text = push_atom(OA_DESCRIPTION);
  cell* automation = push_atom(OA_SWITCH_AUTOMATION);
  cell* clsid_key = push_atom(OA_CLSID_KEY);
  cell* server = push_atom(OA_LOCAL_SERVER32);
  cell* prog_id_key = push_atom(OA_PROG_ID_KEY);
  cell* words = local_push(atom_cell(ATOM_NIL));
  cell* first_words = local_push(atom_cell(ATOM_NIL));
  if (!call_once_entry(f, ole_awInitialize_0, {})) return FAIL;
  parts_list(f, {object_text, prog_id}, words);  // may collect
  if (!call_once_entry(f, ole_atom_cat_3, {words, blank, description})) return FAIL;
  build_list(f, first_words, rest, {exe_path, automation});  // may collect
  if (!call_once_entry(f, ole_atom_cat_3, {first_words, blank, command})) return FAIL;
  return set_registry(f, type, {prog_id}, description) &&
                 set_registry(f, type, {prog_id, clsid_key}, clsid) &&
                 set_registry(f, type, {clsid_key, clsid}, description) &&
                 set_registry(f, type, {clsid_key, clsid, server}, command) &&
                 set_registry(f, type, {clsid_key, clsid, prog_id_key}, prog_id)
             ? SUCCEED
             : FAIL;
}

step ole_unregister_app_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  return unregister(f, a, a + 1, a + 2) ? SUCCEED : FAIL;
}

// RegSetValueA(Root, Key, REG_SZ, Value, its length), which makes the key when needed.
step ole_awSetRegistry_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell c = deref(a[2]);
  if (!is_atom(c)) return FAIL;
  cell* root = push_fresh_variable(f);    // may collect
  cell* key = push_fresh_variable(f);     // may collect
  cell* result = push_fresh_variable(f);  // may collect
  cell* sz = push_int(kRegSz);
  cell* length = push_int(static_cast<word>(std::strlen(atom_name(atom_of(c)))));
  if (!call_once_entry(f, ole_awMakeKeys_4, {a, a + 1, root, key}) ||
      !call_win(f, OA_WIN_REG_SET_VALUE, {root, key, sz, a + 2, length}, result))
    return FAIL;
  return call_once_entry(f, ole_awCheckSuccess_1, {result}) ? SUCCEED : FAIL;
}

step ole_awDeleteRegistry_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell* root = push_fresh_variable(f);    // may collect
  cell* key = push_fresh_variable(f);     // may collect
  cell* result = push_fresh_variable(f);  // may collect
  if (!call_once_entry(f, ole_awMakeKeys_4, {a, a + 1, root, key}) ||
      !call_win(f, OA_WIN_REG_DELETE_KEY, {root, key}, result))
    return FAIL;
  return call_once_entry(f, ole_awCheckSuccess_1, {result}) ? SUCCEED : FAIL;
}

// awMakeKeys(Type, Parts, Root, Key): the root handle and the parts joined with "\", below
// Software\Classes for the user's and the machine's keys.
step ole_awMakeKeys_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell *type = a, *parts = a + 1;
  word root;
  if (atom_is(type, OA_PRIVATE)) root = kCurrentUser;
  else if (atom_is(type, OA_PUBLIC)) root = kLocalMachine;
  else if (atom_is(type, OA_UNSPECIFIED)) root = kClassesRoot;
  else return FAIL;
  cell* all = push_value(parts);
  if (root != kClassesRoot) {
    cell* software = push_atom(OA_SOFTWARE);
    cell* classes = push_atom(OA_CLASSES);
    build_list(f, all, all, {software, classes});  // may collect
  }
  cell* separator = push_atom(OA_BACKSLASH);
  cell* key = push_fresh_variable(f);  // may collect
  if (!call_once_entry(f, ole_atom_cat_3, {all, separator, key})) return FAIL;
  return unify_integer(a + 2, root) && unify(a + 3, key) ? SUCCEED : FAIL;
}

step ole_awCheckSuccess_1(frame* f) {
  entry_check(f);
  cell c = deref(*arg_cell(f, 1, 0));
  if (is_int(c) && int_of(c) == 0) return SUCCEED;
  message(f, OA_MESSAGE_FAILED);
  return FAIL;
}

step ole_awMbox_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell* zero = push_int(0);
  cell* any = push_fresh_variable(f);  // may collect
  return call_win(f, OA_WIN_MESSAGE_BOX, {zero, a, a + 1, zero}, any) ? SUCCEED : FAIL;
}
