// The ODBC glue: the sql_ predicates over the system's ODBC driver manager (32-bit programs).
#pragma once
#include "modules.h"

extern const module_desc odbc_glue_module;
