// The texts rexpl starts from: the pattern text of pattern_compile/2 (a code list, an atom,
// pattern(List)) and the subject a search runs over.
#include <vector>

#include "areas.h"
#include "fixed_atoms.h"
#include "lib_adapters.h"
#include "foreign.h"
#include "lib_calls.h"
#include "lib_terms.h"
#include "rexpl.h"
#include "term_access.h"
#include "unify.h"
#include "utility_module.h"

namespace {

// The codes of the pattern text, filled just before the compilation reads them.
std::vector<word> pattern_codes;

// The proper list of integers at list into pattern_codes; 0 for any other list.
int read_pattern_codes(const cell* list) {
  pattern_codes.clear();
  cell c = deref(*list);
  for (; is_list(c); c = deref(ptr_of(c)[1])) {
    cell e = deref(ptr_of(c)[0]);
    if (!is_int(e)) return 0;
    pattern_codes.push_back(int_of(e));
  }
  return is_atom(c) && atom_of(c) == ATOM_NIL;
}

bool is_pattern_term(cell c) {
  return is_struct(c) && arity_of(c) == 1 && atom_of(ptr_of(c)[0]) == utility_atom(U_PATTERN);
}

}  // namespace

int rexpl_compile(frame* f, const cell* pattern, cell* dst) {
  cell* top = local_top;
  cell c = deref(*pattern);
  cell* codes;
  if (is_list(c)) {
    codes = local_push(c);
  } else if (is_atom(c) || is_pattern_term(c)) {
    cell* text = local_push(c);
    if (!is_atom(c)) {
      cell* list = local_push(slot_value(ptr_of(c) + 1));
      text = push_fresh_variable(f);  // may collect
      if (!call_once_entry(f, utility_atom_appends_2, {list, text})) {
        local_top = top;
        return 0;
      }
    }
    codes = push_fresh_variable(f);  // may collect
    call_name(f, text, codes);       // an atom's codes: always succeeds
  } else {
    return 0;
  }
  int ok = read_pattern_codes(codes);
  local_top = top;
  return ok && rexpl_compile_codes(f, pattern_codes.data(), pattern_codes.size(), dst);
}

int rexpl_subject_codes(frame* f, const cell* subject, cell* dst) {
  cell* top = local_top;
  cell* s = push_value(subject);
  int ok = 0;
  for (;;) {
    cell c = deref(*s);
    if (is_unbound(c) || (is_atom(c) && atom_of(c) == ATOM_NIL)) break;
    if (is_list(c)) {
      *dst = c;
      ok = 1;
      break;
    }
    cell* parts = is_struct(c) && arity_of(c) == 2 ? ptr_of(c) : nullptr;
    word functor = parts ? atom_of(parts[0]) : 0;
    if (functor == utility_atom(U_IS)) {
      cell* x = push_value(parts + 1);
      cell* e = push_value(parts + 2);
      if (call_is(f, x, e) != SUCCEED) break;  // may collect
      cell* codes = push_fresh_variable(f);   // may collect
      ok = call_name(f, x, codes) == SUCCEED;
      *dst = deref(*codes);
      break;
    }
    if (functor == utility_atom(U_CALL)) {
      cell* x = push_value(parts + 1);
      cell* goal = push_value(parts + 2);
      if (!call_once(f, goal)) break;  // may collect
      *s = *x;
      continue;
    }
    cell* text = local_push(atom_cell(text_atom_of(f, s)));  // may collect
    cell* codes = push_fresh_variable(f);                     // may collect
    ok = call_name(f, text, codes) == SUCCEED;
    *dst = deref(*codes);
    break;
  }
  local_top = top;
  return ok;
}
