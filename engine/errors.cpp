// raise_error and the error-code table. The message and backtrace writing joins this file
// when the record files and the writer exist; until then an error is only the jump.
#include "errors.h"

#include "jump.h"

void (*init_error_hook)() = nullptr;

const char* error_name(int code) {
  switch (code) {
#define ERROR(name, c) \
  case c:              \
    return #name;
#include "errors.def"
#undef ERROR
  }
  return nullptr;
}

void raise_error(int code) {
  if (init_error_hook) {
    void (*hook)() = init_error_hook;
    init_error_hook = nullptr;
    hook();
  }
  jump_to_handler(code);
}

void raise_type_error() { raise_error(ERR_TYPE); }
void abort_input() { raise_error(JMP_ABANDON_INPUT); }
