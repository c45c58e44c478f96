#pragma once
// Folders and files of this tree that the tests read, defined in a source the build writes
// (test_paths.cpp.in): only that small file differs between clones, so every test source
// compiles alike wherever the tree lies, and a new clone's build finds them in the cache.
namespace test_paths {
extern const char* const message_source;    // doc/errmsg.txt
extern const char* const orvelpc_programs;  // tests/e2e/orvelpc/programs
extern const char* const cabocha_double;    // the folder of the CaboCha test double's library
}  // namespace test_paths
