// The record-file operations over the ten slots: open (with its header validated), read, write,
// create, close, position and structure. Records are read and written at computed offsets on
// the slot's own descriptor; every offset is derived from a record number checked against the
// file's record count, so nothing is ever read or written over the header or past a record.
#include "record_files.h"

#include <cstring>

#include "areas.h"
#include "atom_table.h"
#include "heap_gc.h"
#include "plat_files.h"

record_file_slot record_file_slots[RECORD_FILE_SLOTS];
record_request the_record_request;
int record_file_status;
unsigned char record_buffer[RECORD_MAX_SIZE];
char record_text_buffer[RECORD_MAX_SIZE + 1];

// Record numbers stay Prolog integers in both widths.
constexpr int64_t MAX_RECORD_NUMBER = 0x7FFFFFFF;

static int fail_with(int status) {
  record_file_status = status;
  return 0;
}

static int succeed() {
  record_file_status = RECORD_OK;
  return 1;
}

int find_record_file_slot(word atom) {
  for (int i = 0; i < RECORD_FILE_SLOTS; i++)
    if (record_file_slots[i].file == atom && atom != 0) return i;
  return RECORD_NO_SLOT;
}

// The open slot of the file, or null with the status set (3: no such file; 8: not open).
static record_file_slot* open_slot(word atom) {
  int i = find_record_file_slot(atom);
  if (i == RECORD_NO_SLOT) {
    fail_with(RECORD_NOT_OPEN);
    return nullptr;
  }
  record_file_slot* s = &record_file_slots[i];
  if (s->state != RECORD_SLOT_OPEN) {
    fail_with(RECORD_SLOT_NOT_OPEN);
    return nullptr;
  }
  return s;
}

// The first free slot, emptied; a descriptor that an interrupted open left in it is closed.
static record_file_slot* claim_free_slot() {
  for (record_file_slot& s : record_file_slots) {
    if (s.state >= 65) continue;
    if (s.state == RECORD_SLOT_OPENING && s.fd >= 0) plat_file_close(s.fd);
    s = record_file_slot{};
    s.fd = -1;
    return &s;
  }
  return nullptr;
}

static void free_slot(record_file_slot* s) {
  *s = record_file_slot{};
  s->fd = -1;
}

// The field of the slot named atom: its index (offset in *at), or -1.
static int find_field(const record_file_slot* s, word atom, int* at) {
  int offset = 0;
  for (int i = 0; i < s->field_count; i++) {
    if (s->names[i] == atom) {
      *at = offset;
      return i;
    }
    offset += s->sizes[i];
  }
  return -1;
}

// ---- opening -----------------------------------------------------------------------------------
// Reads and validates the header of the open descriptor; the record count. 0, or the status:
// 6 for a short header, 5 for a damaged one.
static int read_valid_header(int fd, unsigned char* header, record_layout* l, int64_t* count) {
  if (plat_file_pread(fd, header, RECORD_HEADER_BYTES, 0) != RECORD_HEADER_BYTES) return RECORD_READ_ERROR;
  if (!parse_record_header(header, l)) return RECORD_SEEK_ERROR;
  *count = record_count_of(plat_file_size(fd), l->record_size);
  if (*count < 0) return RECORD_SEEK_ERROR;
  if (*count > MAX_RECORD_NUMBER) *count = MAX_RECORD_NUMBER;
  return 0;
}

int open_record_file(frame* f, word atom) {
  if (find_record_file_slot(atom) != RECORD_NO_SLOT) return succeed();
  record_file_slot* s = claim_free_slot();
  if (!s) return fail_with(RECORD_NO_FREE_SLOT);
  const char* path = atom_name(atom);
  bool writable = true;
  int fd = plat_file_open_update(path);
  if (fd < 0) {
    writable = false;
    fd = plat_file_open_read(path);
  }
  if (fd < 0) return fail_with(RECORD_CANNOT_OPEN);
  unsigned char header[RECORD_HEADER_BYTES];
  record_layout l;
  int64_t count = 0;
  if (int status = read_valid_header(fd, header, &l, &count)) {
    plat_file_close(fd);
    return fail_with(status);
  }
  // Interning can collect or raise error 16: until the slot is open it stays free, and a
  // descriptor left behind by an error is closed when the slot is next claimed.
  s->state = RECORD_SLOT_OPENING;
  s->fd = fd;
  for (int i = 0; i < l.fields; i++) {
    s->sizes[i] = l.size[i];
    s->names[i] = intern_atom_bytes(f, record_field_name(header, i), l.name_length[i]);  // may collect
    s->field_count = i + 1;
  }
  s->writable = writable;
  s->record_size = l.record_size;
  s->record_count = count;
  s->current = s->last_read = 0;
  s->file = atom;
  s->state = RECORD_SLOT_OPEN;
  return succeed();
}

int close_record_file(word atom) {
  record_file_slot* s = open_slot(atom);
  if (!s) return 0;
  bool closed = plat_file_close(s->fd);
  free_slot(s);
  return closed ? succeed() : fail_with(RECORD_CLOSE_ERROR);
}

void close_all_record_files() {
  for (record_file_slot& s : record_file_slots) {
    if (s.state == RECORD_SLOT_OPEN || (s.state == RECORD_SLOT_OPENING && s.fd >= 0)) plat_file_close(s.fd);
    free_slot(&s);
  }
}

// ---- reading -----------------------------------------------------------------------------------
// Keeps the requested fields that are not empty, in request order, with their texts.
static int keep_fields(const record_file_slot* s, record_request* r) {
  if (r->count == 0) {
    for (int i = 0; i < s->field_count; i++) r->atoms[i] = s->names[i];
    r->count = s->field_count;
  }
  int kept = 0;
  for (int j = 0; j < r->count; j++) {
    int at = 0;
    int i = find_field(s, r->atoms[j], &at);
    if (i < 0) return fail_with(RECORD_NO_SUCH_FIELD);
    const unsigned char* text = record_buffer + at;
    if (s->sizes[i] == 0 || text[0] == 0) continue;
    const void* nul = std::memchr(text, 0, s->sizes[i]);
    r->atoms[kept] = r->atoms[j];
    r->text_at[kept] = static_cast<uint32_t>(at);
    r->text_length[kept] = static_cast<uint16_t>(nul ? static_cast<const unsigned char*>(nul) - text : s->sizes[i]);
    kept++;
  }
  r->count = kept;
  return 1;
}

int read_record(word atom, record_request* r) {
  record_file_slot* s = open_slot(atom);
  if (!s) return 0;
  int64_t k = r->record_number;
  if (k < 1 || k > s->record_count) return fail_with(RECORD_BEYOND_END);
  long got = plat_file_pread(s->fd, record_buffer, static_cast<size_t>(s->record_size),
                             record_offset(k, s->record_size));
  if (got != s->record_size) return fail_with(RECORD_READ_ERROR);
  if (!keep_fields(s, r)) return 0;
  s->current = s->last_read = k;
  return succeed();
}

// ---- position and structure ----------------------------------------------------------------------
int record_file_info(word atom, record_request* r) {
  record_file_slot* s = open_slot(atom);
  if (!s) return 0;
  r->record_number = s->last_read;
  r->record_count = s->record_count;
  r->record_size = s->record_size;
  return succeed();
}

int seek_record(word atom, record_request* r) {
  record_file_slot* s = open_slot(atom);
  if (!s) return 0;
  s->current = s->last_read = 0;
  if (r->record_number < 0) return fail_with(RECORD_SEEK_ERROR);
  int64_t k = r->record_number > s->record_count ? s->record_count : r->record_number;
  s->current = s->last_read = k;
  return succeed();
}

int read_header_fields(frame* f, word atom, record_request* r) {
  int fd = plat_file_open_read(atom_name(atom));
  if (fd < 0) return fail_with(RECORD_CANNOT_OPEN);
  unsigned char header[RECORD_HEADER_BYTES];
  record_layout l;
  int64_t count = 0;
  int status = read_valid_header(fd, header, &l, &count);
  plat_file_close(fd);
  if (status) return fail_with(status);
  r->count = 0;
  r->record_size = l.record_size;
  for (int i = 0; i < l.fields; i++) {
    r->sizes[i] = l.size[i];
    r->atoms[i] = intern_atom_bytes(f, record_field_name(header, i), l.name_length[i]);  // may collect
    local_push(atom_cell(r->atoms[i]));  // keeps the name through the next intern's collection
    r->count = i + 1;
  }
  return succeed();
}

// ---- writing -------------------------------------------------------------------------------------
// Where each requested field starts in the record (at) and its width; status 10 when the file
// has no such field.
static int locate_fields(const record_file_slot* s, const record_request* r, int* at, uint16_t* width) {
  for (int j = 0; j < r->count; j++) {
    int i = find_field(s, r->atoms[j], &at[j]);
    if (i < 0) return fail_with(RECORD_NO_SUCH_FIELD);
    width[j] = s->sizes[i];
  }
  return 1;
}

// The record's old contents (when it exists) with the requested fields replaced, each cut at
// its field size and padded with NUL bytes.
static int compose_record(const record_file_slot* s, const record_request* r, int64_t k,
                          const int* at, const uint16_t* width) {
  std::memset(record_buffer, 0, static_cast<size_t>(s->record_size));
  if (k <= s->record_count &&
      plat_file_pread(s->fd, record_buffer, static_cast<size_t>(s->record_size), record_offset(k, s->record_size)) < 0)
    return fail_with(RECORD_READ_ERROR);
  for (int j = 0; j < r->count; j++) {
    size_t n = r->text_length[j] < width[j] ? r->text_length[j] : width[j];
    std::memset(record_buffer + at[j], 0, width[j]);
    std::memcpy(record_buffer + at[j], record_text_buffer + r->text_at[j], n);
  }
  return 1;
}

int write_record(word atom, record_request* r) {
  record_file_slot* s = open_slot(atom);
  if (!s) return 0;
  int64_t k = r->record_number;
  if (k < 0) return fail_with(RECORD_SEEK_ERROR);  // never a record over the header
  if (k == 0 || k > s->record_count + 1) k = s->record_count + 1;
  if (k > MAX_RECORD_NUMBER) return fail_with(RECORD_SEEK_ERROR);
  int at[RECORD_REQUEST_FIELDS];
  uint16_t width[RECORD_REQUEST_FIELDS];
  if (!locate_fields(s, r, at, width)) return 0;
  if (!s->writable) return fail_with(RECORD_WRITE_ERROR);
  if (!compose_record(s, r, k, at, width)) return 0;
  if (!plat_file_pwrite(s->fd, record_buffer, static_cast<size_t>(s->record_size), record_offset(k, s->record_size)))
    return fail_with(RECORD_WRITE_ERROR);
  if (k > s->record_count) s->record_count = k;
  s->current = s->last_read = k;
  r->record_number = k;
  return succeed();
}

// ---- creating ------------------------------------------------------------------------------------
int create_record_file(word atom, record_request* r) {
  unsigned char header[RECORD_HEADER_BYTES];
  const char* names[RECORD_MAX_FIELDS];
  size_t lengths[RECORD_MAX_FIELDS];
  int total = 0;
  for (int i = 0; i < r->count; i++) {
    names[i] = atom_name(r->atoms[i]);
    lengths[i] = atom_length(r->atoms[i]);
    total += r->sizes[i];
  }
  build_record_header(header, r->count, r->sizes, names, lengths);
  if (find_record_file_slot(atom) != RECORD_NO_SLOT) return fail_with(RECORD_ALREADY_OPEN);
  record_file_slot* s = claim_free_slot();
  if (!s) return fail_with(RECORD_NO_FREE_SLOT);
  int fd = plat_file_create(atom_name(atom));
  if (fd < 0) return fail_with(RECORD_CANNOT_OPEN);
  if (!plat_file_pwrite(fd, header, RECORD_HEADER_BYTES, 0)) {
    plat_file_close(fd);
    return fail_with(RECORD_WRITE_ERROR);
  }
  for (int i = 0; i < r->count; i++) {
    s->sizes[i] = r->sizes[i];
    s->names[i] = r->atoms[i];
  }
  s->field_count = r->count;
  s->fd = fd;
  s->writable = true;
  s->record_size = total;
  s->record_count = s->current = s->last_read = 0;
  s->file = atom;
  s->state = RECORD_SLOT_OPEN;
  return succeed();
}

// ---- the heap collector's roots --------------------------------------------------------------------
// The request is no root: it outlives the operation that filled it, and would keep the atoms
// of the last request alive for good. Names a header read interns are held on the local stack.
void mark_record_file_atoms(void (*mark)(word atom)) {
  for (const record_file_slot& s : record_file_slots) {
    if (s.file) mark(s.file);
    for (int i = 0; i < s.field_count; i++) mark(s.names[i]);
  }
}
static const bool record_file_atoms_registered = (register_atom_scanner(mark_record_file_atoms), true);
