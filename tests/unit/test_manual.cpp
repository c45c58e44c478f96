// The manual's topic index: its size, the pages of a few topics, the pages several clauses
// share, and the lookup's answers for names in and out of it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "manual.h"

namespace {

struct topic {
  const char* name;
  unsigned arity;
};

// The pages of Name/Arity in clause order, as manual/1 would open them.
std::vector<unsigned> pages_of(const char* name, unsigned arity) {
  size_t first = 0;
  size_t n = manual_find(name, std::strlen(name), &first);
  std::vector<unsigned> pages;
  for (size_t i = first; i < first + n; i++) {
    EXPECT_STREQ(manual_clauses[i].name, name);
    if (manual_clauses[i].arity == arity) pages.push_back(manual_clauses[i].page);
  }
  return pages;
}

TEST(ManualIndexTest, SizeAndPageNumbering) {
  ASSERT_EQ(manual_clause_count, 336u);
  EXPECT_EQ(manual_name_count, 290u);
  std::set<std::string> names;
  for (size_t i = 0; i < manual_clause_count; i++) names.insert(manual_clauses[i].name);
  EXPECT_EQ(names.size(), 290u);
  // Each clause has the next page but five, which share the page of the clause before them.
  const topic shared[] = {{"=/=", 2}, {"/==", 2}, {"maual", 1}, {"and", 2}, {"or", 2}};
  EXPECT_EQ(manual_clauses[0].page, 0u);
  size_t shared_seen = 0;
  for (size_t i = 1; i < manual_clause_count; i++) {
    const manual_clause& c = manual_clauses[i];
    bool shares = false;
    for (const topic& t : shared) shares |= std::strcmp(t.name, c.name) == 0 && t.arity == c.arity;
    shared_seen += shares;
    EXPECT_EQ(c.page, manual_clauses[i - 1].page + (shares ? 0 : 1)) << c.name << "/" << c.arity;
  }
  EXPECT_EQ(shared_seen, 5u);
  EXPECT_STREQ(manual_clauses[manual_clause_count - 1].name, "compile");
  EXPECT_EQ(manual_clauses[manual_clause_count - 1].page, 330u);
}

TEST(ManualIndexTest, PagesOfTopics) {
  struct {
    topic t;
    std::vector<unsigned> pages;
  } cases[] = {
      {{"console", 0}, {0}},        {{"consult", 1}, {1}},
      {{"reconsult", 1}, {2}},      {{"assert", 1}, {16}},
      {{"assert", 2}, {17}},        {{"clause", 3}, {25}},
      {{"[N]", 1}, {270}},          {{"e_pos", 1}, {124, 125, 126, 127, 128}},
      {{"=\\=", 2}, {4}},           {{"=/=", 2}, {4}},
      {{"\\==", 2}, {10}},          {{"/==", 2}, {10}},
      {{"maual", 0}, {59}},         {{"maual", 1}, {59}},
      {{"/\\", 2}, {255}},          {{"and", 2}, {255}},
      {{"\\/", 2}, {256}},          {{"or", 2}, {256}},
      {{"+", 2}, {249, 250}},       {{"compile", 1}, {330}},
      {{"clause", 1}, {}},          {{"manual", 1}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pages_of(c.t.name, c.t.arity), c.pages) << c.t.name << "/" << c.t.arity;
}

TEST(ManualIndexTest, LookupByNameGivesItsClausesInOrder) {
  size_t first = 0;
  ASSERT_EQ(manual_find("clause", 6, &first), 3u);
  for (unsigned k = 0; k < 3; k++) {
    EXPECT_EQ(manual_clauses[first + k].arity, 2 + k);
    EXPECT_EQ(manual_clauses[first + k].page, 24 + k);
  }
  // Every name is found at its own first clause, whatever its place in the sorted order.
  for (size_t i = 0; i < manual_clause_count; i++) {
    const char* name = manual_clauses[i].name;
    if (i > 0 && std::strcmp(name, manual_clauses[i - 1].name) == 0) continue;
    ASSERT_GT(manual_find(name, std::strlen(name), &first), 0u) << name;
    EXPECT_EQ(first, i) << name;
  }
  // Unknown names, a prefix of a name, a name with one more byte, and the empty name.
  for (const char* missing : {"nosuch", "manual", "claus", "clausee", "", "e_po"})
    EXPECT_EQ(manual_find(missing, std::strlen(missing), &first), 0u) << missing;
  // Only `length` bytes count.
  EXPECT_EQ(manual_find("clauses", 6, &first), 3u);
}

}  // namespace
