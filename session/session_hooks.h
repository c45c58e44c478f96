// What the layers below need from the session layer: the bodies of its kernel rows (break/0,
// unbreak/0, unbreak/1) and the engine's hook that writes a backtrace's goals.
#pragma once

// Hands both over. Start-up runs it before the kernel table is registered; it may run again.
void connect_session_layer();
