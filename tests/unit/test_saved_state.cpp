// save/1 against the checks of restore: a state that a restore would refuse is never written.
#include <filesystem>
#include <string>

#include "io_test_support.h"
#include "name_index.h"

#if !ORVEL_WIDE_CELLS
namespace {

class SaveTest : public KernelProgramTest {};

// No maker lets a zero byte into a name. Were one there all the same, save/1 gives its output
// error (failure under nofileerrors) and leaves the earlier state as it was: a restore refuses
// such a state whole, every clause with it.
TEST_F(SaveTest, ANameWithAZeroByteIsNeverSaved) {
  const std::string state = path("s");
  const std::string save = ":- fileerrors, errorset(save('" + state + "'), S), write(S), nl.\n";
  EXPECT_EQ(consult_capture(":- name(X, [97, 63, 98]), assert(k(X)), assert(k2(hello)).\n" + save),
            "succ\n");
  const std::string before = file_bytes("s");
  ASSERT_FALSE(before.empty());

  // The record keeps its text behind it: the test writes a zero byte into the name in place.
  word a = intern_atom(nullptr, "a?b");
  char* text = const_cast<char*>(atom_name(a));
  text[1] = 0;
  EXPECT_EQ(consult_capture(save + ":- nofileerrors, (save('" + state + "') -> true ; write(failed)), nl.\n"),
            "3\nfailed\n");
  EXPECT_EQ(file_bytes("s"), before);

  text[1] = '?';
  rebuild_name_index();  // the save's collection indexed the name with the zero byte
  EXPECT_EQ(consult_capture(save), "succ\n");
}

}  // namespace
#endif
