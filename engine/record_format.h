// The byte layout of a record file's header, and its one validator. Header-only and free of
// engine state, so the message reader, the record-file predicates and the build tool that
// writes the message file all read and write headers the same way.
//   0: field count n (1-50)   1: 0   2-3: record size (little-endian)   4 + 2i: size of field i
//   128 + 33i: name of field i (up to 32 bytes, NUL-ended)   records follow from byte 2048.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int RECORD_HEADER_BYTES = 2048;  // records start here
constexpr int RECORD_MAX_FIELDS = 50;
constexpr int RECORD_MAX_SIZE = 8192;      // bytes of one record, and of one field
constexpr int RECORD_MAX_NAME = 32;        // bytes of a field name, without its NUL
constexpr int RECORD_NAME_AT = 128;        // offset of field 0's name
constexpr int RECORD_NAME_BYTES = 33;      // room of one name: 32 bytes and a NUL
static_assert(RECORD_NAME_AT + RECORD_NAME_BYTES * RECORD_MAX_FIELDS <= RECORD_HEADER_BYTES);
static_assert(4 + 2 * RECORD_MAX_FIELDS <= RECORD_NAME_AT);

// What a sound header says.
struct record_layout {
  int fields;                           // field count, 1-50
  int record_size;                      // the sum of the field sizes, 1-8192
  uint16_t size[RECORD_MAX_FIELDS];     // field sizes in field order
  uint16_t name_length[RECORD_MAX_FIELDS];  // bytes of each name before its NUL
};

inline unsigned record_u16(const unsigned char* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }

// Reads the RECORD_HEADER_BYTES bytes at h. False for anything a damaged or hostile file could
// hold that would lead a reader outside its buffers: a field count of 0 or above 50, a nonzero
// byte 1, a record size of 0 or above 8192, field sizes whose sum is not the record size, or a
// name without its NUL inside its 33 bytes.
inline bool parse_record_header(const unsigned char* h, record_layout* l) {
  l->fields = h[0];
  l->record_size = static_cast<int>(record_u16(h + 2));
  if (l->fields < 1 || l->fields > RECORD_MAX_FIELDS || h[1] != 0) return false;
  if (l->record_size < 1 || l->record_size > RECORD_MAX_SIZE) return false;
  long sum = 0;
  for (int i = 0; i < l->fields; i++) {
    l->size[i] = static_cast<uint16_t>(record_u16(h + 4 + 2 * i));
    sum += l->size[i];
    const unsigned char* name = h + RECORD_NAME_AT + RECORD_NAME_BYTES * i;
    const void* nul = std::memchr(name, 0, RECORD_NAME_BYTES);
    if (!nul) return false;
    l->name_length[i] = static_cast<uint16_t>(static_cast<const unsigned char*>(nul) - name);
  }
  return sum == l->record_size;
}

inline const char* record_field_name(const unsigned char* h, int i) {
  return reinterpret_cast<const char*>(h + RECORD_NAME_AT + RECORD_NAME_BYTES * i);
}

// Writes a header into the RECORD_HEADER_BYTES bytes at h: n fields (1-50) with the given sizes
// and names (each at most 32 bytes; longer ones are the caller's error and are cut here).
inline void build_record_header(unsigned char* h, int n, const uint16_t* sizes,
                                const char* const* names, const size_t* name_lengths) {
  std::memset(h, 0, RECORD_HEADER_BYTES);
  unsigned total = 0;
  for (int i = 0; i < n; i++) {
    h[4 + 2 * i] = static_cast<unsigned char>(sizes[i] & 0xFF);
    h[5 + 2 * i] = static_cast<unsigned char>(sizes[i] >> 8);
    size_t len = name_lengths[i] > RECORD_MAX_NAME ? RECORD_MAX_NAME : name_lengths[i];
    std::memcpy(h + RECORD_NAME_AT + RECORD_NAME_BYTES * i, names[i], len);
    total += sizes[i];
  }
  h[0] = static_cast<unsigned char>(n);
  h[2] = static_cast<unsigned char>(total & 0xFF);
  h[3] = static_cast<unsigned char>(total >> 8);
}

// Records a file of `file_bytes` holds: a partial record at the end does not count; -1 when
// the file is shorter than its header.
inline int64_t record_count_of(int64_t file_bytes, int record_size) {
  if (file_bytes < RECORD_HEADER_BYTES || record_size < 1) return -1;
  return (file_bytes - RECORD_HEADER_BYTES) / record_size;
}

// Where record k (from 1) starts.
inline uint64_t record_offset(int64_t k, int record_size) {
  return RECORD_HEADER_BYTES + static_cast<uint64_t>(k - 1) * static_cast<uint64_t>(record_size);
}
