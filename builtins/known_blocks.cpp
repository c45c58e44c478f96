// The list of known code blocks: one array of entries sorted by block address, searched by
// halving. Loads and collections change it; every bytecall looks it up.
#include "known_blocks.h"

#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "object_records.h"

// Kept sorted by ascending block address with at most one entry per block; entry_room is the
// allocated capacity, entry_count the number in use.
static known_block* entries;
static size_t entry_count;
static size_t entry_room;

static uintptr_t address_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The place of the block's entry, or where it would go.
static size_t position_of(const void* b) {
  size_t low = 0, high = entry_count;
  while (low < high) {
    // A lower-bound search: with blocks at 0x100, 0x200 and 0x300, looking up 0x200 gives 1 and
    // 0x250 gives 2; an empty list gives 0.
    size_t mid = low + (high - low) / 2;
    if (address_of(entries[mid].block) < address_of(b))
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

// The instruction starts of the code, up to the first word that is no complete instruction.
static uint32_t* map_starts(const instruction_word* code, uword words) {
  // One bit per code word, rounded up to whole 32-bit words: 70 code words take 3 map words. At
  // least one word is taken, so a block of no words still gets a map.
  size_t map_words = (static_cast<size_t>(words) + 31) / 32;
  uint32_t* starts = static_cast<uint32_t*>(std::calloc(map_words ? map_words : 1, sizeof(uint32_t)));
  if (!starts) return nullptr;
  for (size_t at = 0; at < words;) {
    size_t n = instruction_length_in(code, words, at);
    // A length of 0 ends the walk: later words stay unmarked, so no call may enter there.
    if (n == 0) break;
    starts[at / 32] |= uint32_t{1} << (at % 32);
    at += n;
  }
  return starts;
}

void register_code_block(const code_block* b, uword words, bool loaded, const staged_entry* preds,
                         size_t pred_count) {
  uint32_t* starts = map_starts(block_code(b), words);
  // At least one slot is taken even when the block lists no predicates.
  uint32_t* pred_entries = static_cast<uint32_t*>(std::malloc((pred_count ? pred_count : 1) * sizeof(uint32_t)));
  if (!starts || !pred_entries) {
    std::free(starts);
    std::free(pred_entries);
    raise_error(ERR_MEMORY);
  }
  // An entry past word 65535 cannot be named by a frame's offset: it is left out rather than
  // let its low bits name another instruction.
  size_t kept = 0;
  for (size_t i = 0; i < pred_count; i++)
    if (preds[i].offset <= 0xFFFF)
      pred_entries[kept++] = static_cast<uint32_t>(preds[i].offset) | static_cast<uint32_t>(preds[i].arity) << 16;
  known_block made{b, words, starts, loaded, pred_entries, kept};
  size_t at = position_of(b);
  // A block listed again keeps its place, since its address is unchanged: only its old maps are
  // freed.
  if (at < entry_count && entries[at].block == b) {
    std::free(entries[at].starts);
    std::free(entries[at].entries);
    entries[at] = made;
    return;
  }
  if (entry_count == entry_room) {
    // Capacity doubles, starting at 16 entries.
    size_t room = entry_room ? 2 * entry_room : 16;
    void* grown = std::realloc(entries, room * sizeof(known_block));
    // A failed realloc leaves the old array and its entries as they were; only the maps just made
    // are freed.
    if (!grown) {
      std::free(starts);
      std::free(pred_entries);
      raise_error(ERR_MEMORY);
    }
    entries = static_cast<known_block*>(grown);
    entry_room = room;
  }
  // Moves the tail up one slot so the new entry goes in at its sorted place.
  std::memmove(entries + at + 1, entries + at, (entry_count - at) * sizeof(known_block));
  entries[at] = made;
  entry_count++;
}

void forget_code_block(const void* b) {
  size_t at = position_of(b);
  if (at == entry_count || entries[at].block != b) return;
  std::free(entries[at].starts);
  std::free(entries[at].entries);
  // Closes the gap, so the list stays sorted.
  std::memmove(entries + at, entries + at + 1, (entry_count - at - 1) * sizeof(known_block));
  entry_count--;
}

void forget_code_blocks() {
  for (size_t i = 0; i < entry_count; i++) {
    std::free(entries[i].starts);
    std::free(entries[i].entries);
  }
  // The array and its capacity are kept for later listings.
  entry_count = 0;
}

const known_block* find_code_block(const void* b) {
  size_t at = position_of(b);
  return at < entry_count && entries[at].block == b ? &entries[at] : nullptr;
}

bool instruction_starts_at(const known_block* k, uword offset) {
  // An offset at or past the block's end is refused before the map is read.
  return offset < k->words && (k->starts[offset / 32] >> (offset % 32) & 1) != 0;
}

bool entry_allowed(const known_block* k, uword offset, unsigned arity) {
  if (!instruction_starts_at(k, offset)) return false;
  // A block the program holds may be entered at any instruction start.
  if (!k->loaded) return true;
  uint32_t wanted = static_cast<uint32_t>(offset) | static_cast<uint32_t>(arity) << 16;
  for (size_t i = 0; i < k->entry_count; i++)
    if (k->entries[i] == wanted) return true;
  return false;
}

code_block* checked_block(const cell* handle, const cell* offset_cell, unsigned arity, uint16_t* offset) {
  const cell* r = object_record_of(handle, TAG_ARRAY_RECORD);
  cell o = deref(*offset_cell);
  if (!r || !is_int(o)) raise_error(ERR_TYPE);
  code_block* b = static_cast<code_block*>(object_payload(r));
  const known_block* k = find_code_block(b);
  // Only the low 16 bits are kept, so 65539 is taken as 3. On error, *offset is left as it was.
  uint16_t at = static_cast<uint16_t>(int_of(o));
  if (!k || !entry_allowed(k, at, arity)) raise_error(ERR_TYPE);
  *offset = at;
  return b;
}
