// The per-program order of the library modules and their registration.
#include "library_modules.h"

// Stand-ins for the modules not built yet: no atoms, no predicates.
#define LIBRARY_MODULE(id, name) \
  static const module_desc empty_##id = {name,    nullptr, 0, nullptr, nullptr, 0, \
                                         nullptr, 0,       nullptr, 0, nullptr};
#include "library_modules.def"
#undef LIBRARY_MODULE

const module_desc* library_module_table[LIBRARY_MODULE_COUNT] = {
#define LIBRARY_MODULE(id, name) &empty_##id,
#include "library_modules.def"
#undef LIBRARY_MODULE
};

static const library_module_id gui_order[] = {
    MOD_AUTOMATION,  MOD_UTILITY,         MOD_ALL_SOLUTIONS, MOD_GRAMMAR_RULES,
    MOD_MULTI_PROCESS, MOD_ODBC_LIBRARY,  MOD_EDITOR_COMMANDS, MOD_MANUAL,
    MOD_ODBC_GLUE,   MOD_REGEX_GLUE,      MOD_CABOCHA_GLUE,  MOD_MECAB_GLUE,
};
// The console programs share this order: no automation or editor commands, and the console top
// level comes between the manual and the glue.
static const library_module_id console_order[] = {
    MOD_UTILITY,     MOD_ALL_SOLUTIONS, MOD_GRAMMAR_RULES,     MOD_MULTI_PROCESS,
    MOD_ODBC_LIBRARY, MOD_MANUAL,       MOD_CONSOLE_TOP_LEVEL, MOD_ODBC_GLUE,
    MOD_REGEX_GLUE,  MOD_CABOCHA_GLUE,  MOD_MECAB_GLUE,
};
static const library_module_id cgi_order[] = {
    MOD_UTILITY,      MOD_ALL_SOLUTIONS, MOD_GRAMMAR_RULES, MOD_MULTI_PROCESS,
    MOD_ODBC_LIBRARY, MOD_CGI,           MOD_ODBC_GLUE,     MOD_REGEX_GLUE,
    MOD_CABOCHA_GLUE, MOD_MECAB_GLUE,
};
// Every order ends with the CaboCha and MeCab glue, which only the *lang programs have.
constexpr size_t LANGUAGE_GLUE_COUNT = 2;

// Drops the language glue by shortening the count, not the array, so the glue must stay the last
// LANGUAGE_GLUE_COUNT entries of each order. For example, gui_order has 12 entries:
// PROGRAM_WINLANG gets 12 and PROGRAM_PROLOG gets 10, ending at MOD_REGEX_GLUE.
template <size_t N>
static const library_module_id* order_of(const library_module_id (&order)[N], bool glue,
                                         size_t* count) {
  *count = glue ? N : N - LANGUAGE_GLUE_COUNT;
  return order;
}

const library_module_id* library_module_order(program_kind kind, size_t* count) {
  switch (kind) {
    case PROGRAM_WINLANG: return order_of(gui_order, true, count);
    case PROGRAM_PROLOG: return order_of(gui_order, false, count);
    case PROGRAM_CONLANG: return order_of(console_order, true, count);
    case PROGRAM_CONRUN: return order_of(console_order, false, count);
    case PROGRAM_WEBLANG: return order_of(cgi_order, true, count);
    case PROGRAM_WEBRUN: return order_of(cgi_order, false, count);
    // PROGRAM_KIND_COUNT, or any value outside the enum, gets an empty order (count 0, null), so
    // register_library_modules then initialises no module.
    case PROGRAM_KIND_COUNT: break;
  }
  *count = 0;
  return nullptr;
}

void register_library_modules(frame* f, program_kind kind) {
  size_t count = 0;
  const library_module_id* order = library_module_order(kind, &count);
  // The slot is read here, at registration, so a layer's description counts only if it is in the
  // table before this call.
  for (size_t i = 0; i < count; i++) run_module_init(f, library_module_table[order[i]]);
}
