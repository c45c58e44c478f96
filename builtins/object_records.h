// Array and network records: four clause-heap cells on the record chain, each naming memory
// outside the heap (an element buffer, a network). An object handle is a TAG_OBJECT cell whose
// value is the record.
//   cell 0  tag TAG_ARRAY_RECORD or TAG_NETWORK_RECORD; value: the buffer or the network
//   cell 1  tag position: an array's element kind (0 terms, 1, 2 or 4 bytes); value: the next
//           record on the chain (0 at its end)
//   cell 2  value: an array's element count; small: ARRAY_READ_ONLY for an array that only
//           the system writes (a loaded module's), which set_array/3 refuses with error 9
//   cell 3  0 (the heap collector's forwarding cell)
#pragma once
#include <cstddef>
#include <cstdint>

#include "cell.h"
#include "frame.h"

constexpr unsigned OBJECT_RECORD_CELLS = 4;

inline void* object_payload(const cell* r) { return ptr_of(r[0]); }
inline unsigned array_kind(const cell* r) { return r[1].tag; }
inline uword array_count(const cell* r) { return static_cast<uword>(r[2].value); }
inline cell object_handle(const cell* r) { return make_cell(TAG_OBJECT, word_of_ptr(r)); }

constexpr unsigned ARRAY_READ_ONLY = 1;
inline bool array_read_only(const cell* r) { return (r[2].small & ARRAY_READ_ONLY) != 0; }
inline void set_array_read_only(cell* r) { r[2].small = static_cast<field>(r[2].small | ARRAY_READ_ONLY); }

// The record of an object handle (dereferenced) whose record has the tag; null otherwise.
cell* object_record_of(const cell* t, unsigned record_tag);

// Takes the record's four cells at the heap's low end under a retry point (a full heap runs
// the collector once and takes them again; a second shortage is error 16), fills them and
// appends the record to the end of the record chain. The payload is already allocated: on
// any error release_payload frees it before the error goes on, so nothing leaks.
cell* new_object_record(frame* f, unsigned record_tag, void* payload, unsigned kind, uword count,
                        void (*release_payload)(void* payload));

// Frees what a record dropped by the heap collector holds outside the heap. Start-up installs
// it as the collector's release_object_record.
void release_object(cell* record);

// Unifies t with the handle of r. Answers the unification's 1 or 0.
int unify_object(cell* t, const cell* r);
