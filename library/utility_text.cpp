// Texts of the utility module: atom_appends/2 joins the texts of a list's elements,
// my_system_name/1 answers the program's own path as start-up interned it.
#include "areas.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_terms.h"
#include "term_access.h"
#include "unify.h"
#include "utility_module.h"

namespace {
step result(int ok) { return ok ? SUCCEED : FAIL; }
}  // namespace

// Starting from the empty atom, each element's text (term_atom/2) is appended with
// atom_append/3; an unbound list or tail ends the list as []. The text so far is held in a
// register, which keeps its atom from the heap collector.
step utility_atom_appends_2(frame* f) {
  entry_check(f);
  cell* rest = push_value(arg_cell(f, 2, 0));
  cell* joined = local_push(atom_cell(utility_atom(U_EMPTY)));
  for (;;) {
    if (unify_nil(rest)) return result(unify(arg_cell(f, 2, 1), joined));
    cell c = deref(*rest);
    if (!is_list(c)) return FAIL;
    cell* pair = ptr_of(c);
    cell* element = push_value(pair);
    *rest = slot_value(pair + 1);
    cell* text = local_push(atom_cell(text_atom_of(f, element)));  // may collect
    cell* sum = push_fresh_variable(f);                             // may collect
    call_atom_append(f, joined, text, sum);                         // error 1 past 255 bytes
    *joined = deref(*sum);
    local_top = element;
  }
}

// The atom one below -->, the first name the initial operators intern after the two paths:
// the program's path.
step utility_my_system_name_1(frame* f) {
  entry_check(f);
  return result(unify_atom(arg_cell(f, 1, 0), utility_atom(U_ARROW) - 1));
}
