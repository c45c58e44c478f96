#include "error_messages.h"

#include <cstdint>
#include <cstring>

#include "plat_files.h"
#include "record_format.h"

const char* error_message_path = nullptr;

static char message_path_storage[1024];

void set_error_message_path(const char* path) {
  size_t n = path ? std::strlen(path) : 0;
  if (n == 0 || n >= sizeof message_path_storage) {
    error_message_path = nullptr;
    return;
  }
  std::memcpy(message_path_storage, path, n + 1);
  error_message_path = message_path_storage;
}

namespace {

// The header of the open message file, validated, and its record count.
bool read_layout(int fd, record_layout* l, int64_t* records) {
  unsigned char header[RECORD_HEADER_BYTES];
  if (plat_file_pread(fd, header, sizeof header, 0) != static_cast<long>(sizeof header)) return false;
  if (!parse_record_header(header, l)) return false;
  *records = record_count_of(plat_file_size(fd), l->record_size);
  return *records >= 0;
}

// The first non-empty field of the record in rec: its bytes up to its size or first NUL. The
// layout was validated, so every field lies inside the record.
bool first_field(const record_layout& l, const unsigned char* rec, char* buf, size_t size) {
  int offset = 0;
  for (int i = 0; i < l.fields; i++) {
    size_t width = l.size[i];
    const unsigned char* f = rec + offset;
    if (width > 0 && f[0] != 0) {
      const void* nul = std::memchr(f, 0, width);
      size_t n = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - f) : width;
      if (n > size - 1) n = size - 1;
      std::memcpy(buf, f, n);
      buf[n] = 0;
      return true;
    }
    offset += static_cast<int>(width);
  }
  return false;
}

}  // namespace

bool read_error_message(int code, char* buf, size_t size) {
  if (!error_message_path || !error_message_path[0] || code < 1 || size == 0) return false;
  int fd = plat_file_open_read(error_message_path);
  if (fd < 0) return false;
  record_layout l;
  int64_t records = 0;
  bool ok = read_layout(fd, &l, &records) && code <= records;
  unsigned char rec[RECORD_MAX_SIZE];
  if (ok) ok = plat_file_pread(fd, rec, static_cast<size_t>(l.record_size), record_offset(code, l.record_size)) ==
               l.record_size;
  if (ok) ok = first_field(l, rec, buf, size);
  plat_file_close(fd);
  return ok;
}
