// Keys of native objects: positive, never given out twice, and refused for another kind or
// once retired.
#include <gtest/gtest.h>

#include "handle_table.h"

namespace {

TEST(HandleTable, KeysNameOneLiveObjectOfOneKind) {
  int a = 0, b = 0;
  int32_t ka = handle_add(HANDLE_REGEX, &a);
  int32_t kb = handle_add(HANDLE_REGEX_TARGET, &b);
  ASSERT_GT(ka, 0);
  ASSERT_GT(kb, ka);
  EXPECT_EQ(handle_get(HANDLE_REGEX, ka), &a);
  EXPECT_EQ(handle_get(HANDLE_REGEX_TARGET, ka), nullptr) << "a key of another kind";
  EXPECT_EQ(handle_get(HANDLE_REGEX, 0), nullptr);
  EXPECT_EQ(handle_get(HANDLE_REGEX, -ka), nullptr);
  EXPECT_EQ(handle_add(HANDLE_REGEX, nullptr), 0);

  EXPECT_EQ(handle_retire(HANDLE_REGEX, kb), nullptr) << "the wrong kind retires nothing";
  EXPECT_EQ(handle_get(HANDLE_REGEX_TARGET, kb), &b);
  EXPECT_EQ(handle_retire(HANDLE_REGEX, ka), &a);
  EXPECT_EQ(handle_retire(HANDLE_REGEX, ka), nullptr) << "retired once only";
  EXPECT_EQ(handle_get(HANDLE_REGEX, ka), nullptr);

  int32_t again = handle_add(HANDLE_REGEX, &a);
  EXPECT_GT(again, kb) << "a retired key is never given out again";
  EXPECT_EQ(handle_retire(HANDLE_REGEX, again), &a);
  EXPECT_EQ(handle_retire(HANDLE_REGEX_TARGET, kb), &b);
}

// The objects a library frees with their owner are found through the owner's key, in the
// order they were made, even while the walk retires them.
TEST(HandleTable, KeysAreListedByOwner) {
  int dbc = 0, s1 = 0, s2 = 0, other = 0, buf = 0;
  int32_t kd = handle_add(HANDLE_ODBC_DBC, &dbc);
  int32_t k1 = handle_add(HANDLE_ODBC_STMT, &s1, kd);
  int32_t ko = handle_add(HANDLE_ODBC_STMT, &other, kd + 1000);
  int32_t kb = handle_add(HANDLE_ODBC_BUFFER, &buf, kd);
  int32_t k2 = handle_add(HANDLE_ODBC_STMT, &s2, kd);
  struct seen {
    int32_t keys[4];
    int n;
  } got{{}, 0};
  handle_each_owned(HANDLE_ODBC_STMT, kd, [](int32_t key, void* object, void* data) {
    seen* s = static_cast<seen*>(data);
    s->keys[s->n++] = key;
    EXPECT_EQ(handle_retire(HANDLE_ODBC_STMT, key), object);
  }, &got);
  ASSERT_EQ(got.n, 2) << "another owner's key and another kind are left out";
  EXPECT_EQ(got.keys[0], k1);
  EXPECT_EQ(got.keys[1], k2);
  EXPECT_EQ(handle_get(HANDLE_ODBC_STMT, k1), nullptr);
  EXPECT_EQ(handle_get(HANDLE_ODBC_STMT, ko), &other);
  EXPECT_EQ(handle_get(HANDLE_ODBC_BUFFER, kb), &buf);
  handle_retire(HANDLE_ODBC_STMT, ko);
  handle_retire(HANDLE_ODBC_BUFFER, kb);
  handle_retire(HANDLE_ODBC_DBC, kd);
}

}  // namespace
