// The GUI programs' splitting of their one command-line text into arguments: blanks
// separate items, an item that begins with a double quote runs to the next double quote,
// there is no escape character, and a double-byte character is stepped over whole.
#pragma once
#include <cstddef>

// Entries an argument array needs for a text of `length` bytes: every item takes at least
// two bytes but the last, plus the closing null entry.
inline size_t command_line_capacity(size_t length) { return (length + 1) / 2 + 1; }

// Splits text in place (the byte ending each item becomes NUL) into argv, which has room for
// `capacity` entries; argv[count] := null. Answers the count. Items beyond capacity - 1 are
// dropped (command_line_capacity never lets that happen).
int split_command_line(char* text, char** argv, size_t capacity);
