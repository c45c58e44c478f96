// Saving a whole text under a file name without ever putting the old copy at risk: the text
// goes into a new file beside the target, and one rename puts it in the target's place, so
// the name holds either the old file or the complete new one, never neither and never a
// part. Names that are not regular files (a FIFO, a device) are not replaced but written in
// place by the caller; names the user may not write are refused.
//
// A save runs in three calls:
//   plat_save_begin   decides the route and, for PLAT_SAVE_REPLACE, creates the new file;
//   the caller writes the whole text to s->fd (plat_save_write, or any writer of its own
//                     that checks every write, such as a file output stream);
//   plat_save_commit  or plat_save_abort ends it. Exactly one of them must follow every
//                     begin that answered PLAT_SAVE_REPLACE; the others need neither.
// The record holds no pointers and nothing to destroy: it may live anywhere, a frame that a
// long jump crosses included (whoever owns it must still end the save).
#pragma once
#include <cstddef>

enum plat_save_route {
  PLAT_SAVE_REPLACE,   // write s->fd, then commit or abort
  PLAT_SAVE_IN_PLACE,  // not a regular file: open the name for writing as any output does
  PLAT_SAVE_REFUSED,   // nothing to do: s->failed_step and s->error say why
};

// Where a save failed; PLAT_SAVE_STEP_NONE while nothing has.
enum plat_save_step {
  PLAT_SAVE_STEP_NONE,
  PLAT_SAVE_STEP_LOOK,      // the name cannot be resolved or looked at, or may not be written
  PLAT_SAVE_STEP_CREATE,    // no new file can be made in the target's folder
  PLAT_SAVE_STEP_WRITE,     // a write to the new file failed
  PLAT_SAVE_STEP_SYNC,      // fsync of the new file
  PLAT_SAVE_STEP_CLOSE,     // closing the new file
  PLAT_SAVE_STEP_RENAME,    // putting the new file in the target's place
  PLAT_SAVE_STEP_SYNC_DIR,  // syncing the folder after the rename (the target is replaced)
};

constexpr size_t PLAT_SAVE_PATH_BYTES = 4096;

struct plat_save {
  int fd;                      // the new file, open for writing; -1 when there is none
  bool target_existed;         // false: the rename never replaces (a file made meanwhile stays)
  plat_save_step failed_step;  // the first step that failed
  int error;                   // the system's error number for that step (errno), else 0
  char target[PLAT_SAVE_PATH_BYTES];  // the file replaced: the name with symbolic links resolved
  char temp[PLAT_SAVE_PATH_BYTES];    // the new file's name, "" when there is none
};

// Decides how `path` is to be written, following symbolic links to the file they name (a
// dangling link names the file to be made):
// - a regular file, or a name where nothing is yet: PLAT_SAVE_REPLACE. The new file is
//   created in the same folder as s->target, exclusively (never an existing file, a symbolic
//   link included), close-on-exec, with the old file's permission bits (rwx for user, group
//   and others; set-id bits are dropped) or, for a new target, the mode a new file gets (0666
//   less the umask). Its name starts with a dot and is unique among the names in the folder.
// - anything else that is not a folder (a FIFO, a device): PLAT_SAVE_IN_PLACE, when the user
//   may write it. It is not opened here (a FIFO without a reader would wait).
// - PLAT_SAVE_REFUSED: a folder; a name the user may not write (access with the effective
//   ids, as an open for writing would be refused); a folder where no new file can be made;
//   a name or resolved link longer than PLAT_SAVE_PATH_BYTES; a loop of links.
plat_save_route plat_save_begin(const char* path, plat_save* s);

// Writes all n bytes to the new file (retried on EINTR and short writes). False on a failure,
// recorded as PLAT_SAVE_STEP_WRITE; the caller then aborts.
bool plat_save_write(plat_save* s, const void* bytes, size_t n);

// Ends a save whose every byte reached s->fd: fsync, close (both checked), then one rename
// into s->target (RENAME_NOREPLACE when the target did not exist at begin), then an fsync of
// the folder. True when the target now names the new file. On a failure before the rename
// the new file is removed and the target is left exactly as it was; a failure of the folder's
// sync (PLAT_SAVE_STEP_SYNC_DIR) comes after the rename: the target already names the new
// text, but it may not survive a crash, so it is reported. s->fd is -1 afterwards.
bool plat_save_commit(plat_save* s);

// Ends a save without touching the target: closes s->fd and removes the new file. Does
// nothing to a record that holds no new file (it may be called twice).
void plat_save_abort(plat_save* s);

// "step: the system's text" for a failed save, e.g. "rename: Permission denied"; "" when
// nothing failed. The text lives in a static buffer until the next call.
const char* plat_save_failure_text(const plat_save* s);

// For tests only: the step named here fails as if the system had refused it (EIO), every time,
// until it is set back to PLAT_SAVE_STEP_NONE. A forced write failure makes the new file's
// descriptor read-only, so every writer of it, stream layers included, sees its writes fail
// (EBADF).
// Production code never sets it.
extern plat_save_step plat_save_forced_failure;
