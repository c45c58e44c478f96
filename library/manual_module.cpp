// The manual module's description (its atom table and registrations in their fixed orders,
// and the prefix operator manual), manual/0, manual/1 and the opening of a page.
#include <cstdio>
#include <cstdlib>

#include "areas.h"
#include "atom_table.h"
#include "foreign.h"
#include "manual.h"
#include "operators.h"
#include "plat_process.h"
#include "startup_registration.h"
#include "stream.h"

namespace {

module_atom atoms_table[MANUAL_ATOM_COUNT] = {
#define MANUAL_ATOM(id, name) {name, 0},
#include "manual_atoms.def"
#undef MANUAL_ATOM
};

const module_pred preds[] = {
    {"manual", 0, manual_manual_0},
    {"manual", 1, manual_manual_1},
};

void declare_manual_operator(frame* f) { define_operator(f, 500, OPT_FX, "manual"); }

constexpr size_t PAGE_PATH_BYTES = 1024;

// Opens the page file of the doc folder with the user's browser: $BROWSER when set and not
// empty (one program name), else xdg-open. The path goes as one argument, never through a
// shell, so no character of the installation directory can act as shell syntax. The browser
// shares our terminal and is waited for, as system/1 waits; what we wrote comes first. False
// when the opener could not be started (status 127) or the installation directory is unknown.
bool open_manual_page(const char* page) {
  char file[64];
  std::snprintf(file, sizeof file, "doc/%s", page);
  char path[PAGE_PATH_BYTES];
  if (!install_path(file, path, sizeof path)) return false;
  const char* opener = std::getenv("BROWSER");
  if (!opener || !*opener) opener = "xdg-open";
  const char* argv[] = {opener, path, nullptr};
  standard_output_flush_hook();
  return plat_run_argv(argv, PLAT_INPUT_INHERIT, PLAT_OUTPUT_INHERIT) != 127;
}

}  // namespace

word manual_atom(manual_atom_index i) { return atoms_table[i].atom; }

const module_desc manual_module = {
    "manual", atoms_table, MANUAL_ATOM_COUNT, nullptr, nullptr, 0, nullptr, 0,
    preds,    sizeof preds / sizeof preds[0], declare_manual_operator,
};

step manual_manual_0(frame* f) {
  entry_check(f);
  return open_manual_page(atom_name(manual_atom(MAN_INDEX_PAGE))) ? SUCCEED : FAIL;
}

// An atom is the name with any arity; Name/Arity opens the page of each index clause of an
// atom Name whose arity Arity would unify with, in clause order. Always succeeds, binding
// nothing: a page that could not be opened is passed over like a topic that has none.
step manual_manual_1(frame* f) {
  entry_check(f);
  cell spec = deref(*arg_cell(f, 1, 0));
  cell name = spec;
  cell arity = unbound_cell();
  if (is_struct(spec)) {
    cell* block = ptr_of(spec);
    if (arity_of(spec) != 2 || atom_of(block[0]) != manual_atom(MAN_SLASH)) return SUCCEED;
    name = deref(block[1]);
    arity = deref(block[2]);
  }
  if (!is_atom(name)) return SUCCEED;
  word atom = atom_of(name);
  size_t first = 0;
  size_t count = manual_find(atom_name(atom), atom_length(atom), &first);
  for (size_t i = first; i < first + count; i++) {
    const manual_clause& c = manual_clauses[i];
    if (!is_unbound(arity) && !(is_int(arity) && int_of(arity) == static_cast<word>(c.arity)))
      continue;
    char page[32];
    std::snprintf(page, sizeof page, "orvel%03u%s", c.page, atom_name(manual_atom(MAN_HTML)));
    open_manual_page(page);
  }
  return SUCCEED;
}
