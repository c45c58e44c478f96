// Array and network records on the record chain.
#include "object_records.h"

#include "areas.h"
#include "clause_heap.h"
#include "errors.h"
#include "heap_gc.h"
#include "jump.h"
#include "known_blocks.h"
#include "neural_network.h"
#include "plat_low_memory.h"
#include "proc_table.h"
#include "unify.h"

cell* object_record_of(const cell* t, unsigned record_tag) {
  cell c = deref(*t);
  if (!is_object(c)) return nullptr;
  cell* r = ptr_of(c);
  return r->tag == record_tag ? r : nullptr;
}

// The chain's last record, kept so that creating many objects does not walk the chain each
// time; it stands only while no collection has run since (a collection moves and drops
// records) and it still ends the chain.
static cell* chain_tail;
static unsigned long chain_tail_collections;

static cell* last_on_chain() {
  cell* head = static_cast<cell*>(record_chain_head());
  if (!head) return nullptr;
  if (chain_tail && chain_tail_collections == heap_collections && chain_tail[1].value == 0)
    return chain_tail;
  cell* r = head;
  while (ptr_of(r[1])) r = ptr_of(r[1]);
  return r;
}

static void append_to_chain(cell* r) {
  if (cell* last = last_on_chain())
    last[1].value = word_of_ptr(r);
  else
    record_chain_head() = r;
  chain_tail = r;
  chain_tail_collections = heap_collections;
}

cell* new_object_record(frame* f, unsigned record_tag, void* payload, unsigned kind, uword count,
                        void (*release_payload)(void* payload)) {
  handler retry;
  clause_retry_flag = false;
  for (;;) {
    push_handler(&retry);
    if (HANDLER_SET(&retry)) {
      drop_record_being_built();
      if (retry.code == RETRY_HEAP) {
        clause_retry_flag = true;  // the payload is still ours: take the cells again
        continue;
      }
      release_payload(payload);
      jump_to_handler(retry.code);
    }
    begin_record();
    cell* r = alloc_heap_cells(f, OBJECT_RECORD_CELLS, HEAP_LOW);  // may collect and restart
    r[0] = make_cell(record_tag, word_of_ptr(payload));
    r[1] = make_cell(kind, 0);
    r[2] = make_cell(TAG_INT, static_cast<word>(count));
    r[3] = make_cell(TAG_INT, 0);
    end_record();
    pop_handler(&retry);
    append_to_chain(r);
    return r;
  }
}

void release_object(cell* r) {
  if (r->tag == TAG_ARRAY_RECORD) {
    forget_code_block(object_payload(r));  // a loaded block's buffer may come back as another array
    plat_low_free(object_payload(r));
  } else if (r->tag == TAG_NETWORK_RECORD)
    release_network(object_payload(r));
}

int unify_object(cell* t, const cell* r) {
  cell* h = local_push(object_handle(r));
  int ok = unify(t, h);
  local_top = h;
  return ok;
}
