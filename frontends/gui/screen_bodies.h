// The screen-control predicates' bodies on the full-screen console.
#pragma once

// Puts the console's bodies in place of the quiet ones; called when the program runs on its
// console (on standard input the quiet bodies stay).
void install_screen_bodies();
