// Formatted output to any stream: printf rules, no length limit. The text is formatted into
// a stack buffer when it fits and into one heap block otherwise, which is freed before an
// error can be raised.
#include <cstdio>
#include <cstdlib>

#include "errors.h"
#include "stream.h"
#include "user_output.h"

// Puts every byte of text; on the edit stream in kanji mode a lead byte and the byte after it
// go as one code. Answers false when a put fails (the rest is not written).
static bool put_text(stream_object* s, const unsigned char* text, size_t n) {
  bool join = kanji_mode_switch == 1 && s->kind == STREAM_EDIT;
  for (size_t i = 0; i < n; i++) {
    int code = text[i];
    if (join && is_lead_byte(code) && i + 1 < n) code = code * 256 + text[++i];
    if (s->put(code, s) == -1) return false;
  }
  return true;
}

void stream_vprintf(stream_object* s, const char* format, va_list ap) {
  char small[260];
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  bool ok = true;  // a format the library cannot render (n < 0) writes nothing
  if (n < 0) {
  } else if (static_cast<size_t>(n) < sizeof small) {
    ok = put_text(s, reinterpret_cast<unsigned char*>(small), static_cast<size_t>(n));
  } else {
    char* big = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (!big) {
      va_end(again);
      raise_error(ERR_MEMORY);
    }
    std::vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
    ok = put_text(s, reinterpret_cast<unsigned char*>(big), static_cast<size_t>(n));
    std::free(big);
  }
  va_end(again);
  if (!ok) raise_error(ERR_OUTPUT);
}

void put_format(stream_object* s, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  stream_vprintf(s, format, ap);
  va_end(ap);
}

void put_line(stream_object* s, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  stream_vprintf(s, format, ap);
  va_end(ap);
  if (s->put(NEWLINE_CODE, s) == -1) raise_error(ERR_OUTPUT);
}
