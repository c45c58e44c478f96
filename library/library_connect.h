// The library side of start-up: the modules built in this folder take the places of their
// empty stand-ins in the engine's library_module_table.
#pragma once

// Fills the table's slots. Start-up runs it before the library modules register; it interns
// nothing, so the atom numbers start-up gives out stay as they are, and it may run again.
void connect_library_modules();
