// The language programs' start-up share: their glue modules and MeCab's default rc file.
#include "language_glue.h"

#include <cstring>

#include "library_modules.h"
#include "mecab_glue.h"
#include "plat_process.h"
#include "platform.h"

namespace {

// Debian's own rc file names the EUC-JP dictionary, whose surfaces and features are not the
// Shift JIS bytes the glue passes through unchanged; the build puts a Shift JIS copy and an rc
// file naming it in dic/ beside the program. A user's MECABRC, or -r or -d given to
// mecab_new/2, still wins.
void default_mecab_rc() {
  char path[4096];
  if (!plat_program_path(path, sizeof path)) return;
  char* slash = std::strrchr(path, '/');
  if (!slash) return;
  static const char rc[] = "dic/mecabrc";
  size_t dir = static_cast<size_t>(slash - path) + 1;
  if (dir + sizeof rc > sizeof path) return;
  std::memcpy(path + dir, rc, sizeof rc);
  plat_set_env_default("MECABRC", path);
}

}  // namespace

void connect_language_glue() {
  library_module_table[MOD_MECAB_GLUE] = &mecab_glue_module;
  default_mecab_rc();
}
