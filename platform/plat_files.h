// File access on raw descriptors, apart from the stream layer: the error-message lookup
// (open, read, close its own descriptor every time), the record files (fixed-size records read
// and written at computed offsets), and renaming and deleting files. Every descriptor is
// close-on-exec.
#pragma once
#include <cstddef>
#include <cstdint>

// A descriptor opened read-only, or -1.
int plat_file_open_read(const char* path);
// An existing file opened for reading and writing ("rb+"), or -1.
int plat_file_open_update(const char* path);
// A file created or truncated to 0 bytes, open for reading and writing ("wb+"), or -1.
int plat_file_create(const char* path);
// A file that did not exist, created empty for writing and closed: false when anything is
// there under that name already, a symbolic link included (it is never followed).
bool plat_create_new_file(const char* path);
// True when anything is there under that name, a dangling symbolic link included.
bool plat_name_taken(const char* path);
// Reads up to n bytes at offset; the count read (short at the end), or -1.
long plat_file_pread(int fd, void* buf, size_t n, uint64_t offset);
// Writes all n bytes at offset (retried on EINTR and short writes); false when a write fails.
bool plat_file_pwrite(int fd, const void* buf, size_t n, uint64_t offset);
// The file's size in bytes, or -1.
int64_t plat_file_size(int fd);
// False when the system reports an error on closing (the descriptor is gone either way).
bool plat_file_close(int fd);

// Renames from to to, never replacing an existing file (whose data would be lost): false when
// to exists or the system refuses.
bool plat_rename_no_replace(const char* from, const char* to);
// Deletes the file; false when the system refuses.
bool plat_delete_file(const char* path);

// What is there under a name: 0 nothing (or it cannot be looked at), 1 a regular file (a
// symbolic link is followed), 2 anything else (a device, a folder, a pipe).
int plat_path_kind(const char* path);
// Whether the open descriptor is a folder (which reads nothing a stream can use).
bool plat_fd_is_folder(int fd);
// A new file beside `target` (the same folder, the target's name followed by a dot, the
// process number and a counter), created exclusively for writing; its name goes to buf.
// -1 when none can be made or the name does not fit.
int plat_create_temp_beside(const char* target, char* buf, size_t size);
// An existing file (a device) opened for writing without truncation, or -1.
int plat_file_open_write_existing(const char* path);
// Whole writes at the current position, retried on EINTR and short writes.
bool plat_file_write_all(int fd, const void* buf, size_t n);
// Forces the file's data to the disk: false when the system reports an error (a device
// that cannot be synchronised is not one).
bool plat_file_sync(int fd);
// Renames from to to, replacing what to names (one step: the old file or the new one).
bool plat_rename_replace(const char* from, const char* to);
