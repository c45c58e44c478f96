#include "error_messages.h"

#include <cstdint>
#include <cstring>

#include "plat_files.h"

const char* error_message_path = nullptr;

namespace {

constexpr int HEADER_BYTES = 2048;
constexpr int MAX_FIELDS = 50;
constexpr int MAX_RECORD = 8192;

struct message_file_layout {
  int fields;                  // field count
  int record_size;             // bytes per record
  uint16_t size[MAX_FIELDS];   // field sizes in field order
};

bool read_layout(int fd, message_file_layout* l) {
  unsigned char header[4 + 2 * MAX_FIELDS];
  if (plat_file_pread(fd, header, sizeof header, 0) != static_cast<long>(sizeof header)) return false;
  l->fields = header[0];
  l->record_size = header[2] | header[3] << 8;
  if (l->fields > MAX_FIELDS || l->record_size == 0 || l->record_size > MAX_RECORD) return false;
  for (int i = 0; i < l->fields; i++) l->size[i] = static_cast<uint16_t>(header[4 + 2 * i] | header[5 + 2 * i] << 8);
  return true;
}

// The first non-empty field of the record in rec: its bytes up to its size or first NUL.
bool first_field(const message_file_layout& l, const unsigned char* rec, char* buf, size_t size) {
  int offset = 0;
  for (int i = 0; i < l.fields; i++) {
    int width = l.size[i];
    if (offset + width > l.record_size) return false;
    const unsigned char* f = rec + offset;
    if (width > 0 && f[0] != 0) {
      size_t n = 0;
      while (n < static_cast<size_t>(width) && f[n] != 0) n++;
      if (n > size - 1) n = size - 1;
      std::memcpy(buf, f, n);
      buf[n] = 0;
      return true;
    }
    offset += width;
  }
  return false;
}

}  // namespace

bool read_error_message(int code, char* buf, size_t size) {
  if (!error_message_path || !error_message_path[0] || code < 1 || size == 0) return false;
  int fd = plat_file_open_read(error_message_path);
  if (fd < 0) return false;
  message_file_layout l;
  bool ok = read_layout(fd, &l);
  if (ok) {
    int64_t records = (plat_file_size(fd) - HEADER_BYTES) / l.record_size;
    ok = code <= records;
  }
  unsigned char rec[MAX_RECORD];
  if (ok) {
    uint64_t at = HEADER_BYTES + static_cast<uint64_t>(code - 1) * static_cast<uint64_t>(l.record_size);
    ok = plat_file_pread(fd, rec, static_cast<size_t>(l.record_size), at) == l.record_size;
  }
  if (ok) ok = first_field(l, rec, buf, size);
  plat_file_close(fd);
  return ok;
}
