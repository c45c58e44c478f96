// The editor command module's data and description: its atom table, the code lists of the
// special keys as static records, the six switch tables and the registrations, in their fixed
// orders.
#include "editor_module.h"

#include "builtin_table.h"
#include "library_modules.h"

namespace {

module_atom atoms_table[EDITOR_ATOM_COUNT] = {
#define EDITOR_ATOM(id, name) {name, 0},
#include "editor_atoms.def"
#undef EDITOR_ATOM
};

// ---- the code lists of the special keys 21-31 ----------------------------------------------
// Each list is a root cell (one per key, in key order) and its pairs after the roots: [22],
// [26], [32], [4], [16], [2], [6], [14], [12], [1], [27, 60].
constexpr int PAIRS = BOUND_KEY_COUNT;  // the first pair's index
constexpr cell one_code_root(int key_index) {
  return static_record(TAG_STATIC_LIST, PAIRS + 2 * key_index);
}
const cell record_source[] = {
    one_code_root(0), one_code_root(1), one_code_root(2), one_code_root(3), one_code_root(4),
    one_code_root(5), one_code_root(6), one_code_root(7), one_code_root(8), one_code_root(9),
    one_code_root(10),
    // one pair each: the code and []
    static_record(TAG_INT, 22), static_record(TAG_ATOM, EA_NIL),
    static_record(TAG_INT, 26), static_record(TAG_ATOM, EA_NIL),
    static_record(TAG_INT, 32), static_record(TAG_ATOM, EA_NIL),
    static_record(TAG_INT, 4), static_record(TAG_ATOM, EA_NIL),
    static_record(TAG_INT, 16), static_record(TAG_ATOM, EA_NIL),
    static_record(TAG_INT, 2), static_record(TAG_ATOM, EA_NIL),
    static_record(TAG_INT, 6), static_record(TAG_ATOM, EA_NIL),
    static_record(TAG_INT, 14), static_record(TAG_ATOM, EA_NIL),
    static_record(TAG_INT, 12), static_record(TAG_ATOM, EA_NIL),
    static_record(TAG_INT, 1), static_record(TAG_ATOM, EA_NIL),
    // ESC <: two pairs
    static_record(TAG_INT, 27), static_record(TAG_STATIC_LIST, PAIRS + 22),
    static_record(TAG_INT, 60), static_record(TAG_ATOM, EA_NIL),
};
constexpr size_t RECORD_COUNT = sizeof record_source / sizeof record_source[0];
cell records[RECORD_COUNT];

// ---- switch tables ---------------------------------------------------------------------------
// Each table as written and the copy the module searches. The integer tables are written in
// key order and their copies start as the same rows, so that they can be searched before the
// initialisation (which sorts the copy, leaving it as it is).
uword name_key(const char* name) { return static_cast<uword>(reinterpret_cast<uintptr_t>(name)); }

enum status_target : uword { TARGET_SUCCEEDED = 1, TARGET_FAILED, TARGET_SESSION_END };

#define SESSION_END_ROWS {255, 0, TARGET_SESSION_END}
const switch_entry session_end_source[] = {SESSION_END_ROWS};
switch_entry session_end_rows[] = {SESSION_END_ROWS};

const switch_entry status_source[] = {
    {name_key("succ"), 1, TARGET_SUCCEEDED},
    {name_key("fail"), 1, TARGET_FAILED},
};
switch_entry status_rows[2];

#define EDITOR_ERROR(code, message) {code, 0, message},
const switch_entry error_source[] = {
#include "editor_keys.def"
};
switch_entry error_rows[] = {
#include "editor_keys.def"
};
#undef EDITOR_ERROR

#define EDITOR_KEY(key, command) {key, 0, command},
const switch_entry key_source[] = {
#include "editor_keys.def"
};
switch_entry key_rows[] = {
#include "editor_keys.def"
};
#undef EDITOR_KEY

#define EDITOR_CTLX_KEY(key) {key, 0, key},
const switch_entry ctlx_source[] = {
#include "editor_keys.def"
};
switch_entry ctlx_rows[] = {
#include "editor_keys.def"
};
#undef EDITOR_CTLX_KEY

#define EDITOR_META_KEY(key) {key, 0, key},
const switch_entry meta_source[] = {
#include "editor_keys.def"
};
switch_entry meta_rows[] = {
#include "editor_keys.def"
};
#undef EDITOR_META_KEY

template <size_t N>
constexpr module_switch table(const switch_entry (&source)[N], switch_entry (&rows)[N]) {
  return module_switch{source, rows, N};
}
const module_switch switches[] = {
    table(session_end_source, session_end_rows), table(status_source, status_rows),
    table(error_source, error_rows),             table(key_source, key_rows),
    table(ctlx_source, ctlx_rows),               table(meta_source, meta_rows),
};

template <size_t N>
uword lookup(const switch_entry (&rows)[N], cell key) {
  return switch_lookup(rows, key, N);
}

// ---- registration ---------------------------------------------------------------------------
const module_pred preds[] = {
    {"edit", 0, editor_edit_0},
    {"edit", 1, editor_edit_1},
    {"editall", 0, editor_editall_0},
};

// The module calls e_new/0 and true/0 by name: both are registered once more with the kernel's
// own entries.
void register_called_names(frame* f) {
  const builtin_row& e_new = kernel_builtin_rows[ROW_bi_e_new_0_134];
  const builtin_row& truth = kernel_builtin_rows[ROW_true_0_238];
  register_predicate(f, e_new.name, 0, e_new.entry);
  register_predicate(f, truth.name, 0, truth.entry);
}

}  // namespace

word editor_atom(editor_atom_index i) { return atoms_table[i].atom; }
const char* editor_atom_name(editor_atom_index i) { return atoms_table[i].name; }

editor_command editor_key_command(int key) {
  return static_cast<editor_command>(lookup(key_rows, int_cell(key)));
}
bool ctlx_key_bound(int key) { return lookup(ctlx_rows, int_cell(key)) != 0; }
bool meta_key_bound(int key) { return lookup(meta_rows, int_cell(key)) != 0; }

editor_atom_index editor_error_message(int code) {
  uword m = lookup(error_rows, int_cell(code));
  return m ? static_cast<editor_atom_index>(m) : EA_UNEXPECTED_ERROR;
}

// An atom is looked for among the status atoms, an integer among the codes: the tables
// compare value words only.
editor_status_kind editor_status_of(cell status) {
  status = deref(status);
  if (is_atom(status)) return lookup(status_rows, status) == TARGET_SUCCEEDED ? STATUS_SUCCEEDED : STATUS_FAILED;
  if (lookup(session_end_rows, status) == TARGET_SESSION_END) return STATUS_SESSION_END;
  return STATUS_ERROR;
}

const cell* bound_key_codes(int i) { return &records[i]; }

const module_desc editor_commands_module = {
    "editor_commands", atoms_table, EDITOR_ATOM_COUNT,
    record_source,     records,     RECORD_COUNT,
    switches,          sizeof switches / sizeof switches[0],
    preds,             sizeof preds / sizeof preds[0],
    register_called_names,
};

void connect_editor_commands() { library_module_table[MOD_EDITOR_COMMANDS] = &editor_commands_module; }
