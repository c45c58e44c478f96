// The ODBC library module: named connections and statements over the ODBC glue (32-bit
// programs).
#pragma once
#include "modules.h"

extern const module_desc odbc_library_module;
