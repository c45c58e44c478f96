// Run-time loading of shared libraries with dlopen and dlsym.
#include "plat_dynlib.h"

#include <dlfcn.h>

#include <cstring>

namespace {

// Copies text into msg, cut to size - 1 bytes and always NUL-terminated; does nothing when msg is
// null or size is 0, and a null text (no loader message) gets a fixed one. With size 4, "abcdef"
// becomes "abc".
void copy_message(const char* text, char* msg, size_t size) {
  if (!msg || size == 0) return;
  if (!text) text = "unknown loader error";
  size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(msg, text, n);
  msg[n] = 0;
}

}  // namespace

void* plat_library_open(const char* path, char* msg, size_t size) {
  if (!path || path[0] != '/') {
    copy_message("a library is loaded by its full path only", msg, size);
    return nullptr;
  }
  // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at its first
  // call.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) copy_message(dlerror(), msg, size);
  return library;
}

void* plat_library_open_named(const char* name, char* msg, size_t size) {
  if (!name || !*name) {
    copy_message("no library name", msg, size);
    return nullptr;
  }
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) copy_message(dlerror(), msg, size);
  return library;
}

void* plat_library_symbol(void* library, const char* name, char* msg, size_t size) {
  // Clears any earlier loader error, so the message read after a null result belongs to this
  // lookup.
  dlerror();
  void* p = dlsym(library, name);
  if (!p) copy_message(dlerror(), msg, size);
  return p;
}
