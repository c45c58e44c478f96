// Integer arguments of the I/O predicates: a stand-in for the evaluator's integer case.
#include "int_argument.h"

#include "errors.h"

word int_argument(const cell* c) {
  cell v = deref(*c);
  if (!is_int(v)) raise_error(ERR_NOT_EVALUABLE);
  return int_of(v);
}
