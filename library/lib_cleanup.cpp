// Cleanup scopes and the system-mode switch built on them.
#include "lib_cleanup.h"

#include "areas.h"
#include "engine_modes.h"
#include "jump.h"

namespace {

// Everything the landing reads lives here, in memory, not in registers the jump clobbers.
struct cleanup_scope {
  handler h;
  frame* f;
  scope_cleanup cleanup;
  void* data;
  cell* top;
};

}  // namespace

int run_with_cleanup(frame* f, scope_body body, scope_cleanup cleanup, void* data) {
  cleanup_scope s;
  s.f = f;
  s.cleanup = cleanup;
  s.data = data;
  s.top = local_top;
  push_handler(&s.h);
  if (HANDLER_SET(&s.h)) {
    // error_chain is back at the handler outside; a throw has set catch_chain to its target.
    cell* target = catch_chain;
    local_top = s.top;
    s.cleanup(s.f, s.data);
    catch_chain = target;
    jump_to_handler(s.h.code);
  }
  int r = body(f, data);
  pop_handler(&s.h);
  cleanup(f, data);
  return r;
}

namespace {

struct mode_scope {
  bool saved;
  scope_body body;
  void* data;
};

int mode_body(frame* f, void* data) {
  mode_scope* m = static_cast<mode_scope*>(data);
  return m->body(f, m->data);
}

void mode_restore(frame*, void* data) { modes.system_mode = static_cast<mode_scope*>(data)->saved; }

}  // namespace

int with_system_mode(frame* f, bool on, scope_body body, void* data) {
  mode_scope m{modes.system_mode, body, data};
  modes.system_mode = on;
  return run_with_cleanup(f, mode_body, mode_restore, &m);
}
