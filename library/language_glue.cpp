// The language programs' start-up share: their glue modules (CaboCha, then MeCab) and
// MeCab's default rc file.
#include "language_glue.h"

#include "cabocha_glue.h"
#include "library_modules.h"
#include "mecab_glue.h"
#include "plat_process.h"
#include "startup_registration.h"

namespace {

// Debian's own rc file names the EUC-JP dictionary, whose surfaces and features are not the
// Shift JIS bytes the glue passes through unchanged; the build puts a Shift JIS copy and an rc
// file naming it in dic/ of the installation directory (the program's folder unless
// Orvel-Prolog names another). A user's MECABRC, or -r or -d given to mecab_new/2, still wins.
void default_mecab_rc() {
  char path[4096];
  if (install_path("dic/mecabrc", path, sizeof path)) plat_set_env_default("MECABRC", path);
}

}  // namespace

void connect_language_glue() {
  library_module_table[MOD_CABOCHA_GLUE] = &cabocha_glue_module;
  library_module_table[MOD_MECAB_GLUE] = &mecab_glue_module;
  default_mecab_rc();
}
