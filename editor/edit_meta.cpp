// The commands after ESC: words, case, clauses, the mark, replacing and the window.
#include "edit_commands.h"
#include "errors.h"

// The commands after ESC, by the key upper-cased.
step dispatch_meta_key(frame*, int) { raise_error(EDITOR_UNDEFINED_COMMAND); }

