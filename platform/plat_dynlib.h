// Shared libraries loaded by name at run time (the stand-ins of libraries the system imports
// by name). Never raises and never calls into Prolog.
#pragma once
#include <cstddef>

// The library at path (a full path: the system's search path is never used), loaded with its
// own symbols kept apart from the program's; null on failure, with the loader's message
// copied into msg (size bytes, NUL-terminated, cut to fit).
void* plat_library_open(const char* path, char* msg, size_t size);
// The address of the named symbol in the library; null when it has none, with the loader's
// message in msg as above.
void* plat_library_symbol(void* library, const char* name, char* msg, size_t size);
// The library of that name as the loader finds it: a name with a "/" is opened as it is
// given, any other is looked for along the loader's own search path (never the current
// directory). As plat_library_open otherwise.
void* plat_library_open_named(const char* name, char* msg, size_t size);
