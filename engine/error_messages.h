// The message texts of errors: record n of the error-message record file holds the message of
// error n. The reader here is read-only and self-contained: it opens its own descriptor each
// time, shares no buffer with the record-file predicates, interns nothing and cannot collect,
// so it is safe in the middle of raising an error.
#pragma once
#include <cstddef>

// Path of the message file (the text of atom 93); null or empty: no file.
extern const char* error_message_path;

// Copies the first non-empty field of record `code` into buf (NUL-terminated, cut to size).
// False when the file, the record or a non-empty field is missing.
bool read_error_message(int code, char* buf, size_t size);
