// The five banks of 32 global registers: destructive storage that survives backtracking.
// The register predicates (a_register/3 and its kin) read and set them; other subsystems (the
// ODBC module, the editor, the automation module, the lint program) read them directly.
#pragma once
#include <cstdint>

#include "cell.h"

constexpr int REGISTER_COUNT = 32;

extern word atom_registers[REGISTER_COUNT];      // atom numbers; [] at start
extern int32_t integer_registers[REGISTER_COUNT];
extern double float_registers[REGISTER_COUNT];
extern int32_t editor_switches[REGISTER_COUNT];  // nonzero: on. Switch 1: ODBC echoes its SQL
extern cell* array_registers[REGISTER_COUNT];    // array records (any object record), or null

// Every bank back to its start value.
void reset_registers();
// Makes the atom and array registers roots of the heap collector (once per process) and
// resets every bank. Start-up runs it with the kernel table.
void connect_registers();
