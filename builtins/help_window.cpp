// help/0, help/1, the viewer's set-up and quit request, and the help file's topics.
#include "help_window.h"

#include <cstdlib>
#include <cstring>

#include "areas.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "plat_exit.h"
#include "plat_process.h"
#include "platform.h"
#include "startup_registration.h"
#include "stream.h"
#include "term_preds.h"

static bool standard_descriptors_are_terminals() { return plat_isatty(0) && plat_isatty(1); }

help_console_hooks help_console = {standard_descriptors_are_terminals, nullptr, nullptr};

// ---- set-up and quit -------------------------------------------------------------------------
// Set once the quit request is registered. Registering it again on every call would fill the
// exit-hook registry, which holds only a few entries for the whole program.
static bool help_viewer_ready = false;

void close_help() { plat_end_pager(); }

void ensure_help_window() {
  if (help_viewer_ready) return;
  help_viewer_ready = plat_add_exit_hook(close_help);
}

// ---- the help file ---------------------------------------------------------------------------
namespace {

constexpr size_t HELP_PATH_BYTES = 4096;
constexpr size_t HELP_FILE_MAX = 1 << 20;  // far above our own file; a bound for a stray one
constexpr size_t PAGER_TEXT_BYTES = 1024;
constexpr int PAGER_MAX_ARGS = 32;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The line at p (up to its LF or the end): its end, not counting the LF.
const char* line_end(const char* p, const char* end) {
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  return lf ? lf : end;
}

// The keywords of a marker line, or null when the line is not one.
const char* marker_keywords(const char* p, const char* eol) {
  size_t m = sizeof HELP_TOPIC_MARKER - 1;
  if (static_cast<size_t>(eol - p) < m || std::memcmp(p, HELP_TOPIC_MARKER, m) != 0) return nullptr;
  if (p + m < eol && !is_blank(p[m]) && p[m] != '\r') return nullptr;
  return p + m;
}

bool has_keyword(const char* p, const char* eol, const char* key, size_t key_length) {
  while (p < eol) {
    while (p < eol && (is_blank(*p) || *p == '\r')) p++;
    const char* word = p;
    while (p < eol && !is_blank(*p) && *p != '\r') p++;
    if (p > word && static_cast<size_t>(p - word) == key_length &&
        std::memcmp(word, key, key_length) == 0)
      return true;
  }
  return false;
}

// The whole file in memory from malloc (the caller frees it), or null.
char* read_help_file(size_t* size) {
  char path[HELP_PATH_BYTES];
  if (!install_path(HELP_FILE_NAME, path, sizeof path)) return nullptr;
  int fd = plat_open(path, PLAT_OPEN_READ);
  if (fd < 0) return nullptr;
  size_t cap = 64 * 1024, n = 0;
  char* text = static_cast<char*>(std::malloc(cap));
  while (text) {
    if (n == cap) {
      char* more = cap < HELP_FILE_MAX ? static_cast<char*>(std::realloc(text, cap * 2)) : nullptr;
      if (!more) {
        std::free(text);
        text = nullptr;
        break;
      }
      text = more;
      cap *= 2;
    }
    long r = plat_read(fd, text + n, cap - n);
    if (r < 0) {
      std::free(text);
      text = nullptr;
    } else if (r == 0) {
      break;
    } else {
      n += static_cast<size_t>(r);
    }
  }
  plat_close(fd);
  *size = n;
  return text;
}

// The pager's argument vector: $PAGER split on blanks when it holds a word, else less, else
// more; argv[0] is the program found on PATH (never in the current directory). False when
// there is none. texts holds the words.
bool choose_pager(char* texts, char* path, size_t path_size, const char** argv) {
  const char* pager = std::getenv("PAGER");
  int argc = 0;
  if (pager) {
    size_t n = std::strlen(pager);
    if (n >= PAGER_TEXT_BYTES) return false;
    std::memcpy(texts, pager, n + 1);
    for (char* p = texts; *p;) {
      while (is_blank(*p)) *p++ = '\0';
      if (!*p) break;
      if (argc == PAGER_MAX_ARGS) return false;
      argv[argc++] = p;
      while (*p && !is_blank(*p)) p++;
    }
  }
  argv[argc] = nullptr;
  if (argc > 0) return plat_find_on_path(argv[0], path, path_size);
  static const char* const fallbacks[] = {"less", "more"};
  for (const char* name : fallbacks) {
    if (plat_find_on_path(name, path, path_size)) {
      argv[0] = name;
      argv[1] = nullptr;
      return true;
    }
  }
  return false;
}

// Shows the topic of key (the contents when key is null or unknown). True when the help file
// was found and the pager ran and ended with status 0. Writes nothing unless the pager runs.
bool show_help(const char* key, size_t key_length) {
  if (!help_console.terminal_ready()) return false;
  size_t size = 0;
  char* file = read_help_file(&size);
  if (!file) return false;
  size_t start = 0, length = 0;
  char texts[PAGER_TEXT_BYTES];
  char path[HELP_PATH_BYTES];
  const char* argv[PAGER_MAX_ARGS + 1];
  bool shown = false;
  if (find_help_topic(file, size, key, key_length, &start, &length) &&
      choose_pager(texts, path, sizeof path, argv)) {
    length = filter_help_text(file + start, length);
    standard_output_flush_hook();  // what we wrote comes before the page
    if (help_console.leave_console) help_console.leave_console();
    shown = plat_page_text(path, argv, file + start, length) == 0;
    if (help_console.return_to_console) help_console.return_to_console();
  }
  std::free(file);
  return shown;
}

}  // namespace

bool find_help_topic(const char* file, size_t size, const char* key, size_t key_length,
                     size_t* start, size_t* length) {
  const char* end = file + size;
  const char* first = nullptr;  // the contents' text
  const char* found = nullptr;  // the keyed topic's text
  const char* topic_end = nullptr;
  const char* first_end = nullptr;
  for (const char* p = file; p < end;) {
    const char* eol = line_end(p, end);
    const char* next = eol < end ? eol + 1 : end;
    if (const char* keys = marker_keywords(p, eol)) {
      if (found && !topic_end) topic_end = p;
      if (first && !first_end) first_end = p;
      if (!first) first = next;
      if (!found && key && has_keyword(keys, eol, key, key_length)) found = next;
    }
    p = next;
  }
  if (!first) return false;
  if (!found) {
    found = first;
    topic_end = first_end;
  }
  if (!topic_end) topic_end = end;
  *start = static_cast<size_t>(found - file);
  *length = static_cast<size_t>(topic_end - found);
  return true;
}

size_t filter_help_text(char* text, size_t length) {
  size_t kept = 0;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 && c != '\t' && c != '\n') continue;
    text[kept++] = text[i];
  }
  return kept;
}

// ---- the predicates --------------------------------------------------------------------------
step bi_help_0(frame* f) {
  entry_check(f);
  ensure_help_window();
  return show_help(nullptr, 0) ? SUCCEED : FAIL;
}

// Key is looked up by the text term_atom/2 gives for it, so help(append/3) asks for the
// keyword append/3. The text never reaches a shell or the pager's command line.
step bi_help_1(frame* f) {
  entry_check(f);
  word key = written_term_atom(f, arg_cell(f, 1, 0));
  ensure_help_window();
  return show_help(atom_name(key), atom_length(key)) ? SUCCEED : FAIL;
}
