// The manual's topic index: its clauses in order, and the names sorted once at compile time,
// so a lookup is a binary search and start-up neither interns nor sorts anything for it.
#include <algorithm>
#include <array>
#include <string_view>

#include "manual.h"

// Declared extern in the header, so defined once here and still usable at compile time.
constexpr manual_clause manual_clauses[] = {
#define MANUAL_CLAUSE(name, arity, page) {name, arity, page},
#include "manual_index.def"
#undef MANUAL_CLAUSE
};

namespace {

constexpr const manual_clause* clauses = manual_clauses;
constexpr size_t CLAUSE_COUNT = sizeof manual_clauses / sizeof manual_clauses[0];

constexpr size_t count_names() {
  size_t n = 0;
  for (size_t i = 0; i < CLAUSE_COUNT; i++)
    if (i == 0 || std::string_view(clauses[i].name) != clauses[i - 1].name) n++;
  return n;
}
constexpr size_t NAME_COUNT = count_names();

struct name_entry {
  std::string_view text;
  unsigned first;  // its first clause; its clauses run up to the next name's first
  unsigned count;
};

// Bytes compare as unsigned characters (char_traits<char>), as the names' Shift JIS needs.
constexpr std::array<name_entry, NAME_COUNT> sorted_names() {
  std::array<name_entry, NAME_COUNT> names{};
  size_t n = 0;
  for (size_t i = 0; i < CLAUSE_COUNT; i++) {
    if (i > 0 && std::string_view(clauses[i].name) == clauses[i - 1].name) {
      names[n - 1].count++;
      continue;
    }
    names[n++] = {clauses[i].name, static_cast<unsigned>(i), 1};
  }
  std::sort(names.begin(), names.end(),
            [](const name_entry& a, const name_entry& b) { return a.text < b.text; });
  return names;
}
constexpr std::array<name_entry, NAME_COUNT> names = sorted_names();

// A name's clauses are consecutive, so no name comes back after another one.
constexpr bool names_unique() {
  for (size_t i = 1; i < NAME_COUNT; i++)
    if (names[i - 1].text == names[i].text) return false;
  return true;
}
static_assert(names_unique());

}  // namespace

const size_t manual_clause_count = CLAUSE_COUNT;
const size_t manual_name_count = NAME_COUNT;

size_t manual_find(const char* text, size_t length, size_t* first) {
  std::string_view key(text, length);
  auto at = std::lower_bound(names.begin(), names.end(), key,
                             [](const name_entry& e, std::string_view k) { return e.text < k; });
  if (at == names.end() || at->text != key) return 0;
  *first = at->first;
  return at->count;
}
