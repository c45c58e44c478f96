// Splitting of the GUI programs' command line.
#include "command_line.h"

#include <cctype>

static bool is_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The byte after the character at p (a lead byte and a following byte are one character).
static char* step_char(char* p) { return is_lead(static_cast<unsigned char>(*p)) && p[1] ? p + 2 : p + 1; }

int split_command_line(char* text, char** argv, size_t capacity) {
  int count = 0;
  char* p = text;
  for (;;) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) p++;
    if (!*p) break;
    bool quoted = *p == '"';
    if (quoted) p++;
    char* item = p;
    while (*p && (quoted ? *p != '"' : !std::isspace(static_cast<unsigned char>(*p))))
      p = step_char(p);
    bool ended = *p != 0;
    *p = 0;
    if (static_cast<size_t>(count) + 1 < capacity) argv[count++] = item;
    if (ended) p++;
  }
  if (capacity > 0) argv[count] = nullptr;
  return count;
}
