// The interrupt flag and the installation of its signal handler.
#include "interrupt.h"

#include "platform.h"

volatile int interrupt_pending = 0;

void catch_interrupts() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  plat_catch_sigint(&interrupt_pending);
}
