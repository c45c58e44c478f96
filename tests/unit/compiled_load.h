// Loading the text of a ".b" file into the running engine, for the compiler's tests: the
// terms are read back with the engine's reader, the block is laid out in low memory as a
// loaded block's arrays would hold it, and each predicate of the module becomes a native
// entry that runs the block at its offset (as the bytecall clause of a loaded predicate does).
// The interpritive/1, dynamic/1, op/3 and char_conversion/2 terms are handled as replace mode
// does.
#pragma once
#include <string>

// Answers an empty text, or what went wrong. The block stays allocated until
// release_compiled_blocks.
std::string load_compiled_text(const std::string& text);
void release_compiled_blocks();
