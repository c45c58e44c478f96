// save/1 and restore/1. The file, little-endian, in this order:
//   1  header, 11 int32: low cells, high cells, user nodes, highest atom, the saved heap's base
//      and end, start-up atoms, the record chain's head, the procedure table, atoms in use, the
//      first user node (addresses of the saving process)
//   2  the heap's low cells (records), 8 bytes each: value, mark, small, tag, named
//   3  the heap's high cells (ground blocks), the same way
//   4  the user procedure nodes, 16 bytes each: flags, arity (16 bits), definition, next, atom
//   5  the run-time atoms, "length number name " in number order
//   6  the record chain's data: element buffers, term elements, a network's three sizes
//   7  the 32 array registers as positions on the record chain (0: empty)
//   8  the trailer (saved_state.h)
// Stream cells are written as 0: a restored one names a stream closed for good. A byte-code
// module's constant area is written with its inner pointers as cell offsets (its memory is
// never changed by a save).
//
// A restore reads the header and the trailer and checks them against this process
// (check_frame), reads the heap cells straight into staging pages laid out as this heap and
// the rest of the file into a buffer, checks all of it (check_sections), takes every piece of
// memory it will need without a collection (take_memory), and only then commits: the old
// program goes in a restore-mode collection and the staged pages move into the heap's place.
// The checks and the preparation run no Prolog and raise nothing, so they may use the
// library's containers; the predicate bodies and the commit keep to plain data.
#include "saved_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "areas.h"
#include "arrays.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "bytecode.h"
#include "bytecode_verify.h"
#include "clause_heap.h"
#include "errors.h"
#include "heap_gc.h"
#include "jump.h"
#include "known_blocks.h"
#include "name_index.h"
#include "neural_network.h"
#include "object_records.h"
#include "plat_files.h"
#include "plat_low_memory.h"
#include "platform.h"
#include "proc_table.h"
#include "record_files.h"
#include "registers.h"
#include "stream.h"
#include "stream_kinds.h"

bool restore_from_command_line = false;
void (*restore_restart_hook)() = nullptr;
void (*restore_forget_addresses_hook)() = nullptr;

constexpr size_t HEADER_WORDS = 11;
constexpr size_t HEADER_BYTES = 4 * HEADER_WORDS;
constexpr size_t CELL_BYTES = 8;
constexpr size_t NODE_BYTES = 16;
constexpr size_t REGISTER_BYTES = 4 * REGISTER_COUNT;
constexpr uint32_t NO_NEXT = 0xFFFFFFFFu;
constexpr unsigned FACT_ARRAYS = 5;  // the module fact's Block, Code, Index, Heap, Extern
enum { FACT_BLOCK = 1, FACT_CODE, FACT_INDEX, FACT_HEAP, FACT_EXTERN };

constexpr bool is_header_tag(unsigned tag) { return tag >= TAG_CLAUSE_LIST && tag <= TAG_NETWORK_RECORD; }

enum header_word {
  H_LOW, H_HIGH, H_NODES, H_HIGHEST_ATOM, H_BASE, H_END, H_STARTUP_ATOMS, H_CHAIN, H_PROCS,
  H_ATOMS_IN_USE, H_FIRST_USER
};

#if !ORVEL_WIDE_CELLS
static uint32_t get32(const unsigned char* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
static uint64_t get64(const unsigned char* p) {
  return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32;
}

// Tags whose value a constant area keeps (the rest are offsets into the area itself).
static bool constant_keeps_value(unsigned tag) {
  return tag == TAG_INT || tag == TAG_ATOM || tag == TAG_ARG_SLOT || tag == TAG_VAR_SLOT;
}

// ---- the program's identity ----------------------------------------------------------------
struct identity {
  unsigned char id[STATE_ID_BYTES];
  uint32_t length;
};
static identity program_identity() {
  identity me{};
  size_t n = plat_build_id(me.id, sizeof me.id);
  me.length = static_cast<uint32_t>(n < sizeof me.id ? n : sizeof me.id);
  return me;
}

// ---- writing ---------------------------------------------------------------------------------
namespace {
struct out_buffer {
  std::vector<unsigned char> bytes;
  void u8(unsigned v) { bytes.push_back(static_cast<unsigned char>(v)); }
  void u16(unsigned v) { u8(v & 0xFF); u8(v >> 8 & 0xFF); }
  void u32(uint32_t v) { for (int i = 0; i < 4; i++) u8(v >> (8 * i) & 0xFF); }
  void u64(uint64_t v) { u32(static_cast<uint32_t>(v)); u32(static_cast<uint32_t>(v >> 32)); }
  void text(const char* t, size_t n) { bytes.insert(bytes.end(), t, t + n); }
  void cell_out(cell c) {
    u32(c.tag == TAG_STREAM ? 0 : static_cast<uint32_t>(c.value));
    u8(c.mark);
    u8(c.small);
    u8(c.tag);
    u8(c.named);
  }
};
}  // namespace

static uint32_t address32(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// The live module facts' records, from their clause list.
static std::vector<cell*> module_fact_records() {
  std::vector<cell*> facts;
  void* def;
  if (find_dynamic_procedure(ATOM_MODULE_FACT, 7, &def) == 1)
    for (cell* r = first_clause(static_cast<cell*>(def)); r; r = clause_next(r)) facts.push_back(r);
  return facts;
}

static void write_chain_data(out_buffer& o) {
  std::unordered_set<const cell*> constant_areas, blocks;
  for (cell* r : module_fact_records()) {
    cell h = record_head(r)[FACT_HEAP];
    if (is_object(h)) constant_areas.insert(ptr_of(h));
    cell b = record_head(r)[FACT_BLOCK];
    if (is_object(b)) blocks.insert(ptr_of(b));
  }
  for (cell* r = static_cast<cell*>(record_chain_head()); r; r = ptr_of(r[1])) {
    if (r->tag == TAG_NETWORK_RECORD) {
      const auto* net = static_cast<const network_record*>(object_payload(r));
      o.u32(net->inputs);
      o.u32(net->hidden);
      o.u32(net->outputs);
      continue;
    }
    uword count = array_count(r);
    unsigned kind = array_kind(r);
    const unsigned char* data = static_cast<const unsigned char*>(object_payload(r));
    if (kind == KIND_TERMS) {
      // A module block's header holds its arrays' buffers: the restore points it anew.
      bool block = blocks.count(r) != 0;
      for (uword i = 0; i < count; i++)
        o.cell_out(block && i < BLOCK_HEADER_CELLS ? int_cell(0) : reinterpret_cast<const cell*>(data)[i]);
    } else if (constant_areas.count(r) && kind == KIND_WORDS) {
      // Cells packed two words each; inner pointers become offsets from the area's start.
      const cell* cells = reinterpret_cast<const cell*>(data);
      for (uword i = 0; i < count / 2; i++) {
        cell c = cells[i];
        if (!constant_keeps_value(c.tag)) c.value = static_cast<word>(ptr_of(c) - cells);
        o.cell_out(c);
      }
      if (count % 2) o.text(reinterpret_cast<const char*>(data) + 4 * (count - 1), 4);
    } else {
      o.text(reinterpret_cast<const char*>(data), static_cast<size_t>(count) * kind);
    }
  }
}

// Why a run-time atom's name cannot be in a state that restores (the rule save and restore
// share), or null.
static const char* saved_name_fault(const char* text, size_t length) {
  return atom_name_ok(text, length) ? nullptr : "an atom's name holds a zero byte";
}

// The first run-time atom whose name a restore would refuse, or 0.
static word unsavable_atom() {
  for (word a = startup_atom_count + 1; a <= highest_atom; a++) {
    const name_record* r = atom_table_base[a].name;
    if (r && saved_name_fault(r->text, r->length)) return a;
  }
  return 0;
}

unsigned char* serialize_state(size_t* size) {
  out_buffer o;
  try {
    uword low = static_cast<uword>(heap_low_fill - heap_base);
    uword high = static_cast<uword>(heap_end - heap_high_fill);
    uword nodes = static_cast<uword>(next_free_proc() - first_user_node);
    const uint32_t header[HEADER_WORDS] = {
        low, high, nodes, static_cast<uint32_t>(highest_atom), address32(heap_base),
        address32(heap_end), static_cast<uint32_t>(startup_atom_count),
        address32(record_chain_head()), address32(proc_table_base),
        static_cast<uint32_t>(atoms_in_use), address32(first_user_node)};
    for (uint32_t w : header) o.u32(w);
    // An array's or network's buffer is process memory: its address is written as 0.
    for (const cell* p = heap_base; p < heap_low_fill;) {
      const cell* end = p->tag == TAG_CLAUSE_LIST ? p + CLAUSE_LIST_CELLS
                        : p->tag == TAG_RECORD_HEADER ? record_end(p)
                                                      : p + OBJECT_RECORD_CELLS;
      for (const cell* c = p; c < end; c++) {
        cell x = *c;
        if (c == p && (x.tag == TAG_ARRAY_RECORD || x.tag == TAG_NETWORK_RECORD)) x.value = 0;
        o.cell_out(x);
      }
      p = end;
    }
    for (const cell* p = heap_high_fill; p < heap_end; p++) o.cell_out(*p);

    // The atom of each user node, from the chains.
    std::vector<uint32_t> node_atom(nodes, 0);
    for (word a = 1; a <= highest_atom; a++)
      for (proc_node* p = atom_table_base[a].procs; p && p != PROC_CHAIN_END; p = p->next)
        if (p >= first_user_node && p < next_free_proc()) node_atom[p - first_user_node] = a;
    for (uword k = 0; k < nodes; k++) {
      const proc_node* p = first_user_node + k;
      o.u16(p->flags);
      o.u16(p->arity);
      o.u32(address32(p->definition));
      o.u32(p->next == PROC_CHAIN_END ? NO_NEXT : address32(p->next));
      o.u32(node_atom[k]);
    }

    for (word a = startup_atom_count + 1; a <= highest_atom; a++) {
      const name_record* r = atom_table_base[a].name;
      if (!r) continue;
      char numbers[48];
      int n = std::snprintf(numbers, sizeof numbers, "%lu %ld ",
                            static_cast<unsigned long>(r->length), static_cast<long>(a));
      o.text(numbers, static_cast<size_t>(n));
      o.text(r->text, r->length);
      o.u8(' ');
    }

    write_chain_data(o);
    for (cell* reg : array_registers) {
      uint32_t position = 0, k = 1;
      for (cell* r = static_cast<cell*>(record_chain_head()); r && reg; r = ptr_of(r[1]), k++)
        if (r == reg) position = k;
      o.u32(position);
    }

    identity me = program_identity();
    o.text(STATE_MAGIC, sizeof STATE_MAGIC);
    o.u32(STATE_VERSION);
    o.u32(sizeof(cell));
    o.u32(me.length);
    o.text(reinterpret_cast<const char*>(me.id), sizeof me.id);
    o.u64(o.bytes.size() + 8);
  } catch (...) {  // memory ran short
    return nullptr;
  }
  unsigned char* bytes = static_cast<unsigned char*>(std::malloc(o.bytes.size()));
  if (!bytes) return nullptr;
  std::memcpy(bytes, o.bytes.data(), o.bytes.size());
  *size = o.bytes.size();
  return bytes;
}

// ---- reading and checking -----------------------------------------------------------------------
namespace {
// One record of the chain as the file gives it.
struct chain_entry {
  uword at;          // low index of its record
  size_t data;       // file offset of its data
  size_t bytes;      // bytes of data
  bool constants;    // a module's constant area (offsets inside)
};

// A module fact's arrays (low indexes of their records, or -1 for 0).
struct module_entry {
  int64_t arrays[FACT_ARRAYS + 1];
  cell preds;  // the fact's Preds argument as stored: [Name, Arity, Offset, ...]
  std::vector<staged_entry> entries;  // the predicates as the check proved them
};

// The cells of one heap part where they were read (staging pages, or a caller's buffer): the
// file's cell layout is the 32-bit cell's layout in memory, so they are checked in place and
// relocated there once checked, and the commit puts them in the heap in one move.
struct cell_run {
  cell* p = nullptr;
  size_t n = 0;
  cell& operator[](size_t i) const { return p[i]; }
  size_t size() const { return n; }
  bool empty() const { return n == 0; }
  cell* data() const { return p; }
};

struct plan {
  const unsigned char* file = nullptr;  // the file from the nodes on (sections 4 to 8)
  size_t size = 0;
  uint64_t total = 0;                   // the whole file's length
  uint32_t h[HEADER_WORDS] = {};
  // The cells as saved, relocated once checked. No side table marks where records and blocks
  // begin: a state passes only when a header tag appears exactly at each record's and block's
  // first cell, so the checks take the tag for the mark. A check that trusts such a tag
  // before the cell holding it has been checked is overruled when that cell is.
  cell_run low, high;
  struct node { uint16_t flags, arity; uint32_t definition, next, atom; };
  std::vector<node> nodes;
  struct atom { uint32_t number; size_t at; size_t length; };
  std::vector<atom> atoms;
  std::vector<unsigned char> saved_atom;  // by number, up to the highest
  std::vector<chain_entry> chain;
  std::unordered_map<uword, size_t> chain_position;  // low index of a record -> its place
  uint32_t registers[REGISTER_COUNT] = {};
  std::vector<module_entry> modules;
  std::vector<void*> natives;             // start-up's native entries, sorted
  const void* image_low = nullptr;
  const void* image_high = nullptr;
  const char* why = nullptr;
  void* staging = nullptr;              // pages laid out as this heap, holding low and high
  uint64_t staging_bytes = 0;
  uint64_t objects = 0;                 // array and network records
  uint64_t streams = 0;                 // stream cells among the heap's stored cells

  bool fail(const char* reason) {
    if (!why) why = reason;
    return false;
  }
  uint64_t base() const { return h[H_BASE]; }
  uint64_t high_base() const { return uint64_t{h[H_END]} - CELL_BYTES * h[H_HIGH]; }
  // The low index of a saved address inside the records, or -1.
  int64_t low_index(uint32_t a) const {
    if (a < base() || (a - base()) % CELL_BYTES) return -1;
    uint64_t i = (a - base()) / CELL_BYTES;
    return i < h[H_LOW] ? static_cast<int64_t>(i) : -1;
  }
  int64_t high_index(uint32_t a) const {
    if (a < high_base() || a >= h[H_END] || (a - high_base()) % CELL_BYTES) return -1;
    return static_cast<int64_t>((a - high_base()) / CELL_BYTES);
  }
  bool in_saved_heap(uint32_t a) const { return a >= h[H_BASE] && a < h[H_END]; }
  bool record_at(uint32_t a, unsigned tag) const {
    int64_t i = low_index(a);
    return i >= 0 && low[i].tag == tag;
  }
  // The end (low index) of the record at i, as read_records proved it; valid until relocation.
  uword end(uword i) const {
    unsigned t = low[i].tag;
    if (t == TAG_CLAUSE_LIST) return i + CLAUSE_LIST_CELLS;
    if (t == TAG_ARRAY_RECORD || t == TAG_NETWORK_RECORD) return i + OBJECT_RECORD_CELLS;
    return static_cast<uword>((static_cast<uint32_t>(low[i + 4].value) - base()) / CELL_BYTES);
  }
  // A term record of a structure: its functor cell, and that many head cells in the record.
  bool term_record_at(uint32_t a) const {
    int64_t i = low_index(a);
    if (i < 0 || low[i].tag != TAG_RECORD_HEADER || low[i + 3].tag != TAG_ATOM) return false;
    return static_cast<uint64_t>(i) + RECORD_HEADER_CELLS + low[i + 3].small <= end(static_cast<uword>(i));
  }
  bool object_at(uint32_t a) const {
    return record_at(a, TAG_ARRAY_RECORD) || record_at(a, TAG_NETWORK_RECORD);
  }
  // A ground block's first stored cell, with at least `cells` cells from there on.
  bool block_cells_at(uint32_t a, uint64_t cells) const {
    int64_t j = high_index(a);
    if (j <= 0 || high[j - 1].tag != TAG_RECORD_HEADER || static_cast<uint64_t>(j) + cells > h[H_HIGH])
      return false;
    for (uint64_t k = static_cast<uint64_t>(j); k < static_cast<uint64_t>(j) + cells; k++)
      if (high[k].tag == TAG_RECORD_HEADER) return false;
    return true;
  }
  // A pointer of tag 3, 7 or 8 to a ground block's first stored cell, as cell_ok takes it
  // (false sends the cell on to cell_ok, which knows the other places).
  bool block_pointer(cell c) const {
    uint64_t off = uint64_t{static_cast<uint32_t>(c.value)} - high_base();  // wraps when below
    uint64_t cells = c.tag == TAG_STATIC_STRUCT ? uint64_t{c.small} + 1 : 2;
    if (off % CELL_BYTES || (c.tag == TAG_STATIC_STRUCT && c.small == 0)) return false;
    uint64_t j = off / CELL_BYTES;
    if (j == 0 || j >= h[H_HIGH] || j + cells > h[H_HIGH] || high[j - 1].tag != TAG_RECORD_HEADER) return false;
    for (uint64_t k = j; k < j + cells; k++)
      if (high[k].tag == TAG_RECORD_HEADER) return false;
    return c.tag != TAG_STATIC_STRUCT || high[j].tag == TAG_ATOM;
  }
  bool static_at(uint32_t a, uint64_t bytes) const {
    uintptr_t lo = reinterpret_cast<uintptr_t>(image_low), hi = reinterpret_cast<uintptr_t>(image_high);
    return a >= lo && a < hi && bytes <= hi - a;
  }
  bool atom_ok(word a) const {
    if (a <= 0) return false;
    if (a <= static_cast<word>(h[H_STARTUP_ATOMS]))
      return atom_table_base + a < atom_table_end && atom_table_base[a].name;
    return static_cast<size_t>(a) < saved_atom.size() && saved_atom[a];
  }
};

plan the_plan_storage;
}  // namespace

enum cell_place { IN_RECORD, IN_BLOCK, IN_ELEMENT };

// A stored cell of a record (the record at low index r), a block or a term array. Structures
// and lists inside a record are record_cell_ok's. No place stores a variable as such: a
// clause or term record names its variables by slots of its own, an array element by the
// term record it stands for. A compound has an argument.
static bool cell_ok(const plan& P, cell c, cell_place where, uword r = 0) {
  uint32_t a = static_cast<uint32_t>(c.value);
  switch (c.tag) {
    case TAG_INT: return true;
    case TAG_ATOM: return P.atom_ok(c.value);
    case TAG_STREAM: return a == 0;
    case TAG_OBJECT: return P.object_at(a);
    case TAG_FLOAT:
      return P.block_cells_at(a, 2) || (where == IN_ELEMENT && P.record_at(a, TAG_RECORD_HEADER));
    case TAG_STATIC_STRUCT: {
      uint64_t n = uint64_t{c.small} + 1;
      if (c.small == 0) return false;
      if (P.high_index(a) >= 0)
        return P.block_cells_at(a, n) && P.high[P.high_index(a)].tag == TAG_ATOM;
      return !P.in_saved_heap(a) && P.static_at(a, n * CELL_BYTES);
    }
    case TAG_STATIC_LIST:
      if (P.high_index(a) >= 0) return P.block_cells_at(a, 2);
      return !P.in_saved_heap(a) && P.static_at(a, 2 * CELL_BYTES);
    case TAG_STRUCT:
      // get_array/3 rebuilds it as a clause of the record's functor cell: a term record whose
      // head holds that many arguments.
      return where == IN_ELEMENT && P.term_record_at(a);
    case TAG_LIST: return where == IN_ELEMENT && P.record_at(a, TAG_RECORD_HEADER);
    case TAG_VAR_SLOT:
      if (where == IN_ELEMENT) return P.record_at(a, TAG_RECORD_HEADER);
      return where == IN_RECORD && P.low_index(a) == static_cast<int64_t>(r) &&
             c.small < P.low[r].small;
    default: return false;
  }
}

static cell read_cell(const unsigned char* p) {
  cell c = make_cell(p[6], static_cast<word>(get32(p)), p[5]);
  c.mark = p[4];
  c.named = p[7];
  return c;
}

// The cells' counts in the header against the file's length and the saved heap's size.
static bool check_counts(plan& P) {
  uint64_t cells = uint64_t{P.h[H_LOW]} + P.h[H_HIGH];
  if (P.h[H_BASE] >= P.h[H_END] || (P.h[H_END] - P.h[H_BASE]) % CELL_BYTES)
    return P.fail("the saved heap's bounds are out of order");
  if (cells > (uint64_t{P.h[H_END]} - P.h[H_BASE]) / CELL_BYTES)
    return P.fail("the heap's contents exceed its saved size");
  uint64_t need = HEADER_BYTES + CELL_BYTES * cells + NODE_BYTES * uint64_t{P.h[H_NODES]};
  if (need > P.total - STATE_TRAILER_BYTES) return P.fail("the file is shorter than its header says");
  return true;
}

// Section 4: the nodes.
static bool read_nodes(plan& P, size_t* at) {
  const unsigned char* p = P.file;
  P.nodes.resize(P.h[H_NODES]);
  for (auto& n : P.nodes) {
    n = {static_cast<uint16_t>(p[0] | p[1] << 8), static_cast<uint16_t>(p[2] | p[3] << 8),
         get32(p + 4), get32(p + 8), get32(p + 12)};
    p += NODE_BYTES;
  }
  *at = static_cast<size_t>(p - P.file);
  return true;
}

// The tag a record's own cell (cell k of a record of header tag `record`, after its first)
// must carry. These cells hold links, counts and the collector's forwarding value, never a
// term: the builders leave them as taken (tag 1) or set exactly these tags, and a save
// writes a stream-tagged cell's value as 0, so any other tag would not survive one.
static bool layout_tag_ok(unsigned record, uword k, unsigned tag) {
  switch (record) {
    case TAG_CLAUSE_LIST: return tag == TAG_UNBOUND;  // the forwarding cell
    case TAG_ARRAY_RECORD:  // the element kind (the chain link's tag), the count, forwarding
      if (k == 1) return tag == KIND_TERMS || tag == KIND_BYTES || tag == KIND_SHORTS || tag == KIND_WORDS;
      return tag == TAG_INT;
    case TAG_NETWORK_RECORD: return k == 1 ? tag == 0 : tag == TAG_INT;
    default:
      // Goals, names, end: tag 1. The next link, or a term record's functor; the forwarding
      // cell, where listing leaves the head's functor.
      if (k == 3 || k == 5) return tag == TAG_UNBOUND || tag == TAG_ATOM;
      return tag == TAG_UNBOUND;
  }
}

// Section 2's layout: the records, a gapless run from the base to the low end.
static bool read_records(plan& P) {
  uword n = P.h[H_LOW];
  const cell* low = P.low.data();
  for (uword i = 0; i < n;) {
    const cell& c = low[i];
    uword e;
    if (c.mark) return P.fail("a record header carries a mark");
    if (c.tag == TAG_CLAUSE_LIST) {
      e = i + CLAUSE_LIST_CELLS;
    } else if (c.tag == TAG_ARRAY_RECORD || c.tag == TAG_NETWORK_RECORD) {
      e = i + OBJECT_RECORD_CELLS;
      P.objects++;
    } else if (c.tag == TAG_RECORD_HEADER && i + RECORD_HEADER_CELLS <= n) {
      uint32_t end_address = static_cast<uint32_t>(low[i + 4].value);
      if (end_address < P.base() || (end_address - P.base()) % CELL_BYTES)
        return P.fail("a record's end is not a cell of the heap");
      e = static_cast<uword>((end_address - P.base()) / CELL_BYTES);
      if (e <= i + RECORD_HEADER_CELLS || e > n) return P.fail("a record's end is out of range");
    } else {
      return P.fail("the records do not run gapless to the low end");
    }
    if (e > n) return P.fail("the last record runs past the low end");
    // A term record's stored cells are left to check_cells, which takes no header tag.
    uword inner_end = c.tag == TAG_RECORD_HEADER ? i + RECORD_HEADER_CELLS : e;
    for (uword k = i + 1; k < inner_end; k++) {
      if (is_header_tag(low[k].tag)) return P.fail("a record holds a header tag inside");
      if (low[k].mark) return P.fail("a record's cell carries a mark");
      if (!layout_tag_ok(c.tag, k - i, low[k].tag)) return P.fail("a record's own cell has a tag its place cannot hold");
    }
    i = e;
  }
  return true;
}

// Section 5: the run-time atoms.
static bool read_atoms(plan& P, size_t* at) {
  const size_t body = P.size - STATE_TRAILER_BYTES;
  uint32_t startup = P.h[H_STARTUP_ATOMS], highest = P.h[H_HIGHEST_ATOM];
  if (P.h[H_ATOMS_IN_USE] < startup || P.h[H_ATOMS_IN_USE] > highest)
    return P.fail("the atom counts do not agree");
  uint64_t count = P.h[H_ATOMS_IN_USE] - startup;
  if (count > highest - startup) return P.fail("more atoms than numbers");
  P.saved_atom.assign(uint64_t{highest} + 1, 0);
  std::unordered_set<std::string_view> names;
  uint32_t last = startup;
  auto number = [&](uint64_t* v) {
    size_t digits = 0;
    *v = 0;
    while (*at < body && P.file[*at] >= '0' && P.file[*at] <= '9' && digits < 11) {
      *v = *v * 10 + (P.file[(*at)++] - '0');
      digits++;
    }
    if (digits == 0 || *at >= body || P.file[*at] != ' ') return false;
    (*at)++;
    return true;
  };
  for (uint64_t k = 0; k < count; k++) {
    uint64_t length, n;
    if (!number(&length) || !number(&n)) return P.fail("an atom's length or number is unreadable");
    if (n <= last || n > highest) return P.fail("atom numbers do not rise within their range");
    if (length > body - *at || length + 1 > body - *at || P.file[*at + length] != ' ')
      return P.fail("an atom's name runs past its end");
    const char* text = reinterpret_cast<const char*>(P.file + *at);
    if (const char* why = saved_name_fault(text, length)) return P.fail(why);
    std::string_view name(text, length);
    if (!names.insert(name).second) return P.fail("an atom's name is given twice");
    name_record* old = name_index_find(text, length, name_hash(text, length));
    if (old && old->number <= static_cast<word>(startup))
      return P.fail("an atom's name is a start-up atom's");
    P.atoms.push_back({static_cast<uint32_t>(n), *at, length});
    P.saved_atom[n] = 1;
    last = static_cast<uint32_t>(n);
    *at += length + 1;
  }
  if (last != highest) return P.fail("the highest atom is not the last one saved");
  return true;
}

// The tags a record's stored cells may carry.
static bool term_tag(unsigned tag) {
  switch (tag) {
    case TAG_INT: case TAG_ATOM: case TAG_FLOAT: case TAG_STRUCT: case TAG_LIST: case TAG_STATIC_STRUCT:
    case TAG_STATIC_LIST: case TAG_STREAM: case TAG_OBJECT: case TAG_VAR_SLOT:
      return true;
    default:
      return false;
  }
}

// Stored cell k of the term record at low index r ending at e: the common kinds here, the
// rest through cell_ok. A record is stored front to back, each compound's cells taken after
// the cell that points at them, so its structures and lists point forward: no term of a
// record contains itself.
static inline bool record_cell_ok(const plan& P, cell c, uword k, uword r, uword e, uint32_t base) {
  switch (c.tag) {
    case TAG_INT: return true;
    case TAG_ATOM: return P.atom_ok(c.value);
    case TAG_STRUCT: case TAG_LIST: {
      uint32_t a = static_cast<uint32_t>(c.value);
      if (a < base || (a - base) % CELL_BYTES) return false;
      uint64_t t = (a - base) / CELL_BYTES, n = c.tag == TAG_STRUCT ? uint64_t{c.small} + 1 : 2;
      if (t <= k || t < r + RECORD_HEADER_CELLS || t + n > e) return false;
      if (c.tag == TAG_STRUCT && c.small == 0) return false;
      return c.tag == TAG_LIST || P.low[t].tag == TAG_ATOM;
    }
    case TAG_FLOAT: case TAG_STATIC_STRUCT: case TAG_STATIC_LIST:
      return P.block_pointer(c) || cell_ok(P, c, IN_RECORD, r);
    default: return cell_ok(P, c, IN_RECORD, r);
  }
}

// The stored cells of every record and block.
static bool check_cells(plan& P) {
  const uword n = P.h[H_LOW];
  const uint32_t base = P.h[H_BASE];
  const cell* low = P.low.data();
  for (uword i = 0, e; i < n; i = e) {
    const cell* r = low + i;
    e = P.end(i);
    if (r->tag == TAG_CLAUSE_LIST) {
      // A list is never emptied (its predicate is erased with its last clause instead), and
      // the interpreter and the collector take its first clause as there.
      uint32_t first = static_cast<uint32_t>(r[0].value);
      if (!P.record_at(first, TAG_RECORD_HEADER)) return P.fail("a clause list's first clause is no record");
    } else if (r->tag == TAG_RECORD_HEADER) {
      if (P.low_index(static_cast<uint32_t>(r[0].value)) != static_cast<int64_t>(i + RECORD_HEADER_CELLS))
        return P.fail("a record's stored cells do not follow its header");
      uint32_t goals = static_cast<uint32_t>(r[1].value);
      int64_t g = P.low_index(goals);
      if (goals ? (g < static_cast<int64_t>(i + RECORD_HEADER_CELLS) || g + r[1].small > e || !r[1].small)
                : r[1].small != 0)
        return P.fail("a record's goals lie outside it");
      uint32_t names = static_cast<uint32_t>(r[2].value);
      uint64_t vars = r[0].small;
      if (names < P.base() || (names - P.base()) % CELL_BYTES) return P.fail("a record's names lie outside it");
      uint64_t nm = (names - P.base()) / CELL_BYTES;
      if (nm < i + RECORD_HEADER_CELLS || nm + vars > e) return P.fail("a record's names lie outside it");
      for (uint64_t k = 0; k < vars; k++)
        if (P.low[nm + k].tag != TAG_ATOM) return P.fail("a variable's name is no atom");
      if (r[3].tag == TAG_ATOM) {
        if (!P.atom_ok(r[3].value)) return P.fail("a term record's functor is no atom");
      } else if (r[3].value && !P.record_at(static_cast<uint32_t>(r[3].value), TAG_RECORD_HEADER)) {
        return P.fail("a clause's next link is no record");
      }
      for (uword k = i + RECORD_HEADER_CELLS; k < e; k++) {
        cell c = low[k];
        if (c.mark) return P.fail("a record's cell carries a mark");
        if (record_cell_ok(P, c, k, i, e, base)) {
          P.streams += c.tag == TAG_STREAM;
          continue;
        }
        return P.fail(is_header_tag(c.tag)  ? "a record holds a header tag inside"
                      : !term_tag(c.tag)     ? "a record's cell has a tag no stored term has"
                                             : "a record's cell points to no place of its kind");
      }
    }
  }
  return true;
}

// Next links of clauses, once every record has passed check_cells: no cycle (each record has
// one link; a walk meets a record of its own walk only around a cycle). The marks of the
// records' headers, all 0 (read_records), note the records walked and those on the current
// walk; the walk's are cleared as it ends and the rest once all are walked.
static bool check_clause_links(plan& P) {
  constexpr uint8_t DONE = 1, ON_WALK = 2;
  const uword n = P.h[H_LOW];
  cell* low = P.low.data();
  auto next = [&](uword k, uword* to) {
    const cell& link = low[k + 3];
    if (link.tag == TAG_ATOM || !link.value) return false;
    *to = static_cast<uword>(P.low_index(static_cast<uint32_t>(link.value)));
    return true;
  };
  bool cycle = false;
  for (uword i = 0; i < n && !cycle; i = P.end(i)) {
    if (low[i].tag != TAG_RECORD_HEADER || low[i].mark) continue;
    uword k = i;
    for (;;) {
      if (low[k].mark & ON_WALK) {
        cycle = true;
        break;
      }
      if (low[k].mark) break;
      low[k].mark = DONE | ON_WALK;
      if (!next(k, &k)) break;
    }
    for (uword w = i; low[w].mark & ON_WALK;) {
      low[w].mark = DONE;
      if (!next(w, &w)) break;
    }
  }
  for (uword i = 0; i < n; i = P.end(i)) low[i].mark = 0;
  return cycle ? P.fail("clauses link in a cycle") : true;
}

// Section 3: the ground blocks, each a header, then two or more stored cells up to the next
// header, checked in one pass with their cells (pointers lead to a header's next cell).
static bool check_blocks(plan& P) {
  const uword m = P.h[H_HIGH];
  const cell* high = P.high.data();
  if (m && high[0].tag != TAG_RECORD_HEADER) return P.fail("the high cells do not start with a block");
  uword last = 0;
  for (uword j = 0; j < m; j++) {
    unsigned tag = high[j].tag;
    if (high[j].mark) return P.fail(tag == TAG_RECORD_HEADER ? "a block header carries a mark" : "a block's cell carries a mark");
    if (tag == TAG_INT) continue;
    if (tag == TAG_RECORD_HEADER) {
      if (j && j - last < 3) return P.fail("a ground block is too short");
      last = j;
      continue;
    }
    bool ok;
    switch (tag) {
      case TAG_ATOM: ok = P.atom_ok(high[j].value); break;
      case TAG_FLOAT: case TAG_STATIC_STRUCT: case TAG_STATIC_LIST:
        ok = P.block_pointer(high[j]) || cell_ok(P, high[j], IN_BLOCK);
        break;
      default:
        ok = cell_ok(P, high[j], IN_BLOCK);
        P.streams += tag == TAG_STREAM;
    }
    if (!ok) return P.fail("a block's cell points to no place of its kind");
  }
  if (m && m - last < 3) return P.fail("a ground block is too short");
  return true;
}

// The procedure nodes against this process.
static bool check_nodes(plan& P) {
  uint64_t count = P.nodes.size();
  std::vector<unsigned char> pointed(count, 0);
  for (proc_node* p = proc_table_base + 1; p < first_user_node; p++) P.natives.push_back(p->definition);
  std::sort(P.natives.begin(), P.natives.end());
  for (const auto& nd : P.nodes) {
    if (nd.flags & ~uint16_t{PROC_SYSTEM | PROC_RECONSULT | PROC_SPY | PROC_ERASED})
      return P.fail("a procedure node has unknown flags");
    if (nd.arity > 255) return P.fail("a procedure's arity exceeds 255");
    if (!P.atom_ok(static_cast<word>(nd.atom))) return P.fail("a procedure's name is no atom");
    if (P.in_saved_heap(nd.definition)) {
      if (!P.record_at(nd.definition, TAG_CLAUSE_LIST)) return P.fail("a procedure's clauses are no clause list");
    } else {
      void* entry = reinterpret_cast<void*>(static_cast<uintptr_t>(nd.definition));
      if (!std::binary_search(P.natives.begin(), P.natives.end(), entry))
        return P.fail("a procedure's native entry is not one of this program");
    }
    if (nd.next != NO_NEXT) {
      uint32_t off = nd.next - P.h[H_FIRST_USER];
      if (off % sizeof(proc_node) || off / sizeof(proc_node) >= count)
        return P.fail("a procedure's next link is out of range");
      uint64_t k = off / sizeof(proc_node);
      if (pointed[k]++) return P.fail("two procedures link to one");
      if (P.nodes[k].atom != nd.atom) return P.fail("a procedure links to one of another name");
    }
  }
  // With one link in and out at most, a walk that comes back to its start is a cycle.
  for (uint64_t s = 0; s < count; s++) {
    if (pointed[s]) continue;  // walks start at chain heads
    uint64_t steps = 0;
    for (uint32_t nx = P.nodes[s].next; nx != NO_NEXT; steps++) {
      if (steps > count) return P.fail("procedures link in a cycle");
      nx = P.nodes[(nx - P.h[H_FIRST_USER]) / sizeof(proc_node)].next;
    }
  }
  for (uint64_t s = 0; s < count; s++)
    if (pointed[s] > 1) return P.fail("procedures link in a cycle");
  // Nodes only reachable around a cycle have a link in but are no walk's start.
  std::vector<unsigned char> seen(count, 0);
  for (uint64_t s = 0; s < count; s++) {
    if (pointed[s]) continue;
    for (uint64_t k = s;;) {
      seen[k] = 1;
      uint32_t nx = P.nodes[k].next;
      if (nx == NO_NEXT) break;
      k = (nx - P.h[H_FIRST_USER]) / sizeof(proc_node);
    }
  }
  for (uint64_t s = 0; s < count; s++)
    if (!seen[s]) return P.fail("procedures link in a cycle");

  // Every clause of a procedure holds its head's arguments, and no more variables than its
  // list says: a call reserves that many for whichever clause it runs.
  for (const auto& nd : P.nodes) {
    if (!P.in_saved_heap(nd.definition)) continue;
    uint64_t args = nd.arity ? nd.arity : 1;
    const cell& list = P.low[P.low_index(nd.definition)];
    uint32_t r = static_cast<uint32_t>(list.value);
    for (uint64_t steps = 0; r; steps++) {
      int64_t i = P.low_index(r);
      if (i + RECORD_HEADER_CELLS + args > P.end(static_cast<uword>(i))) return P.fail("a clause is shorter than its head");
      if (P.low[i + 3].tag == TAG_ATOM) return P.fail("a term record stands in a clause list");
      if (P.low[i].small > list.small) return P.fail("a clause has more variables than its list reserves");
      r = static_cast<uint32_t>(P.low[i + 3].value);
    }
  }
  return true;
}

// Section 6 and 7: the record chain, its data and the array registers.
static bool read_chain(plan& P, size_t* at) {
  const size_t body = P.size - STATE_TRAILER_BYTES;
  P.chain_position.clear();
  for (uint32_t a = P.h[H_CHAIN]; a;) {
    if (!P.object_at(a)) return P.fail("the record chain leads to no array or network");
    uword i = static_cast<uword>(P.low_index(a));
    if (!P.chain_position.emplace(i, P.chain.size()).second) return P.fail("the record chain runs in a cycle");
    chain_entry c{i, *at, 0, false};
    if (P.low[i].tag == TAG_NETWORK_RECORD)
      c.bytes = 12;
    else
      c.bytes = static_cast<size_t>(uint64_t{static_cast<uword>(P.low[i + 2].value)} *
                                    (P.low[i + 1].tag == KIND_TERMS ? CELL_BYTES : P.low[i + 1].tag));
    if (c.bytes > body - *at) return P.fail("the record chain's data runs past the file");
    *at += c.bytes;
    P.chain.push_back(c);
    a = static_cast<uint32_t>(P.low[i + 1].value);
  }
  if (P.chain.size() != P.objects) return P.fail("an array or network is not on the record chain");
  if (REGISTER_BYTES > body - *at) return P.fail("the array registers are missing");
  for (int k = 0; k < REGISTER_COUNT; k++) {
    P.registers[k] = get32(P.file + *at + 4 * k);
    if (P.registers[k] > P.chain.size()) return P.fail("an array register names no chain position");
  }
  *at += REGISTER_BYTES;
  if (*at != body) return P.fail("the sections do not end where the trailer begins");

  for (const chain_entry& c : P.chain) {
    const cell* r = &P.low[c.at];
    const unsigned char* d = P.file + c.data;
    if (r->tag == TAG_NETWORK_RECORD) continue;
    if (r[1].tag == KIND_TERMS)
      for (size_t k = 0; k < c.bytes; k += CELL_BYTES) {
        cell x = read_cell(d + k);
        if (x.mark) return P.fail("an array element carries a mark");
        if (!cell_ok(P, x, IN_ELEMENT)) return P.fail("an array element points to no place of its kind");
      }
  }
  return true;
}

// A module's block, code, rows, constants and callees as the loader stages them, through the
// loader's whole-module check: a listed block is run as trusted as a loaded one. The atom
// cells given are the block's atoms from cell 5 on; a constant's atom becomes the block cell
// holding it, as the loader gave it; the callees given are the entries with an arity and an
// atom, up to the first without (a larger word would be taken for a native entry).
static bool check_module_code(plan& P, module_entry& m) {
  auto data = [&](unsigned k, size_t* bytes) -> const unsigned char* {
    *bytes = 0;
    if (m.arrays[k] < 0) return nullptr;
    const chain_entry& c = P.chain[P.chain_position.at(static_cast<uword>(m.arrays[k]))];
    *bytes = c.bytes;
    return P.file + c.data;
  };
  size_t bytes;
  const unsigned char* d = data(FACT_BLOCK, &bytes);
  std::unordered_map<word, uword> atom_cell_at;
  uword atoms = 0;
  for (size_t k = BLOCK_HEADER_CELLS; k < bytes / CELL_BYTES; k++, atoms++) {
    cell x = read_cell(d + CELL_BYTES * k);
    if (x.tag != TAG_ATOM) break;
    atom_cell_at.emplace(x.value, static_cast<uword>(k));
  }

  d = data(FACT_CODE, &bytes);
  std::vector<instruction_word> code(bytes / 2);
  for (size_t i = 0; i < code.size(); i++) code[i] = static_cast<instruction_word>(d[2 * i] | d[2 * i + 1] << 8);

  d = data(FACT_HEAP, &bytes);
  std::vector<packed_static_cell> constants(bytes / CELL_BYTES);
  for (size_t i = 0; i < constants.size(); i++) {
    cell x = read_cell(d + CELL_BYTES * i);
    if (x.mark) return P.fail("a module constant carries a mark");
    word value = x.value;
    if (x.tag == TAG_ATOM) {
      auto at = atom_cell_at.find(x.value);
      if (at == atom_cell_at.end()) return P.fail("a module constant's atom is not its block's");
      value = static_cast<word>(at->second);
    }
    constants[i] = {static_cast<int32_t>(value), x.tag | static_cast<uint32_t>(x.small) << 4};
  }

  d = data(FACT_INDEX, &bytes);
  std::vector<switch_entry> rows(bytes / 12);
  for (size_t i = 0; i < rows.size(); i++)
    rows[i] = {get32(d + 12 * i), get32(d + 12 * i + 4), get32(d + 12 * i + 8)};

  d = data(FACT_EXTERN, &bytes);
  uword callees = 0;
  while (8 * (callees + 1) <= bytes && !callee_is_native(get32(d + 8 * callees)) &&
         P.atom_ok(static_cast<word>(get32(d + 8 * callees + 4))))
    callees++;

  // The predicates, so that each entry is proved with its own arity as the loader proves it
  // (without them every start would be allowed the most argument cells an entry can have,
  // and a clause could write into its caller's cells). A Preds that is no list of name, arity
  // and offset triples is refused.
  std::vector<staged_entry> entries;
  uint64_t pairs_left = uint64_t{P.h[H_LOW]} + P.h[H_HIGH];  // ground blocks may run in a loop
  for (cell l = m.preds;;) {
    if (l.tag == TAG_ATOM && static_cast<word>(l.value) == ATOM_NIL) break;
    if (pairs_left < 3) return P.fail("a module's predicates are no list of triples");
    pairs_left -= 3;
    cell triple[3];
    for (cell& t : triple) {
      // A list pair lies in the record itself or in a ground block of the high part.
      if (!is_list(l)) return P.fail("a module's predicates are no list of triples");
      uint32_t a = static_cast<uint32_t>(l.value);
      int64_t i = P.low_index(a);
      const cell_run* part = &P.low;
      if (i < 0) {
        i = P.high_index(a);
        part = &P.high;
      }
      if (i < 0 || static_cast<uint64_t>(i) + 1 >= part->size())
        return P.fail("a module's predicates are no list of triples");
      t = (*part)[static_cast<size_t>(i)];
      l = (*part)[static_cast<size_t>(i) + 1];
    }
    if (triple[0].tag != TAG_ATOM || triple[1].tag != TAG_INT || triple[2].tag != TAG_INT ||
        triple[1].value < 0 || triple[1].value > 253 || triple[2].value < 0)
      return P.fail("a module's predicates are no list of triples");
    entries.push_back({static_cast<uword>(triple[2].value), static_cast<unsigned>(triple[1].value)});
  }

  staged_code staged{.atoms_filled = atoms,
                     .code = code.data(),
                     .code_words = static_cast<uword>(code.size()),
                     .heap = constants.data(),
                     .heap_cells = static_cast<uword>(constants.size()),
                     .rows = rows.data(),
                     .rows_count = static_cast<uword>(rows.size()),
                     .callees_filled = callees,
                     .entries = entries.data(),
                     .entries_count = static_cast<uword>(entries.size())};
  std::vector<uint32_t> starts(code.size() / 32 + 1, 0);
  if (!verify_staged_code(&staged, starts.data())) return P.fail("a module's code fails the loader's check");
  m.entries = std::move(entries);
  return true;
}

// The module facts: their array arguments are arrays of the chain or 0, of the right kinds and
// closed to set_array/3, a constant area's offsets stay inside it, and each block's module
// passes the loader's check.
static bool check_modules(plan& P) {
  const plan::node* fact_node = nullptr;
  for (const auto& nd : P.nodes)
    if (nd.atom == ATOM_MODULE_FACT && nd.arity == 7 && !(nd.flags & PROC_ERASED) &&
        P.in_saved_heap(nd.definition))
      fact_node = &nd;
  if (!fact_node) return true;
  static const unsigned kinds[FACT_ARRAYS + 1] = {0, KIND_TERMS, KIND_SHORTS, KIND_WORDS, KIND_WORDS, KIND_WORDS};
  uint32_t r = static_cast<uint32_t>(P.low[P.low_index(fact_node->definition)].value);
  while (r) {
    int64_t i = P.low_index(r);
    module_entry m{};
    const cell* args = &P.low[i + RECORD_HEADER_CELLS];
    m.preds = args[6];
    for (unsigned k = FACT_BLOCK; k <= FACT_EXTERN; k++) {
      cell c = args[k];
      m.arrays[k] = -1;
      if (c.tag == TAG_INT && c.value == 0) continue;
      if (c.tag != TAG_OBJECT || !P.record_at(static_cast<uint32_t>(c.value), TAG_ARRAY_RECORD))
        return P.fail("a module's array argument is neither an array nor 0");
      int64_t a = P.low_index(static_cast<uint32_t>(c.value));
      if (P.low[a + 1].tag != kinds[k]) return P.fail("a module's array has the wrong kind");
      if (!(P.low[a + 2].small & ARRAY_READ_ONLY)) return P.fail("a module's array is open to set_array/3");
      m.arrays[k] = a;
    }
    if (m.arrays[FACT_BLOCK] >= 0 &&
        static_cast<uword>(P.low[m.arrays[FACT_BLOCK] + 2].value) < BLOCK_HEADER_CELLS)
      return P.fail("a module's block is too short");
    if (m.arrays[FACT_BLOCK] >= 0 && m.arrays[FACT_CODE] < 0)
      return P.fail("a module's block has no code");
    if (m.arrays[FACT_HEAP] >= 0) {
      chain_entry& c = P.chain[P.chain_position.at(static_cast<uword>(m.arrays[FACT_HEAP]))];
      if (!c.constants) {
        c.constants = true;
        uint64_t cells = c.bytes / CELL_BYTES;
        for (uint64_t k = 0; k < cells; k++) {
          cell x = read_cell(P.file + c.data + CELL_BYTES * k);
          uint64_t off = static_cast<uint32_t>(x.value), extent;
          if (constant_keeps_value(x.tag)) {
            if (x.tag == TAG_ATOM && !P.atom_ok(x.value)) return P.fail("a module constant names no atom");
            continue;
          }
          if (x.tag == TAG_FLOAT || x.tag == TAG_STATIC_LIST) extent = 2;
          else if (x.tag == TAG_STATIC_STRUCT) extent = uint64_t{x.small} + 1;
          else return P.fail("a module constant has an unknown tag");
          if (off + extent > cells) return P.fail("a module constant points outside its area");
        }
      }
    }
    if (m.arrays[FACT_BLOCK] >= 0 && !check_module_code(P, m)) return false;
    P.modules.push_back(m);
    r = static_cast<uint32_t>(P.low[i + 3].value);
  }
  return true;
}

// The trailer, the header and the compatibility checks (build, start-up, table sizes), before
// any section is read: P.h holds the header, P.total the file's length. Answers the verdict.
static int check_frame(plan& P, const unsigned char* t) {
  if (P.total < STATE_TRAILER_BYTES + HEADER_BYTES) return P.fail("the file is too short for a state"), STATE_DAMAGED;
  if (std::memcmp(t, STATE_MAGIC, sizeof STATE_MAGIC) != 0) return P.fail("the file has no state trailer"), STATE_DAMAGED;
  if (get64(t + 20 + STATE_ID_BYTES) != P.total) return P.fail("the file's length is not the one saved"), STATE_DAMAGED;
  identity me = program_identity();
  if (get32(t + 8) != STATE_VERSION || get32(t + 12) != sizeof(cell) || get32(t + 16) != me.length ||
      std::memcmp(t + 20, me.id, STATE_ID_BYTES) != 0) {
    P.why = "the state was saved by another build of the program";
    return STATE_OTHER_BUILD;
  }
  if (P.h[H_STARTUP_ATOMS] != static_cast<uint32_t>(startup_atom_count)) {
    P.why = "the state was saved after another start-up";
    return STATE_OTHER_STARTUP;
  }
  if (P.h[H_BASE] < P.h[H_END] &&
      (uint64_t{P.h[H_END]} - P.h[H_BASE]) / CELL_BYTES > static_cast<uint64_t>(heap_end - heap_base)) {
    P.why = "the state's heap is larger than this one";
    return STATE_TOO_LARGE;
  }
  if (uint64_t{P.h[H_HIGHEST_ATOM]} >= static_cast<uint64_t>(atom_table_end - atom_table_base)) {
    P.why = "the state's atoms do not fit this atom table";
    return STATE_TOO_LARGE;
  }
  if (uint64_t{P.h[H_NODES]} >= static_cast<uint64_t>(proc_table_end - first_user_node)) {
    P.why = "the state's procedures do not fit this procedure table";
    return STATE_TOO_LARGE;
  }
  return check_counts(P) ? STATE_OK : STATE_DAMAGED;
}

// Sections 2 to 7, once check_frame has passed: P.low and P.high hold the cells, P.file the
// rest of the file.
static int check_sections(plan& P) {
  plat_program_image(&P.image_low, &P.image_high);
  size_t at = 0;
  if (!read_nodes(P, &at) || !read_atoms(P, &at) || !read_records(P) || !check_blocks(P) ||
      !check_cells(P) || !check_clause_links(P) || !check_nodes(P) ||
      !read_chain(P, &at) || !check_modules(P))
    return STATE_DAMAGED;
  return STATE_OK;
}

static void read_header(plan& P, const unsigned char* bytes) {
  for (size_t i = 0; i < HEADER_WORDS; i++) P.h[i] = get32(bytes + 4 * i);
}

int check_saved_state(const unsigned char* bytes, size_t size, const char** why) {
  // The checks read the cells in place and mark records while they walk them: they work on a
  // copy, placed so that the cells are aligned.
  unsigned char* copy = static_cast<unsigned char*>(std::malloc(size + HEADER_BYTES + 8));
  if (!copy) {
    *why = "memory ran short while checking the state";
    return STATE_DAMAGED;
  }
  size_t skew = reinterpret_cast<uintptr_t>(copy + HEADER_BYTES) % alignof(cell);
  unsigned char* aligned = copy + (alignof(cell) - skew) % alignof(cell);
  std::memcpy(aligned, bytes, size);
  bytes = aligned;
  plan P;
  P.total = size;
  int verdict;
  try {
    if (size >= HEADER_BYTES) read_header(P, bytes);
    verdict = check_frame(P, bytes + (size >= STATE_TRAILER_BYTES ? size - STATE_TRAILER_BYTES : 0));
    if (verdict == STATE_OK) {
      unsigned char* cells = const_cast<unsigned char*>(bytes) + HEADER_BYTES;
      P.low = {reinterpret_cast<cell*>(cells), P.h[H_LOW]};
      P.high = {reinterpret_cast<cell*>(cells) + P.h[H_LOW], P.h[H_HIGH]};
      size_t head = HEADER_BYTES + CELL_BYTES * (size_t{P.h[H_LOW]} + P.h[H_HIGH]);
      P.file = bytes + head;
      P.size = size - head;
      verdict = check_sections(P);
    }
  } catch (...) {
    P.why = "memory ran short while checking the state";
    verdict = STATE_DAMAGED;
  }
  *why = P.why;
  std::free(copy);
  return verdict;
}

// ---- preparing the commit ------------------------------------------------------------------------
// Everything the commit installs, taken before anything changes.
namespace {
struct prepared {
  void** payloads = nullptr;       // per chain entry: element buffer or network
  size_t payload_count = 0;
  name_record** names = nullptr;   // per saved atom
  size_t name_count = 0;
};
prepared taken;
stream_object* closed_stream;  // what a restored stream cell names, made once
}  // namespace

static void give_back(prepared* m) {
  for (size_t k = 0; k < m->payload_count; k++) {
    if (!m->payloads[k]) continue;
    const cell& r = the_plan_storage.low[the_plan_storage.chain[k].at];
    if (r.tag == TAG_NETWORK_RECORD) release_network(m->payloads[k]);
    else plat_low_free(m->payloads[k]);
  }
  for (size_t k = 0; k < m->name_count; k++) free_zeroed(m->names[k]);
  std::free(m->payloads);
  std::free(m->names);
  *m = prepared{};
}

// The new address of a saved address: inside the low part an offset from the base, inside
// the high part a distance from the end; anything else stays.
static word relocated(const plan& P, uint32_t a) {
  if (a >= P.base() && a <= P.base() + CELL_BYTES * P.h[H_LOW])
    return word_of_ptr(heap_base + (a - P.base()) / CELL_BYTES);
  if (a >= P.high_base() && a < P.h[H_END])
    return word_of_ptr(heap_end - (P.h[H_END] - a) / CELL_BYTES);
  return static_cast<word>(a);
}

static void relocate_stored_cell(const plan& P, cell* c) {
  switch (c->tag) {
    case TAG_FLOAT: case TAG_STRUCT: case TAG_LIST: case TAG_STATIC_STRUCT: case TAG_STATIC_LIST:
    case TAG_OBJECT: case TAG_VAR_SLOT:
      c->value = relocated(P, static_cast<uint32_t>(c->value));
      break;
    case TAG_STREAM: c->value = word_of_ptr(closed_stream); break;
    default: break;
  }
}

// The cells of the plan relocated to this heap (the heap itself is untouched until commit).
static void relocate_plan(plan& P) {
  if (P.h[H_BASE] == address32(heap_base) && P.h[H_END] == address32(heap_end)) {
    // Saved where this heap lies: every address stays, only the stream cells change.
    if (!P.streams) return;
    for (uword i = 0, e; i < P.h[H_LOW]; i = e) {
      e = P.end(i);
      if (P.low[i].tag == TAG_RECORD_HEADER)
        for (uword k = i + RECORD_HEADER_CELLS; k < e; k++)
          if (P.low[k].tag == TAG_STREAM) relocate_stored_cell(P, &P.low[k]);
    }
    for (uword j = 0; j < P.h[H_HIGH]; j++)
      if (P.high[j].tag == TAG_STREAM) relocate_stored_cell(P, &P.high[j]);
    return;
  }
  for (uword i = 0; i < P.h[H_LOW];) {
    cell* r = &P.low[i];
    uword e = P.end(i);  // read before the record's end cell is relocated
    switch (r->tag) {
      case TAG_CLAUSE_LIST:
        if (r[0].value) r[0].value = relocated(P, static_cast<uint32_t>(r[0].value));
        break;
      case TAG_ARRAY_RECORD: case TAG_NETWORK_RECORD:
        if (r[1].value) r[1].value = relocated(P, static_cast<uint32_t>(r[1].value));
        break;
      default:
        for (int k : {0, 2, 4}) r[k].value = relocated(P, static_cast<uint32_t>(r[k].value));
        if (r[1].value) r[1].value = relocated(P, static_cast<uint32_t>(r[1].value));
        if (r[3].tag != TAG_ATOM && r[3].value) r[3].value = relocated(P, static_cast<uint32_t>(r[3].value));
        for (uword k = i + RECORD_HEADER_CELLS; k < e; k++) relocate_stored_cell(P, &P.low[k]);
    }
    i = e;
  }
  for (uword j = 0; j < P.h[H_HIGH]; j++)
    if (P.high[j].tag != TAG_RECORD_HEADER) relocate_stored_cell(P, &P.high[j]);
}

// Element buffers, networks, name records and index nodes: false when memory runs short (then
// nothing stays taken).
static bool take_memory(plan& P) {
  prepared& m = taken;
  m.payloads = static_cast<void**>(std::calloc(P.chain.size() + 1, sizeof(void*)));
  m.names = static_cast<name_record**>(std::calloc(P.atoms.size() + 1, sizeof(name_record*)));
  if (!m.payloads || !m.names) return give_back(&m), false;
  m.payload_count = P.chain.size();
  m.name_count = P.atoms.size();
  for (size_t k = 0; k < P.chain.size(); k++) {
    const chain_entry& c = P.chain[k];
    const unsigned char* d = P.file + c.data;
    if (P.low[c.at].tag == TAG_NETWORK_RECORD) {
      m.payloads[k] = try_new_network(get32(d), get32(d + 4), get32(d + 8));
      if (!m.payloads[k]) return give_back(&m), false;
      continue;
    }
    m.payloads[k] = plat_low_alloc(c.bytes ? c.bytes : 1);
    if (!m.payloads[k]) return give_back(&m), false;
    if (P.low[c.at + 1].tag == KIND_TERMS || c.constants) {
      cell* cells = static_cast<cell*>(m.payloads[k]);
      for (size_t e = 0; e < c.bytes / CELL_BYTES; e++) {
        cells[e] = read_cell(d + CELL_BYTES * e);
        if (!c.constants)
          relocate_stored_cell(P, &cells[e]);
        else if (!constant_keeps_value(cells[e].tag))
          cells[e].value = word_of_ptr(cells + static_cast<uint32_t>(cells[e].value));
      }
      std::memcpy(reinterpret_cast<unsigned char*>(cells) + c.bytes / CELL_BYTES * CELL_BYTES,
                  d + c.bytes / CELL_BYTES * CELL_BYTES, c.bytes % CELL_BYTES);
    } else {
      std::memcpy(m.payloads[k], d, c.bytes);
    }
  }
  for (size_t k = 0; k < P.atoms.size(); k++) {
    const plan::atom& a = P.atoms[k];
    name_record* r = static_cast<name_record*>(atom_memory_alloc(sizeof(name_record) + a.length + 1));
    if (!r) return give_back(&m), false;
    std::memset(r, 0, sizeof(name_record) + a.length + 1);
    char* text = reinterpret_cast<char*>(r + 1);
    std::memcpy(text, P.file + a.at, a.length);
    r->length = static_cast<uword>(a.length);
    r->text = text;
    r->number = static_cast<word>(a.number);
    m.names[k] = r;
  }
  // A 2-3 tree of L leaves has fewer than 2L nodes; the rebuild then takes none.
  if (!name_index_reserve_spares(2 * (static_cast<size_t>(startup_atom_count) + P.atoms.size()) + 64))
    return give_back(&m), false;

  // The module blocks point at their arrays' new buffers.
  for (const module_entry& mod : P.modules) {
    if (mod.arrays[FACT_BLOCK] < 0) continue;
    cell* block = static_cast<cell*>(m.payloads[P.chain_position.at(static_cast<uword>(mod.arrays[FACT_BLOCK]))]);
    for (unsigned k = 0; k < 4; k++) {
      int64_t a = mod.arrays[FACT_CODE + k];
      block[k] = int_cell(a < 0 ? 0 : word_of_ptr(m.payloads[P.chain_position.at(static_cast<uword>(a))]));
    }
    block[4] = int_cell(0);
  }
  return true;
}

// ---- the commit --------------------------------------------------------------------------------
// Streams whose names may be run-time atoms (files and pipes) close; user, con, nul and the
// work streams, named by start-up atoms, stay.
static void close_program_streams() {
  close_all_streams();
  close_log();
  for (stream_object* s = newest_stream; s;) {
    stream_object* older = s->next;
    if (s->kind == STREAM_FILE_INPUT || s->kind == STREAM_FILE_OUTPUT || s->kind == STREAM_PIPE_INPUT ||
        s->kind == STREAM_PIPE_OUTPUT)
      stream_close(s);
    s = older;
  }
  for (record_file_slot& slot : record_file_slots)
    if (slot.file) close_record_file(slot.file);
}

[[noreturn]] static void cannot_restore() {
  static const char text[] = "Can't Restore ... Bye\n";
  plat_write_stderr(text, sizeof text - 1);
  plat_exit(3);
}

static void drop_plan();

[[noreturn]] static void commit_restore(plan& P) {
  static handler last_resort;  // static: read after the jump
  push_handler(&last_resort);
  if (HANDLER_SET(&last_resort)) cannot_restore();

  close_program_streams();
  if (prompt_atom() > startup_atom_count) set_prompt_atom(default_prompt_atom());
  for (int k = 0; k < REGISTER_COUNT; k++) {
    atom_registers[k] = ATOM_NIL;
    array_registers[k] = nullptr;
  }
  for (proc_node* p = first_user_node; p < next_free_proc(); p++) p->flags |= PROC_ERASED;
  restore_in_progress = true;
  s_reclaim(nullptr);
  if (heap_low_fill != heap_base || heap_high_fill != heap_end || record_chain_head() ||
      atoms_in_use != startup_atom_count || next_free_proc() != first_user_node)
    cannot_restore();

  // The heap: the staged pages take its place (copied only should the system refuse).
  if (plat_move_pages(heap_base, P.staging, P.staging_bytes)) {
    P.staging = nullptr;
  } else {
    if (!P.low.empty()) std::memcpy(heap_base, P.low.data(), P.low.size() * sizeof(cell));
    if (!P.high.empty()) std::memcpy(heap_end - P.high.size(), P.high.data(), P.high.size() * sizeof(cell));
  }
  P.low.p = heap_base;
  P.high.p = heap_end - P.high.size();
  heap_low_fill = heap_base + P.low.size();
  heap_high_fill = heap_end - P.high.size();
  forget_appended_clauses();

  // The atoms.
  for (size_t k = 0; k < taken.name_count; k++) {
    name_record* r = taken.names[k];
    atom_table_base[r->number].name = r;
    atom_table_base[r->number].procs = nullptr;
    taken.names[k] = nullptr;
  }
  atoms_in_use = static_cast<word>(P.h[H_ATOMS_IN_USE]);
  rebuild_name_index();
  highest_atom = static_cast<word>(P.h[H_HIGHEST_ATOM]);

  // The procedures, each linked at the end of its atom's chain unless the chain reaches it.
  for (size_t k = 0; k < P.nodes.size(); k++) {
    const plan::node& nd = P.nodes[k];
    proc_node* p = first_user_node + k;
    p->flags = nd.flags;
    p->arity = nd.arity;
    p->definition = P.in_saved_heap(nd.definition)
                        ? reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uword>(relocated(P, nd.definition))))
                        : reinterpret_cast<void*>(static_cast<uintptr_t>(nd.definition));
    p->next = nd.next == NO_NEXT ? PROC_CHAIN_END
                                 : first_user_node + (nd.next - P.h[H_FIRST_USER]) / sizeof(proc_node);
    p->atom = 0;
  }
  proc_table_base[0].next = first_user_node + P.nodes.size();
  for (size_t k = 0; k < P.nodes.size(); k++) {
    proc_node* p = first_user_node + k;
    atom_entry& e = atom_table_base[P.nodes[k].atom];
    proc_node* last = nullptr;
    bool reached = false;
    for (proc_node* q = e.procs; q && q != PROC_CHAIN_END; q = q->next) {
      if (q == p) reached = true;
      last = q;
    }
    if (reached) continue;
    (last ? last->next : e.procs) = p;
  }

  // The record chain and the array registers.
  cell* previous = nullptr;
  for (size_t k = 0; k < P.chain.size(); k++) {
    cell* r = heap_base + P.chain[k].at;
    r[0].value = word_of_ptr(taken.payloads[k]);
    if (previous) previous[1].value = word_of_ptr(r);
    else record_chain_head() = r;
    previous = r;
    taken.payloads[k] = nullptr;
  }
  if (previous) previous[1].value = 0;
  for (int k = 0; k < REGISTER_COUNT; k++)
    array_registers[k] = P.registers[k] ? heap_base + P.chain[P.registers[k] - 1].at : nullptr;

  // The byte-code modules' blocks go back on the known list.
  for (const module_entry& m : P.modules) {
    if (m.arrays[FACT_BLOCK] < 0) continue;
    const cell* block_record = heap_base + m.arrays[FACT_BLOCK];
    const cell* code_record = heap_base + m.arrays[FACT_CODE];
    register_code_block(static_cast<const code_block*>(object_payload(block_record)),
                        array_count(code_record), true, m.entries.data(), m.entries.size());
  }
  give_back(&taken);
  restore_in_progress = false;
  pop_handler(&last_resort);
  drop_plan();
  if (restore_forget_addresses_hook) restore_forget_addresses_hook();
  if (restore_restart_hook) restore_restart_hook();
  raise_error(JMP_UNBREAK);
}

enum prepare_result { PREPARED, CANNOT_OPEN, REFUSED_FAIL, REFUSED_DAMAGED, NO_MEMORY };

// The file into the plan: the header and the trailer first, checked against this process; then
// the heap cells straight into staging pages laid out as this heap (where the commit moves
// them), and the rest into a buffer. Every later check reads only these private copies, so a
// file changed meanwhile can at worst be refused.
static int read_state_file(plan& P, int fd) {
  unsigned char header[HEADER_BYTES], trailer[STATE_TRAILER_BYTES];
  int64_t total = plat_file_size(fd);
  if (total < 0) return P.fail("the file cannot be opened or read"), CANNOT_OPEN;
  P.total = static_cast<uint64_t>(total);
  if (P.total < STATE_TRAILER_BYTES + HEADER_BYTES) return P.fail("the file is too short for a state"), REFUSED_DAMAGED;
  if (plat_file_pread(fd, header, HEADER_BYTES, 0) != static_cast<long>(HEADER_BYTES) ||
      plat_file_pread(fd, trailer, STATE_TRAILER_BYTES, P.total - STATE_TRAILER_BYTES) !=
          static_cast<long>(STATE_TRAILER_BYTES))
    return P.fail("the file cannot be opened or read"), CANNOT_OPEN;
  read_header(P, header);
  int verdict = check_frame(P, trailer);
  if (verdict != STATE_OK) return verdict >= STATE_DAMAGED ? REFUSED_DAMAGED : REFUSED_FAIL;

  // check_frame has bounded both parts by the saved heap and that by this one.
  uint64_t heap_bytes = static_cast<uint64_t>(heap_end - heap_base) * sizeof(cell);
  P.staging = plat_alloc_staging(heap_bytes, heap_base);
  if (!P.staging) return P.fail("memory ran short"), NO_MEMORY;
  P.staging_bytes = heap_bytes;
  cell* low = static_cast<cell*>(P.staging);
  cell* high = low + (heap_end - heap_base) - P.h[H_HIGH];
  P.low = {low, P.h[H_LOW]};
  P.high = {high, P.h[H_HIGH]};
  uint64_t low_bytes = CELL_BYTES * uint64_t{P.h[H_LOW]}, high_bytes = CELL_BYTES * uint64_t{P.h[H_HIGH]};
  uint64_t rest_at = HEADER_BYTES + low_bytes + high_bytes;
  P.size = static_cast<size_t>(P.total - rest_at);
  unsigned char* rest = static_cast<unsigned char*>(std::malloc(P.size));
  if (!rest) return P.fail("memory ran short"), NO_MEMORY;
  P.file = rest;
  if (plat_file_pread(fd, low, low_bytes, HEADER_BYTES) != static_cast<long>(low_bytes) ||
      plat_file_pread(fd, high, high_bytes, HEADER_BYTES + low_bytes) != static_cast<long>(high_bytes) ||
      plat_file_pread(fd, rest, P.size, rest_at) != static_cast<long>(P.size))
    return P.fail("the file cannot be opened or read"), CANNOT_OPEN;
  if (std::memcmp(rest + P.size - STATE_TRAILER_BYTES, trailer, STATE_TRAILER_BYTES) != 0)
    return P.fail("the file changed while it was read"), REFUSED_DAMAGED;
  return PREPARED;
}

// The file read, checked and relocated into the_plan_storage, its memory taken: nothing of
// the program has changed. Raises nothing.
static int prepare_restore(const char* path, const char** why) {
  plan& P = the_plan_storage;
  P = plan{};
  int fd = plat_file_open_read(path);
  if (fd < 0) {
    *why = "the file cannot be opened or read";
    return CANNOT_OPEN;
  }
  int result;
  try {
    result = read_state_file(P, fd);
    plat_file_close(fd);
    fd = -1;
    if (result == PREPARED && check_sections(P) != STATE_OK) result = REFUSED_DAMAGED;
    *why = P.why;
    if (result == PREPARED) {
      // The stream every restored stream cell names, made once and closed for good.
      if (!closed_stream) {
        closed_stream = new_stream(stream_refuse_put, stream_refuse_get, stream_close_nothing,
                                   ATOM_NIL, STREAM_CLOSED);
        if (closed_stream) retire_stream(closed_stream);
      }
      if (closed_stream) relocate_plan(P);
      result = closed_stream && take_memory(P) ? PREPARED : NO_MEMORY;
      if (result == NO_MEMORY) *why = "memory ran short";
    }
  } catch (...) {
    if (fd >= 0) plat_file_close(fd);
    *why = "memory ran short";
    result = NO_MEMORY;
  }
  return result;
}

static void drop_plan() {
  std::free(const_cast<unsigned char*>(the_plan_storage.file));
  plat_free_staging(the_plan_storage.staging, the_plan_storage.staging_bytes);
  the_plan_storage = plan{};
}

static void report_refusal(const char* path, const char* why) {
  char line[1200];
  int n = std::snprintf(line, sizeof line, "Can Not Restore %s: %s\n", path, why ? why : "refused");
  if (n > static_cast<int>(sizeof line) - 1) n = sizeof line - 1;
  plat_write_stderr(line, static_cast<size_t>(n));
}

step bi_restore_1(frame* f) {
  entry_check(f);
  bool from_command_line = restore_from_command_line;
  restore_from_command_line = false;
  cell name = deref(*arg_cell(f, 1, 0));
  if (!is_atom(name)) {
    if (from_command_line) report_refusal("?", "the file name is no atom");
    file_failure(ERR_INPUT);
    return FAIL;
  }
  const char* path = atom_name(atom_of(name));
  const char* why = nullptr;
  int result = prepare_restore(path, &why);
  if (result != PREPARED) {
    drop_plan();
    if (from_command_line) report_refusal(path, why);
    if (result == REFUSED_FAIL) return FAIL;
    if (result == NO_MEMORY) raise_error(ERR_MEMORY);
    file_failure(ERR_INPUT);
    return FAIL;
  }
  commit_restore(the_plan_storage);
}

// ---- save/1 ------------------------------------------------------------------------------------
// Writes the bytes to path: into a new file beside it, renamed into place once complete, or in
// place when path names something other than a regular file (a device). False on any failure,
// with no temporary file left and an earlier file at path intact.
static bool write_state_file(const char* path, const unsigned char* bytes, size_t size) {
  if (plat_path_kind(path) == 2) {
    int fd = plat_file_open_write_existing(path);
    if (fd < 0) return false;
    bool ok = plat_file_write_all(fd, bytes, size);
    return plat_file_close(fd) && ok;
  }
  char temp[4096];
  int fd = plat_create_temp_beside(path, temp, sizeof temp);
  if (fd < 0) return false;
  bool ok = plat_file_write_all(fd, bytes, size) && plat_file_sync(fd);
  ok = plat_file_close(fd) && ok;
  ok = ok && plat_rename_replace(temp, path);
  if (!ok) plat_delete_file(temp);
  return ok;
}

step bi_save_1(frame* f) {
  entry_check(f);
  cell name = deref(*arg_cell(f, 1, 0));
  if (!is_atom(name)) {
    file_failure(ERR_OUTPUT);
    return FAIL;
  }
  s_reclaim(f);  // only what is reachable is saved
  // A state that restore would refuse is never written: it would cost every clause it holds.
  if (unsavable_atom()) {
    file_failure(ERR_OUTPUT);
    return FAIL;
  }
  size_t size = 0;
  unsigned char* bytes = serialize_state(&size);
  if (!bytes) raise_error(ERR_MEMORY);
  bool ok = write_state_file(atom_name(atom_of(name)), bytes, size);
  std::free(bytes);
  if (ok) return SUCCEED;
  file_failure(ERR_OUTPUT);
  return FAIL;
}

#else  // the 64-bit family keeps no saved states: both predicates fail at once

int check_saved_state(const unsigned char*, size_t, const char** why) {
  *why = "this program keeps no saved states";
  return STATE_OTHER_BUILD;
}
unsigned char* serialize_state(size_t*) { return nullptr; }

step bi_save_1(frame* f) {
  entry_check(f);
  return FAIL;
}

step bi_restore_1(frame* f) {
  entry_check(f);
  if (restore_from_command_line) {
    static const char text[] = "Can Not Restore: this program keeps no saved states\n";
    plat_write_stderr(text, sizeof text - 1);
  }
  restore_from_command_line = false;
  return FAIL;
}
#endif
