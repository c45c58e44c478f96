// A check of the compiler's output beyond what the loader verifies: every instruction that
// run_bytecode can reach (entries, alternatives, local calls, jumps, barrier landings) is one it
// runs, every instruction resume_bytecode can reach (continuation offsets) one it runs, and
// every label starts an instruction. The text is read back with the engine's reader.
#pragma once
#include <string>

// Answers an empty text, or what is wrong.
std::string check_compiled_code(const std::string& text);
