// Reading terms from C strings and writing them to std::string, for tests of everything
// that takes or gives Prolog text. The fixture declares the fixed atoms and the operators.
#pragma once
#include <string>

#include "cell.h"
#include "test_support.h"
#include "writer.h"

class ReadWriteTest : public EngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Starts reading text: through the string stream when it fits its buffer, else through a
// test stream of the same behaviour.
void begin_text(const char* text);
// The next term of the text: the term cell (the local top; the variable count is below it),
// or null. *result: 1, 0 (syntax error) or -1 (end).
cell* read_next(int* result = nullptr);
// The frame the last read used.
frame& last_read_frame();
// begin_text and read_next.
cell* read_text(const char* text, int* result = nullptr);
// The error code a read of text raises, 0 when it raises none.
int read_error(const char* text);
// The text write_term gives for t with the flags.
std::string written(const cell* t, unsigned flags = WRITEQ_FLAGS);
// The first term of text written with the flags, or "<syntax error>", "<end>", "<error N>".
std::string rewritten(const char* text, unsigned flags = WRITEQ_FLAGS);
