// The engine's registration steps of start-up: the fixed atoms and the two paths.
#include "startup_registration.h"

#include <cstdlib>
#include <cstring>

#include "atom_table.h"
#include "error_messages.h"
#include "platform.h"

constexpr size_t PATH_BUFFER = 1024;
static const char MESSAGE_FILE[] = "doc/errmsg.pdf";

// dir + "/" (unless dir ends in one) + file, refused when it does not fit.
static bool join_path(const char* dir, size_t dir_length, const char* file, char* buf,
                      size_t size) {
  bool slash = dir_length > 0 && dir[dir_length - 1] != '/';
  size_t file_length = std::strlen(file);
  if (dir_length + slash + file_length + 1 > size) return false;
  std::memmove(buf, dir, dir_length);
  if (slash) buf[dir_length] = '/';
  std::memcpy(buf + dir_length + slash, file, file_length + 1);
  return true;
}

bool install_path(const char* file, char* buf, size_t size) {
  const char* env = std::getenv("Orvel-Prolog");
  if (env && *env) return join_path(env, std::strlen(env), file, buf, size);
  char program[PATH_BUFFER];
  if (!plat_program_path(program, sizeof program)) return false;
  const char* last_slash = std::strrchr(program, '/');
  size_t dir_length = last_slash ? static_cast<size_t>(last_slash - program) + 1 : 0;
  return join_path(program, dir_length, file, buf, size);
}

void intern_fixed_atoms(frame* f, const char* message_path) {
  for (word n = 1; n < FIXED_ATOM_END; n++) {
    word got = intern_atom(f, fixed_atom_names[n]);  // may collect
    ORVEL_ASSERT(got == n);
    (void)got;
  }
  char path[PATH_BUFFER];
  // Without a usable installation directory the file is looked for from the current one.
  if (!message_path)
    message_path = install_path(MESSAGE_FILE, path, sizeof path) ? path : MESSAGE_FILE;
  word file = intern_atom(f, message_path);  // may collect
  set_error_message_path(atom_name(file));
}

void intern_program_path(frame* f, const char* argv0) {
  char path[PATH_BUFFER];
  intern_atom(f, plat_program_path(path, sizeof path) ? path : argv0);  // may collect
}
