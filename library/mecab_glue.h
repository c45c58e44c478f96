// The MeCab glue: the mecab_ predicates, in the *lang programs only.
#pragma once
#include "modules.h"

extern const module_desc mecab_glue_module;
