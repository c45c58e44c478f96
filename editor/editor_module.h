// The editor command module: the screen editor as three library predicates, edit/0, edit/1
// and editall/0, of the full-screen programs. Its data: an atom table (the names it calls and
// the echo line's messages), the code sequences it binds to the special keys 21-31, and six
// switch tables (the status that ends a session, the two status atoms, the messages by error
// code, the control keys, and the keys after C-X and after ESC).
#pragma once
#include "frame.h"
#include "modules.h"

extern const module_desc editor_commands_module;

enum editor_atom_index : unsigned {
#define EDITOR_ATOM(id, name) id,
#include "editor_atoms.def"
#undef EDITOR_ATOM
  EDITOR_ATOM_COUNT
};
// The atom number once the module's initialisation has run.
word editor_atom(editor_atom_index i);
// The name, known before the initialisation too.
const char* editor_atom_name(editor_atom_index i);

// The commands of the control keys.
enum editor_command : unsigned {
  CMD_NONE,
  CMD_LINE_START, CMD_BACKWARD, CMD_NEXT_BUFFER, CMD_DELETE, CMD_LINE_END, CMD_FORWARD,
  CMD_DELETE_BACK, CMD_TAB, CMD_KILL_LINE, CMD_RECENTER, CMD_NEW_LINE, CMD_ROW_DOWN,
  CMD_OPEN_LINE, CMD_ROW_UP, CMD_REVERSE_SEARCH, CMD_NEXT_SCREEN, CMD_KILL_REGION,
  CMD_PREFIX_X, CMD_YANK, CMD_PREVIOUS_SCREEN, CMD_PREFIX_META,
};
// The command of a control key; CMD_NONE for a key the table does not hold.
editor_command editor_key_command(int key);
// Whether a key after C-X, or after ESC (upper-cased), has a command.
bool ctlx_key_bound(int key);
bool meta_key_bound(int key);
// The message atom of an error code (EA_UNEXPECTED_ERROR for a code without one).
editor_atom_index editor_error_message(int code);
// The kind of a command's status as the loop sees it: the status cell (succ, fail or an
// error code) through the module's status tables.
enum editor_status_kind { STATUS_SUCCEEDED, STATUS_FAILED, STATUS_SESSION_END, STATUS_ERROR };
editor_status_kind editor_status_of(cell status);

// The special keys the session binds, and the code list bound to each (a static list).
constexpr int FIRST_BOUND_KEY = 21;
constexpr int BOUND_KEY_COUNT = 11;
const cell* bound_key_codes(int i);  // i from 0: the list of key FIRST_BOUND_KEY + i

// The module's entries.
step editor_edit_0(frame* f);
step editor_edit_1(frame* f);
step editor_editall_0(frame* f);

// Puts the module in its slot of the library module table; a full-screen program runs it
// before start-up.
void connect_editor_commands();
