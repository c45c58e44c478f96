// The CaboCha glue: the cabocha_ predicates over the stand-in library loaded by name, in the
// *lang programs only.
#pragma once
#include "modules.h"

extern const module_desc cabocha_glue_module;
