// The heap collector. Until it is built it frees nothing: a shortage that needs it ends,
// after the one retry every allocator allows, in error 16 (the outcome when it frees
// too little).
#include "heap_gc.h"

unsigned long heap_collections = 0;

void s_reclaim(frame*) { heap_collections++; }
