// The message texts of errors: record n of the error-message record file holds the message of
// error n. The reader here is read-only and self-contained: it opens its own descriptor each
// time, shares no buffer or slot with the record-file predicates, interns nothing and cannot
// collect, so it is safe in the middle of raising an error. A damaged file (bad header, short
// file, missing record) reads as no message.
#pragma once
#include <cstddef>

// Path of the message file; null or empty: no file. Start-up points it at its own copy of the
// text of atom 93 (set_error_message_path); tests may point it at a file of their own.
extern const char* error_message_path;

// Copies path into storage of the reader's own and makes it the message file's path; a path
// too long for that storage leaves no file (never a cut path).
void set_error_message_path(const char* path);

// Copies the first non-empty field of record `code` into buf (NUL-terminated, cut to size).
// False when the file, the record or a non-empty field is missing, or the file is damaged.
bool read_error_message(int code, char* buf, size_t size);
