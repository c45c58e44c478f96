// The entries of the oleauto module's predicates, one per row of oleauto_preds.def.
#pragma once
#include "frame.h"

#define OLEAUTO_PRED(name, arity, entry) step entry(frame* f);
#include "oleauto_preds.def"
#undef OLEAUTO_PRED
