// The regex glue: the onig_ predicates over Oniguruma, with the Shift JIS encoding and the
// Ruby syntax. Only the 32-bit programs carry it.
#pragma once
#include "modules.h"

extern const module_desc regex_glue_module;
