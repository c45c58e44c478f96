// Test helpers: terms from C strings through the string stream, texts of terms through a
// capturing stream.
#include "read_write_support.h"

#include <cstring>

#include "operators.h"
#include "reader.h"
#include "startup_registration.h"
#include "stream.h"
#include "stream_kinds.h"

namespace {

// The string capture_put appends to; written points it at its own local string before each write,
// so the one shared stream always writes into the current caller's text.
std::string* capture;
// Each code is stored as its low byte only, one char per code, and the code itself is answered.
int capture_put(int code, stream_object*) {
  capture->push_back(static_cast<char>(code & 0xFF));
  return code;
}
// Made on first use and then kept for the whole run, so every call of written reuses the same
// stream object; it is built with stream_refuse_get, so only writes go through it.
stream_object* capture_stream() {
  static stream_object* s =
      new_stream(capture_put, stream_refuse_get, stream_close_nothing, ATOM_USER, STREAM_NUL);
  return s;
}
frame reader_frame;

// Texts longer than the string stream's buffer are read through a stream of their own.
std::string long_text;
size_t long_text_at;
// Answers the next byte as 0..255, and -1 from the moment long_text_at reaches the end of
// long_text, so further reads keep seeing -1.
int long_text_get(frame*, stream_object*) {
  if (long_text_at >= long_text.size()) return -1;
  return static_cast<unsigned char>(long_text[long_text_at++]);
}
stream_object* long_text_stream() {
  static stream_object* s = new_stream(stream_refuse_put, long_text_get, stream_close_nothing,
                                       ATOM_NIL, STREAM_NUL);
  return s;
}
stream_object* text_source;

}  // namespace

// Fixed atoms are interned before the operators are defined, then the startup streams are made;
// char conversions are cleared here and in TearDown so none carries over to the next test.
void ReadWriteTest::SetUp() {
  EngineTest::SetUp();
  intern_fixed_atoms(nullptr);
  define_initial_operators(nullptr);
  make_startup_streams();
  clear_char_conversions();
  kanji_mode_switch = 1;
  write_list_length = 3000;
}

void ReadWriteTest::TearDown() {
  clear_char_conversions();
  EngineTest::TearDown();
}

// Text shorter than STRING_STREAM_BYTES goes into the shared string stream (cleared, filled,
// rewound); longer text goes to long_text, and the pushback is dropped because the one long-text
// stream object is reused for every such text.
void begin_text(const char* text) {
  if (std::strlen(text) < STRING_STREAM_BYTES) {
    string_stream_clear();
    string_stream_puts(text);
    string_stream_rewind();
    text_source = string_stream;
  } else {
    long_text = text;
    long_text_at = 0;
    text_source = long_text_stream();
    drop_pushback(text_source);
  }
}

// Each read starts from a fresh root frame; on success the term is the cell just below the new
// local top.
cell* read_next(int* result) {
  reader_frame = child_of(nullptr, nullptr, nullptr);
  frame_enter(&reader_frame);
  int got = read_term(&reader_frame, text_source);
  if (result) *result = got;
  return got == 1 ? local_top - 1 : nullptr;
}

frame& last_read_frame() { return reader_frame; }

cell* read_text(const char* text, int* result) {
  begin_text(text);
  return read_next(result);
}

int read_error(const char* text) {
  return code_of([text] { read_text(text); });
}

// An error raised during the write is caught and appended after whatever text was written before
// it, as "<error N>".
std::string written(const cell* t, unsigned flags) {
  std::string out;
  capture = &out;
  int code = code_of([t, flags] {
    write_term(nullptr, capture_stream(), t, 0, WC_NOTHING, flags, nullptr, 0);
  });
  if (code) out += "<error " + std::to_string(code) + ">";
  return out;
}

// A raised error, a syntax error (result 0) and the end of text (result below 0) each become a
// marker string, and nothing is written for them.
std::string rewritten(const char* text, unsigned flags) {
  int result = 0;
  cell* t = nullptr;
  int code = code_of([&] { t = read_text(text, &result); });
  if (code) return "<error " + std::to_string(code) + ">";
  if (result == 0) return "<syntax error>";
  if (result < 0) return "<end>";
  return written(t, flags);
}
