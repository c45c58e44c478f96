// The screen editor's key commands: what one key does to the current buffer. The command
// loop stores the key being run in integer register 0 and the previous one in register 1
// before it calls dispatch_editor_key; register 2 keeps the goal column of consecutive row
// moves. A command that cannot run fails, or raises the error that stopped it.
#pragma once
#include "edit_keys.h"
#include "frame.h"


// Runs the command of key: a key of 32 or more inserts itself, a control key runs its entry
// of the key table. SUCCEED or FAIL; error 199 for a key without a command.
step dispatch_editor_key(frame* f, int key);

// The commands after the prefix keys C-X and ESC, by the second key upper-cased: SUCCEED or
// FAIL; error 199 for a key without a command.
step dispatch_ctlx_key(frame* f, int key);
step dispatch_meta_key(frame* f, int key);

// The message the editor shows on its echo line for an error code.
const char* editor_error_text(int code);

// Draws the window, reads a key and runs its command under a guard, until a command ends
// the session (255): true. A command that fails clears the echo line; one that raises an
// error shows its message there and rings the bell; the loop goes on after both. Registers 0
// and 1 get the key and the one before it. False when no key can be read.
bool run_editor_command_loop(frame* f);

// Asks "Edit Buffer size:" on the echo line until the answer is an integer (the bell rings
// for anything else); false for an empty answer.
bool ask_buffer_size(frame* f, int64_t* size);

// Clears the console and makes sure the current buffer has a store, asking for its size
// when it has none (its file register then names no file). False when the answer is empty
// or the store cannot be made.
bool prepare_edit_buffer(frame* f);

