// Saving a text under a name as tell/1 and told/0 would, except that a regular file is never
// opened and emptied: the text goes into a new file (a save stream), which takes the file's
// place only once the whole of it is written, so a failed copy leaves the old file as it was.
#include "errors.h"
#include "stream.h"
#include "stream_kinds.h"

// A name tell/1 takes as a stream of its own: a device, a device this system does not have
// (tell/1 refuses those itself), or a file already on the output stack, which tell/1 raises
// and writes on rather than opening it again.
static bool taken_by_tell(word atom) {
  if (device_stream(atom)) return true;
  if (atom == ATOM_LST || atom == ATOM_PRN || atom == ATOM_AUX) return true;
  for (int i = 0; i <= output_stack_index; i++) {
    stream_object* s = output_stream_stack[i];
    if (s->name == atom && s->kind != STREAM_CLOSED) return true;
  }
  return false;
}

int save_tell(cell name, const char* path) {
  name = deref(name);
  if (!is_atom(name)) return file_failure(ERR_TYPE);
  word atom = atom_of(name);
  if (taken_by_tell(atom)) return tell_stream(name, path);
  if (output_stack_index + 1 >= STREAM_STACK_ENTRIES) return file_failure(ERR_OUTPUT);
  plat_save_route route;
  stream_object* s = open_save_stream(atom, path, &route);
  if (route == PLAT_SAVE_IN_PLACE) return tell_stream(name, path);
  if (!s) return file_failure(ERR_OUTPUT);
  output_stack_index += 1;
  output_stream_stack[output_stack_index] = s;
  return 1;
}

// Takes the current output off the stack as told/0 does: the bottom entry stays, holding
// the user stream when what was there is closed.
static void pop_output(stream_object* s) {
  if (output_stack_index != 0) output_stack_index -= 1;
  else if (s->kind == STREAM_CLOSED) output_stream_stack[0] = user_stream();
}

int save_told() {
  stream_object* s = current_output();
  bool ok;
  if (is_save_stream(s)) {
    ok = commit_save_stream(s);
  } else {
    ok = flush_stream(s);
    if (stream_close(s) == -1) ok = false;
  }
  pop_output(s);
  return ok ? 1 : file_failure(ERR_OUTPUT);
}

void save_abandon() { told_stream(); }
