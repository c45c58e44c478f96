// Saved states: save/1 writes the program's run-time additions (user predicates, stored
// clauses and terms, run-time atoms with their numbers, arrays, networks by their sizes, the
// array registers, byte-code modules) to a file; restore/1 and the -r option read one back
// into a process of the same build and restart the top level.
//
// A restore is checked whole before anything changes: a file that is not a complete,
// consistent state is error 2 (failure under nofileerrors), and a state of another build,
// cell width, format version or start-up is refused by failure. Only then does the program
// give way to the state; from that point nothing may fail.
#pragma once
#include <cstddef>
#include <cstdint>

#include "frame.h"

// Set by the first goal when the restore comes from -r: a refused state is then named on
// standard error with the reason. restore/1 clears it.
extern bool restore_from_command_line;

// Run once a restored state is in, before restore_restart_hook: removes the clauses that hold
// addresses of the process that saved the state (function stubs, memory blocks), which name
// nothing in this one. The library layer sets it. Null: nothing.
extern void (*restore_forget_addresses_hook)();

// Run just before the jump that restarts the top level after a restore (the session layer
// sets its unbreak counter to 0, so the jump leaves every level). Null: nothing.
extern void (*restore_restart_hook)();

// The file's trailer: a fixed magic, the format version, the program's identity and the file's
// length, after the sections the state is made of.
constexpr char STATE_MAGIC[8] = {'O', 'r', 'v', 'S', 't', 'a', 't', 'e'};
constexpr uint32_t STATE_VERSION = 1;
constexpr size_t STATE_ID_BYTES = 64;  // the build id, zero-padded
constexpr size_t STATE_TRAILER_BYTES = 8 + 4 + 4 + 4 + STATE_ID_BYTES + 8;

// Why a state was refused, or 0 (it can be restored). Codes below 100 are incompatible states
// (failure), those from 100 on damaged files (error 2).
enum state_verdict : int {
  STATE_OK = 0,
  STATE_OTHER_BUILD = 1,     // version, cell width or build id differ
  STATE_OTHER_STARTUP = 2,   // another number of start-up atoms
  STATE_TOO_LARGE = 3,       // the heap, atom table or procedure table here is smaller
  STATE_DAMAGED = 100,       // not a complete, consistent state
};

// Checks a whole state file held in memory against this process and answers the verdict; on
// STATE_DAMAGED *why names the first fault found. Changes nothing and raises nothing.
int check_saved_state(const unsigned char* bytes, size_t size, const char** why);

// The state of this program as save/1 writes it, in a buffer from malloc (*size bytes). Null
// when memory runs short. Changes nothing (the caller collects first) and raises nothing.
unsigned char* serialize_state(size_t* size);

step bi_save_1(frame* f);
step bi_restore_1(frame* f);
