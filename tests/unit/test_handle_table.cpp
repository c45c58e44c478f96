// Keys of native objects: positive, never given out twice, and refused for another kind or
// once retired.
#include <gtest/gtest.h>

#include "handle_table.h"

namespace {

// One sequence of calls on the shared table: each check depends on the adds and retires before it,
// so the steps cannot be reordered or split into separate tests.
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
  // A null object gets key 0, the same key the lookup above refuses.
  EXPECT_EQ(handle_add(HANDLE_REGEX, nullptr), 0);

  // A retire under the wrong kind must leave the entry in place, as the next lookup shows.
  EXPECT_EQ(handle_retire(HANDLE_REGEX, kb), nullptr) << "the wrong kind retires nothing";
  EXPECT_EQ(handle_get(HANDLE_REGEX_TARGET, kb), &b);
  EXPECT_EQ(handle_retire(HANDLE_REGEX, ka), &a);
  EXPECT_EQ(handle_retire(HANDLE_REGEX, ka), nullptr) << "retired once only";
  EXPECT_EQ(handle_get(HANDLE_REGEX, ka), nullptr);

  // The same pointer, added again after its retirement, must get a key above every earlier one,
  // here above kb.
  int32_t again = handle_add(HANDLE_REGEX, &a);
  EXPECT_GT(again, kb) << "a retired key is never given out again";
  EXPECT_EQ(handle_retire(HANDLE_REGEX, again), &a);
  EXPECT_EQ(handle_retire(HANDLE_REGEX_TARGET, kb), &b);
}

}  // namespace
