// Read-only file access by path, for readers that must not disturb the stream layer (the
// error-message lookup opens, reads and closes its own descriptor every time).
#pragma once
#include <cstddef>
#include <cstdint>

// A descriptor opened read-only and close-on-exec, or -1.
int plat_file_open_read(const char* path);
// Reads up to n bytes at offset; the count read (short at the end), or -1.
long plat_file_pread(int fd, void* buf, size_t n, uint64_t offset);
// The file's size in bytes, or -1.
int64_t plat_file_size(int fd);
void plat_file_close(int fd);
