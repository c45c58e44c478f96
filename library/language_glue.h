// The language glue of the *lang programs: the CaboCha and MeCab predicates in their module
// slots, and the default dictionary of MeCab. A *lang program's main calls
// connect_language_glue before its start-up; the other programs never link this library, nor
// libmecab, nor load the CaboCha stand-in.
#pragma once

// Puts the glue modules in their slots and points MECABRC, when the user has not set it, at
// dic/mecabrc of the installation directory (the Shift JIS dictionary the build compiles there).
void connect_language_glue();
