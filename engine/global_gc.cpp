// The global-stack collector's entry. Until the collector exists nothing can be freed, so a
// shortage is error 18 at once (the collector's own outcome when it frees too little).
#include "areas.h"

void collect_global(frame*, uword need) {
  if (global_top >= global_limit || static_cast<uword>(global_limit - global_top) < need)
    raise_error(ERR_GLOBAL_OVERFLOW);
}
