// File access by path outside the stream layer: read-only access for readers that must not
// disturb it (the error-message lookup opens, reads and closes its own descriptor every
// time), and renaming and deleting files.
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

// Renames from to to, never replacing an existing file (whose data would be lost): false when
// to exists or the system refuses.
bool plat_rename_no_replace(const char* from, const char* to);
// Deletes the file; false when the system refuses.
bool plat_delete_file(const char* path);
