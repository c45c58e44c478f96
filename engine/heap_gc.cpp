// The heap collector. Until it is built it frees nothing: a shortage that needs it ends,
// after the one retry every allocator allows, in error 16 (the outcome when it frees
// too little).
#include "heap_gc.h"

#include "clause_heap.h"

unsigned long heap_collections = 0;

// A record half built when a collection starts is dropped: its builder starts again.
void s_reclaim(frame*) {
  drop_record_being_built();
  heap_collections++;
}
