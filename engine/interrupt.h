// The interrupt flag: set by the SIGINT handler, polled and cleared by the engine (the
// solvers, the writer, terminal output and the terminal's line reading).
#pragma once

extern volatile int interrupt_pending;

// Makes SIGINT set interrupt_pending (once; later calls do nothing).
void catch_interrupts();
