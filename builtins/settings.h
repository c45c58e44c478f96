// The engine setting predicates: the 80 program settings of g_setdefault/2 and its kin, the
// leash masks as get_leash/1 and get_leash1/1 report them, and the program parameters.
#pragma once
#include "config.h"
#include "frame.h"

constexpr unsigned SETTING_SLOTS = 80;
extern word setting_slots[SETTING_SLOTS];  // all 0 at start

// The program parameters get_parameter/1 reports (the items after -p, or every argument in
// the CGI builds): start-up hands them over; the texts must live as long as the process.
void set_program_parameters(int count, const char* const* items);
