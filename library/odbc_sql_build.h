// SQL text from a template and a list of parameter values, as the ODBC library module builds
// it: the template is the program's own text, each variable in it takes the next parameter,
// and every parameter goes in as one value wherever it lands (odbc_sql_text.h).
#pragma once
#include "cell.h"
#include "frame.h"

// dst := the list of byte codes of the text. Template: a variable takes the next parameter
// (nothing when they are used up; parameters left over are ignored), [] nothing, a list each
// of its elements (nested lists too), an atom its name, an integer of 256 or more its two bytes
// high byte first, a smaller integer that byte. A parameter: an atom other than [] its name, a
// number its name/2 text, [Y, M, D] with 0 < M < 13 and 0 < D < 32 the quoted date 'Y/M/D',
// anything else a list of codes (double-byte codes high byte first). Error 9 for a parameter
// that cannot go where it lands as one value, and for a template or parameter of another shape.
// tmpl, params and dst are local-stack cells (roots). May collect.
void build_sql_text(frame* f, const cell* tmpl, const cell* params, cell* dst);
