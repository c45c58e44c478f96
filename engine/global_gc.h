// The global-stack collector: what it takes as roots, its two entries, the verbose switch
// shared with the heap collector, and the stress mode's poison.
//
// Roots: every local-stack cell from the base to the top (pointer tags 0, 3, 5, 6 and 52;
// tag 56 cells are saved trail tops that follow the trail's compaction), and the own cells of
// every frame on the parent chain above the frame the collector is given (from its
// global_mark, `cells` of them). The trail is not a root: entries of dead cells are dropped,
// and so are entries that no saved mark can undo any more (see trail_tidying).
// Live cells slide down in their order, so positions relative to any frame's global_mark
// stay valid; every frame mark on the chain (the given frame's too) is moved with them.
#pragma once
#include "cell.h"
#include "frame.h"

extern bool gc_verbose_switch;             // s_verbos/2; shared with the heap collector
extern unsigned long global_collections;   // collections run so far

// Cells below this address are held by native code outside any frame, which keeps raw
// pointers to them (the unit tests' term builders): they are roots and, everything below
// them being live, never move. Null (the default) holds nothing.
extern cell* held_cells_top;

// Nonzero while a break level runs under a caller that holds raw pointers into terms or
// atoms (the writer, a read in progress): neither collector moves anything then. A shortage
// raises error 18 (global stack) or 16 (heap) instead, and s_greclaim/0 and s_reclaim/0 do
// nothing. A count, since such levels nest.
extern int collectors_held;

// On (the default): a collection drops the trail entries that no saved mark needs: those of
// cells younger than every mark taken before their binding. Off keeps every live cell's
// entry; tests compare the two.
extern bool trail_tidying;

// Collects for frame f (f itself excluded from the roots: an entry check calls it before
// setting f's marks), then raises error 18 unless the global top plus need stays below the
// limit and the trail below trail_collect_mark (areas.h). Answers the new global top.
cell* global_gc(frame* f, uword need);

// n new global cells for a caller whose marks are set (f may be null): every cell taken since
// f's global_mark is a root for this collection, so a term the caller is building survives
// and keeps its place relative to the mark. Error 18 when n cells do not fit afterwards.
cell* gc_and_alloc(frame* f, uword n);

// The poison written over freed cells in the stress build: a reference to an address that is
// never mapped, so a pointer kept across a collection fails on its first dereference.
constexpr word GC_POISON_ADDRESS = 0xFF0;
