// Record files: files of fixed-size records divided into named fixed-width text fields (layout
// in record_format.h). This owns the ten open-file slots, the one request and the record and
// text buffers that every operation shares, the operations on them, and the two hooks through
// which the predicates turn field texts into terms and terms into texts. The predicate entries
// are in record_file_preds.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cell.h"
#include "frame.h"
#include "record_format.h"

struct stream_object;

constexpr int RECORD_FILE_SLOTS = 10;
constexpr int RECORD_NO_SLOT = 9999;       // find_record_file_slot: no slot holds the file
constexpr int RECORD_SLOT_OPEN = 111;      // slot state of an open file; below 65 is free
constexpr int RECORD_SLOT_OPENING = 1;     // free, but may hold a descriptor of an interrupted open
constexpr int RECORD_REQUEST_FIELDS = 100; // fields one write may name (reads: at most 50)

struct record_file_slot {
  uint16_t sizes[RECORD_MAX_FIELDS];  // field sizes in field order
  word names[RECORD_MAX_FIELDS];      // field-name atoms in field order
  int state;                          // RECORD_SLOT_OPEN, or free (below 65)
  word file;                          // atom naming the file (its text is the path); 0 when free
  int record_size;                    // bytes per record
  int64_t record_count;               // whole records in the file
  int64_t current;                    // record of the last operation (equal to last_read)
  int64_t last_read;                  // the next sequential read reads last_read + 1
  int field_count;                    // fields in use (names[0..field_count) are live atoms)
  int fd;                             // the file's descriptor, -1 when none
  bool writable;                      // opened for update; false: read-only
};

// The one request of all operations. Reads: atoms[0..count) name the fields asked for (count 0:
// all fields); after the read they are the fields kept, in order, with their texts at
// text_at/text_length inside record_buffer. Writes: atoms[0..count) with their value texts at
// text_at/text_length inside record_text_buffer. Creation and structure: atoms and sizes.
struct record_request {
  word atoms[RECORD_REQUEST_FIELDS];        // field atoms in request order
  uint16_t sizes[RECORD_MAX_FIELDS];        // creation and structure: field sizes
  uint32_t text_at[RECORD_REQUEST_FIELDS];  // offset of each field's text in its buffer
  uint16_t text_length[RECORD_REQUEST_FIELDS];  // bytes of that text (no NUL inside)
  int count;                                // entries in use
  int64_t record_number;                    // the record read, written, or the position
  int64_t record_count;                     // record_file_info: records in the file
  int record_size;                          // record_file_info, creation: bytes per record
};

// Result of the last operation (record_file_status).
enum record_status : int {
  RECORD_OK = 0,
  RECORD_CANNOT_OPEN = 1,
  RECORD_NO_FREE_SLOT = 2,
  RECORD_NOT_OPEN = 3,        // no open file of that name
  RECORD_ALREADY_OPEN = 4,
  RECORD_SEEK_ERROR = 5,      // seek or size error, a damaged header, a bad record number
  RECORD_READ_ERROR = 6,
  RECORD_WRITE_ERROR = 7,
  RECORD_SLOT_NOT_OPEN = 8,
  RECORD_BEYOND_END = 9,      // the record lies beyond the last record
  RECORD_NO_SUCH_FIELD = 10,
  RECORD_CLOSE_ERROR = 11,
};

extern record_file_slot record_file_slots[RECORD_FILE_SLOTS];
extern record_request the_record_request;
extern int record_file_status;
extern unsigned char record_buffer[RECORD_MAX_SIZE];     // one record
extern char record_text_buffer[RECORD_MAX_SIZE + 1];    // value texts of a write

// ---- operations (each sets record_file_status) -----------------------------------------------
// The slot 0-9 that holds the file atom, or RECORD_NO_SLOT.
int find_record_file_slot(word atom);
// Opens the file named by atom ("rb+", else "rb") into a free slot after validating its header;
// an open file succeeds unchanged. 1 or 0. Interns the field names (may collect).
int open_record_file(frame* f, word atom);
// Reads record r->record_number, the fields r->atoms[0..count) (count 0: all). 1 or 0.
int read_record(word atom, record_request* r);
// Closes the file and frees its slot. 1, or 0 when no such file is open or the close failed.
int close_record_file(word atom);
// r->record_number := last record read, r->record_count, r->record_size. 0 when not open.
int record_file_info(word atom, record_request* r);
// The position goes back to record 0; then to r->record_number, at most the record count.
// 0 when not open or the number is negative (the position stays at 0).
int seek_record(word atom, record_request* r);
// Writes record r->record_number (0 or above count + 1: a new record at the end) with the
// fields r->atoms[0..count) set to their texts; other fields keep their contents. 1 or 0.
int write_record(word atom, record_request* r);
// Creates (truncates) the file with the fields r->atoms/sizes[0..count) and leaves it open in a
// free slot with 0 records. 1 or 0.
int create_record_file(word atom, record_request* r);
// The structure from the header of the file on disk into r (count, atoms, sizes, record_size).
// 1 or 0 (cannot open, short or damaged header). Interns the names (may collect) and pushes
// each on the local stack, which keeps them until the caller drops its cells.
int read_header_fields(frame* f, word atom, record_request* r);

// Calls mark(atom) for every atom the slots hold (file atoms and field names), for the heap
// collector: nothing else reaches them.
void mark_record_file_atoms(void (*mark)(word atom));
// Closes every open record file (tests; the process's end closes them otherwise).
void close_all_record_files();

// ---- turning texts into terms and back ---------------------------------------------------------
// Reads one term from the n bytes of text (no terminating full stop) into *out, a local-stack
// cell that the caller made unbound; a variable in the term is a global cell. 1, or 0 for a
// syntax error. May collect.
extern int (*record_field_parser)(frame* f, const char* text, size_t n, cell* out);
// Prints the term at value on the stream as write/1 (quoted false) or writeq/1 (quoted true)
// would; a full stream raises error 3. May collect.
extern void (*record_value_printer)(frame* f, stream_object* s, cell* value, bool quoted);
// Both are the reader and the writer; tests may put their own in their place.
