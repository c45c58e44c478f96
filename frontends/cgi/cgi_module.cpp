// The CGI module's description (its atom table and registrations in their fixed orders, and
// the prefix operator # its program files use), get_param/2, and the template predicates'
// stand-ins.
#include "cgi_module.h"

#include "areas.h"
#include "build.h"
#include "builtin_table.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_calls.h"
#include "lib_terms.h"
#include "operators.h"
#include "unify.h"

namespace {

module_atom atoms_table[CGI_ATOM_COUNT] = {
#define CGI_ATOM(id, name) {name, 0},
#include "cgi_atoms.def"
#undef CGI_ATOM
};

step cgi_html_tmplate_2(frame*) { builtin_not_available("html_tmplate/2"); }
step cgi_html_tmplate_1(frame*) { builtin_not_available("html_tmplate/1"); }

const module_pred preds[] = {
    {"get_param", 2, cgi_get_param_2},
    {"html_call", 1, cgi_html_call_1},
    {"html_tmplate", 2, cgi_html_tmplate_2},
    {"html_tmplate", 1, cgi_html_tmplate_1},
};

constexpr unsigned OP_TYPE_FX = 2;

void declare_hash_operator(frame* f) { define_operator(f, 1200, OP_TYPE_FX, "#"); }

}  // namespace

word cgi_atom(cgi_atom_index i) { return atoms_table[i].atom; }

const module_desc cgi_module = {
    "cgi", atoms_table, CGI_ATOM_COUNT, nullptr, nullptr, 0, nullptr, 0,
    preds, sizeof preds / sizeof preds[0], declare_hash_operator,
};

// The first pair of param_assoc_list/1's first solution that unifies with Name and Value; a
// trailing odd item is never a name.
step cgi_get_param_2(frame* f) {
  entry_check(f);
  cell* name = arg_cell(f, 2, 0);
  cell* value = arg_cell(f, 2, 1);
  cell* list = push_fresh_variable(f);  // may collect
  cell* goal = local_push(atom_cell(ATOM_NIL));
  build_goal(f, cgi_atom(C_PARAM_ASSOC_LIST), {list}, goal);  // may collect
  if (!call_once(f, goal)) return FAIL;
  for (cell l = deref(*list); is_list(l);) {
    cell* pair = ptr_of(l);
    cell rest = deref(pair[1]);
    if (!is_list(rest)) return FAIL;
    cell* second = ptr_of(rest);
    cell** mark = bindings_mark();
    if (unify(name, pair) && unify(value, second)) return SUCCEED;
    undo_bindings(mark);
    l = deref(second[1]);
  }
  return FAIL;
}
