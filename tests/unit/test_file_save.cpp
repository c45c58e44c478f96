// Saving a text under a name: the route each kind of name takes, the new file renamed into
// place, a failure forced at each step leaving the target byte for byte as it was and no new
// file behind; and the save stream the stream layer writes through, in place of tell/told.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "errors.h"
#include "plat_save.h"
#include "stream.h"
#include "stream_kinds.h"
#include "test_folder.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Gives the permission bits, including the set-id and sticky bits (mask 07777), of what the name
// leads to after links are followed, or 0 when stat fails, so a missing file reads as mode 0.
mode_t mode_of(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs the three calls in their needed order. Only the PLAT_SAVE_REPLACE route goes on, so a name
// routed in place or refused returns false with nothing written. A failed write is aborted before
// returning, which is what lets the tests find no stray file and a closed descriptor afterwards.
bool save_text(const std::string& target, const std::string& text, plat_save* s) {
  if (plat_save_begin(target.c_str(), s) != PLAT_SAVE_REPLACE) return false;
  if (!plat_save_write(s, text.data(), text.size())) {
    plat_save_abort(s);
    return false;
  }
  return plat_save_commit(s);
}

// The replacement keeps the old file's 0640, not the mode a fresh file would get. On success the
// descriptor is back to -1 and the failure text is empty.
TEST(PlatSave, ReplacesAFileKeepingItsPermissionBits) {
  SaveFolder f;
  std::string t = f.make("t.pl", "old text\n");
  chmod(t.c_str(), 0640);
  plat_save s;
  ASSERT_TRUE(save_text(t, "new\n", &s)) << plat_save_failure_text(&s);
  EXPECT_EQ(file_bytes(t), "new\n");
  EXPECT_EQ(mode_of(t), 0640u);
  EXPECT_EQ(f.names(), std::set<std::string>{"t.pl"});
  EXPECT_EQ(s.fd, -1);
  EXPECT_STREQ(plat_save_failure_text(&s), "");
}

TEST(PlatSave, ANewTargetGetsTheModeOfANewFile) {
  SaveFolder f;
  // With umask 022 a new file gets 0666 & ~022 = 0644, the mode checked below. The old mask is put
  // back before the first ASSERT, so a failing test cannot leave the process mask changed.
  mode_t mask = umask(022);
  plat_save s;
  bool ok = save_text(f.path("new.pl"), "x", &s);
  umask(mask);
  ASSERT_TRUE(ok) << plat_save_failure_text(&s);
  EXPECT_FALSE(s.target_existed);
  EXPECT_EQ(file_bytes(f.path("new.pl")), "x");
  EXPECT_EQ(mode_of(f.path("new.pl")), 0644u);
  EXPECT_EQ(f.names(), std::set<std::string>{"new.pl"});
}

// Each step failing, for a file that exists and for a new name: the target as it was, and
// nothing new in the folder.
TEST(PlatSave, AFailureAtEachStepLeavesTheTargetAndNoNewFile) {
  // CLOSE appears only here; the editor and stream tests force the other steps.
  const plat_save_step steps[] = {PLAT_SAVE_STEP_CREATE, PLAT_SAVE_STEP_WRITE,
                                  PLAT_SAVE_STEP_SYNC, PLAT_SAVE_STEP_CLOSE,
                                  PLAT_SAVE_STEP_RENAME};
  for (plat_save_step step : steps) {
    for (bool existing : {true, false}) {
      SCOPED_TRACE(testing::Message() << "step " << step << (existing ? " existing" : " new"));
      SaveFolder f;
      std::string old_bytes("line 1\r\nline \0 2\n", 17);
      std::string t = existing ? f.make("t", old_bytes) : f.path("t");
      std::set<std::string> before = f.names();
      // The forced failure is set before begin because CREATE happens inside it. It is cleared
      // straight after the save, so the checks and the next SaveFolder run without it.
      plat_save_forced_failure = step;
      plat_save s;
      EXPECT_FALSE(save_text(t, std::string(10000, 'n'), &s));
      plat_save_forced_failure = PLAT_SAVE_STEP_NONE;
      EXPECT_EQ(s.failed_step, step);
      EXPECT_NE(std::string(plat_save_failure_text(&s)), "");
      EXPECT_EQ(f.names(), before);
      if (existing) {
        EXPECT_EQ(file_bytes(t), old_bytes);
      }
      EXPECT_EQ(s.fd, -1);
      EXPECT_STREQ(s.temp, "");
    }
  }
}

// The chain link -> first -> sub/real has a relative last hop, resolved against the folder of the
// link that holds it. The save must land in sub/real, leaving both links as links.
TEST(PlatSave, ASymbolicLinkStaysAndNamesTheSavedFile) {
  SaveFolder f;
  fs::create_directories(f.path("sub"));
  std::string real = f.make("sub/real", "old");
  // A relative link in another folder, reached through a second link.
  fs::create_symlink("sub/real", f.path("first"));
  fs::create_symlink("first", f.path("link"));
  plat_save s;
  ASSERT_TRUE(save_text(f.path("link"), "saved", &s)) << plat_save_failure_text(&s);
  EXPECT_EQ(std::string(s.target), real);
  EXPECT_TRUE(fs::is_symlink(f.path("link")));
  EXPECT_TRUE(fs::is_symlink(f.path("first")));
  EXPECT_EQ(file_bytes(f.path("link")), "saved");
  EXPECT_EQ(f.names(), (std::set<std::string>{"first", "link", "sub"}));
  // The first entry of sub is still real, so no other file shows up beside the saved one.
  EXPECT_EQ(fs::directory_iterator(f.path("sub"))->path().filename(), "real");

  // A dangling link names the file to make; the link stays a link.
  fs::create_symlink("made", f.path("dangling"));
  // A link whose target does not exist yet makes that target, here "made" beside the link, and the
  // link stays a link.
  ASSERT_TRUE(save_text(f.path("dangling"), "m", &s)) << plat_save_failure_text(&s);
  EXPECT_TRUE(fs::is_symlink(f.path("dangling")));
  EXPECT_EQ(file_bytes(f.path("made")), "m");
}

TEST(PlatSave, RoutesOfNamesThatAreNotRegularFiles) {
  SaveFolder f;
  ASSERT_EQ(mkfifo(f.path("fifo").c_str(), 0600), 0);
  fs::create_directories(f.path("folder"));
  fs::create_symlink(f.path("l2"), f.path("l1"));
  fs::create_symlink(f.path("l1"), f.path("l2"));
  struct {
    std::string path;
    plat_save_route route;
    plat_save_step step;
  } cases[] = {
      {f.path("fifo"), PLAT_SAVE_IN_PLACE, PLAT_SAVE_STEP_NONE},
      {"/dev/null", PLAT_SAVE_IN_PLACE, PLAT_SAVE_STEP_NONE},
      {f.path("folder"), PLAT_SAVE_REFUSED, PLAT_SAVE_STEP_LOOK},
      {f.path("folder") + "/", PLAT_SAVE_REFUSED, PLAT_SAVE_STEP_LOOK},
      {"", PLAT_SAVE_REFUSED, PLAT_SAVE_STEP_LOOK},
      {f.path("l1"), PLAT_SAVE_REFUSED, PLAT_SAVE_STEP_LOOK},  // a loop of links
      {f.path("missing/t"), PLAT_SAVE_REFUSED, PLAT_SAVE_STEP_CREATE},
      {std::string(5000, 'a'), PLAT_SAVE_REFUSED, PLAT_SAVE_STEP_LOOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    plat_save s;
    // A FIFO and /dev/null are written in place with no failed step. A folder, with or without a
    // trailing slash, the empty name, the loop of l1 and l2, and a 5000-byte name are all refused
    // at LOOK. A name in a missing folder is refused at CREATE, and each case leaves the
    // descriptor closed.
    EXPECT_EQ(plat_save_begin(c.path.c_str(), &s), c.route);
    EXPECT_EQ(s.failed_step, c.step);
    EXPECT_EQ(s.fd, -1);
  }
  // No case made anything in the folder.
  EXPECT_EQ(f.names(), (std::set<std::string>{"fifo", "folder", "l1", "l2"}));
}

TEST(PlatSave, NamesTheUserMayNotWriteAreRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  SaveFolder f;
  std::string ro = f.make("read-only", "keep");
  chmod(ro.c_str(), 0444);
  plat_save s;
  EXPECT_EQ(plat_save_begin(ro.c_str(), &s), PLAT_SAVE_REFUSED);
  EXPECT_EQ(s.failed_step, PLAT_SAVE_STEP_LOOK);
  // The read-only file is refused at LOOK and s.error records EACCES.
  EXPECT_EQ(s.error, EACCES);

  // A writable file in a folder where no new file can be made: no writing in place either.
  fs::create_directories(f.path("locked"));
  std::string t = f.make("locked/t", "keep");
  // With the folder at 0555 no new file can be made beside t, so begin refuses at CREATE even
  // though t itself is writable.
  chmod(f.path("locked").c_str(), 0555);
  EXPECT_EQ(plat_save_begin(t.c_str(), &s), PLAT_SAVE_REFUSED);
  EXPECT_EQ(s.failed_step, PLAT_SAVE_STEP_CREATE);
  EXPECT_EQ(file_bytes(t), "keep");
  EXPECT_EQ(fs::directory_iterator(f.path("locked"))->path().filename(), "t");
  // Gives the write bit back so SaveFolder can remove the folder. This line is reached even when
  // an EXPECT above fails.
  chmod(f.path("locked").c_str(), 0755);
}

TEST(PlatSave, AFileMadeMeanwhileUnderANewNameIsNeverReplaced) {
  SaveFolder f;
  std::string t = f.path("t");
  plat_save s;
  ASSERT_EQ(plat_save_begin(t.c_str(), &s), PLAT_SAVE_REPLACE);
  ASSERT_TRUE(plat_save_write(&s, "mine", 4));
  // Another file takes the free name between write and commit. The commit then fails at RENAME and
  // keeps their bytes rather than replacing them.
  f.make("t", "theirs");
  EXPECT_FALSE(plat_save_commit(&s));
  EXPECT_EQ(s.failed_step, PLAT_SAVE_STEP_RENAME);
  EXPECT_EQ(file_bytes(t), "theirs");
  EXPECT_EQ(f.names(), std::set<std::string>{"t"});
}

// ---- the save stream ------------------------------------------------------------------------
terminal_header save_terminal;

class SaveStreamTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Made once for every test in the process, since it is static. Its first callback hands back
    // the code it is given, reads are refused and closing does nothing.
    static stream_object* user = new_stream(
        [](int code, stream_object*) { return code; }, stream_refuse_get, stream_close_nothing,
        ATOM_USER, STREAM_USER);
    save_terminal = terminal_header{user, ATOM_READ_PROMPT, nullptr};
    // The terminal is in place before the start-up and standard streams are built.
    current_terminal = &save_terminal;
    // The output hook is saved here and put back in TearDown, since a test may change it.
    saved_hook_ = user_output_hook;
    make_startup_streams();
    make_standard_streams();
    // Switch 0 makes file errors raise; the tests below set 1 where a failure should instead be
    // returned as 0.
    file_error_switch = 0;
  }
  void TearDown() override {
    close_all_streams();
    file_error_switch = 0;
    user_output_hook = saved_hook_;
    EngineTest::TearDown();
  }
  // Writes the codes 97, 31, 98 to the current output, as a copy would.
  static void put_text() {
    // The codes for a, 31 and b reach the file as "a\nb", so code 31 is written as a line feed.
    for (int code : {97, 31, 98}) ASSERT_GE(put_char_code(code, current_output(), 0), 0);
  }

  SaveFolder folder_;
  void (*saved_hook_)(const char*, size_t) = nullptr;
};

constexpr word ATOM_T = 500;

TEST_F(SaveStreamTest, TheTargetChangesOnlyWhenTheSaveIsTold) {
  std::string t = folder_.make("t", "old\r\n");
  ASSERT_EQ(save_tell(atom_cell(ATOM_T), t.c_str()), 1);
  EXPECT_EQ(output_stack_index, 1);
  EXPECT_TRUE(is_save_stream(current_output()));
  EXPECT_EQ(current_output()->name, ATOM_T);
  put_text();
  // A flush moves nothing into the target; only save_told commits.
  ASSERT_TRUE(flush_stream(current_output()));
  EXPECT_EQ(file_bytes(t), "old\r\n") << "nothing reaches the target before the end";
  EXPECT_EQ(save_told(), 1) << save_failure_text();
  EXPECT_EQ(output_stack_index, 0);
  EXPECT_EQ(file_bytes(t), "a\nb");
  EXPECT_EQ(folder_.names(), std::set<std::string>{"t"});
}

// save_abandon, told/0 and an abort closing every stream all leave the old file.
TEST_F(SaveStreamTest, AnyOtherEndLeavesTheTargetAsItWas) {
  // The three ways a save can end without being told. Each must leave the target's old bytes and
  // no file beside it.
  void (*ends[])() = {save_abandon, told_stream, close_all_streams};
  for (auto end : ends) {
    std::string t = folder_.make("t", "old");
    ASSERT_EQ(save_tell(atom_cell(ATOM_T), t.c_str()), 1);
    put_text();
    end();
    EXPECT_EQ(output_stack_index, 0);
    EXPECT_EQ(file_bytes(t), "old");
    EXPECT_EQ(folder_.names(), std::set<std::string>{"t"});
  }
}

TEST_F(SaveStreamTest, AFailedWriteOrSyncIsErrorThreeAndKeepsTheTarget) {
  for (plat_save_step step : {PLAT_SAVE_STEP_WRITE, PLAT_SAVE_STEP_SYNC}) {
    for (int switch_value : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "step " << step << " switch " << switch_value);
      std::string t = folder_.make("t", "old");
      plat_save_forced_failure = step;
      ASSERT_EQ(save_tell(atom_cell(ATOM_T), t.c_str()), 1);
      put_text();  // buffered: the failed write shows when the save is told
      file_error_switch = switch_value;
      // The -1 shows whether save_told returned at all: with switch 0 the error is raised and told
      // stays -1.
      int told = -1;
      int code = code_of([&] { told = save_told(); });
      file_error_switch = 0;
      plat_save_forced_failure = PLAT_SAVE_STEP_NONE;
      // A WRITE or SYNC failure either raises ERR_OUTPUT (switch 0) or returns 0 (switch 1), and
      // leaves a failure text either way.
      EXPECT_EQ(code, switch_value == 0 ? ERR_OUTPUT : 0);
      if (switch_value == 1) {
        EXPECT_EQ(told, 0);
      }
      EXPECT_NE(std::string(save_failure_text()), "");
      EXPECT_EQ(output_stack_index, 0);
      EXPECT_EQ(file_bytes(t), "old");
      EXPECT_EQ(folder_.names(), std::set<std::string>{"t"});
    }
  }
}

TEST_F(SaveStreamTest, NamesTellTakesAsStreamsOfTheirOwnGoThroughTell) {
  // The atom for the null device goes straight to the existing nul_stream rather than a save.
  ASSERT_EQ(save_tell(atom_cell(ATOM_NUL), "nul"), 1);
  EXPECT_EQ(current_output(), nul_stream);
  put_text();
  EXPECT_EQ(save_told(), 1);
  EXPECT_EQ(output_stack_index, 0);

  // A FIFO is written in place: its reader gets the text, nothing is made beside it.
  std::string fifo = folder_.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is opened non-blocking first, because a FIFO opened for writing blocks until it has
  // a reader.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(save_tell(atom_cell(ATOM_T), fifo.c_str()), 1);
  EXPECT_FALSE(is_save_stream(current_output()));
  put_text();
  EXPECT_EQ(save_told(), 1);
  char got[8] = {};
  // Exactly the three bytes written reach the reader.
  EXPECT_EQ(read(reader, got, sizeof got), 3);
  EXPECT_STREQ(got, "a\nb");
  close(reader);
  EXPECT_EQ(folder_.names(), std::set<std::string>{"fifo"});

  // Devices this system lacks are refused as tell/1 refuses them.
  EXPECT_EQ(code_of([] { save_tell(atom_cell(ATOM_LST), "lst"); }), ERR_OUTPUT);
  // A name that is not an atom raises ERR_TYPE, and nothing is pushed on the output stack.
  EXPECT_EQ(code_of([] { save_tell(int_cell(3), nullptr); }), ERR_TYPE);
  EXPECT_EQ(output_stack_index, 0);
}

TEST_F(SaveStreamTest, ARefusedNameIsErrorThreeWithNothingPushed) {
  fs::create_directories(folder_.path("folder"));
  std::string dir = folder_.path("folder");
  // A folder is refused with ERR_OUTPUT under switch 0. Under switch 1 the same name returns 0
  // with a failure text and no stream pushed.
  EXPECT_EQ(code_of([&] { save_tell(atom_cell(ATOM_T), dir.c_str()); }), ERR_OUTPUT);
  file_error_switch = 1;
  EXPECT_EQ(save_tell(atom_cell(ATOM_T), dir.c_str()), 0);
  EXPECT_EQ(output_stack_index, 0);
  EXPECT_NE(std::string(save_failure_text()), "");
}

}  // namespace
