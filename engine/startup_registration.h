// The engine's first registration steps of start-up: the fixed atoms and the two paths. The
// whole order (session/startup_order.h) decides every atom number and procedure node
// start-up gives out.
#pragma once
#include <cstddef>

#include "frame.h"

// Atoms 1-92 (the fixed names), then 93 (the error-message file's path), which also becomes
// the path the error reporter reads messages from: message_path when given, else the file in
// the installation directory (from the current one when that is unknown).
void intern_fixed_atoms(frame* f, const char* message_path = nullptr);
// Atom 94: the running program's absolute path (argv0 only when it cannot be read).
void intern_program_path(frame* f, const char* argv0);
// The path of a file in the installation directory: the environment variable
// "Orvel-Prolog" when set and not empty, else the running program's folder. False when
// the directory is unknown or the path does not fit the buffer.
bool install_path(const char* file, char* buf, size_t size);
