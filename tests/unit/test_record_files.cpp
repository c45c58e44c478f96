// Record files through the predicate entries: the header d_create writes, writing, seeking and
// reading by number and by field, reopening in a new process, the slots, the failure rule, and
// damaged or hostile files, which must be refused without reading or writing out of bounds.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "builtin_table.h"
#include "error_messages.h"
#include "errors.h"
#include "io_test_support.h"
#include "operators.h"
#include "record_files.h"

namespace {

class RecordFileTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    define_initial_operators(nullptr);  // field texts are read and written with operators
  }
  void TearDown() override {
    // Every slot is closed and the message path cleared, so the next test starts with no file open
    // and no path left from DamagedHeadersAreRefused.
    close_all_record_files();
    error_message_path = nullptr;
    IoTest::TearDown();
  }
  static cell* atom(const char* text) { return new_atom(intern_atom(nullptr, text)); }
  // A field is given as the two-element list [name, value].
  static cell* pair(const char* name, cell* value) { return new_list({atom(name), value}); }
  // The spec of the three-field test file: name 10 bytes, age 3, city 12.
  static cell* three_fields() {
    return new_list({pair("name", new_int(10)), pair("age", new_int(3)), pair("city", new_int(12))});
  }
  // The list, integer and atom parts of a term as text ("[[name,abc],[age,9]]").
  static std::string show(const cell* t) {
    cell c = deref(*t);
    if (is_int(c)) return std::to_string(int_of(c));
    if (is_atom(c)) return atom_name(atom_of(c));
    // Any other cell shows as ?, enough to spot a term of the wrong kind.
    if (!is_list(c)) return "?";
    std::string s = "[";
    for (; is_list(c); c = deref(ptr_of(c)[1])) {
      if (s.size() > 1) s += ",";
      s += show(ptr_of(c));
    }
    return s + "]";
  }
  // Values of the next d_read/2, or "fail".
  std::string read_next(cell* file) {
    cell* v = new_var();
    // Each successful d_read/2 binds v to the record's fields and moves the file on to the next
    // record.
    return call(bi_d_read_2, {file, v}) == SUCCEED ? show(v) : "fail";
  }
  static cell* list_of(const std::vector<cell*>& elems) {
    cell* t = new_var();
    build_list(nullptr, t, static_cast<unsigned>(elems.size()), nullptr, elems.data());
    return t;
  }
  // error_of with the arguments in a vector.
  int error_of_args(pred_fn entry, const std::vector<cell*>& args, step* answer) {
    step r = FAIL;
    // The builtin runs inside code_of, so a raised error comes back as the returned code; r stays
    // FAIL when the call never returns normally.
    int code = code_of([&] { r = call_builtin(&f_, entry, static_cast<unsigned>(args.size()), args.data()); });
    *answer = r;
    return code;
  }
  void write_bytes(const std::string& name, const std::string& bytes) {
    // Replaces the whole file with the given bytes, written as they are.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
};

// The header of a sound file with two fields, name (10) and age (3), and no records.
std::string two_field_header() {
  // The header is 2048 bytes of two-byte values, low byte first: the field count in byte 0 with
  // byte 1 zero, the record size at 2 and each field size from 4 on, here 10 and 3, summing to 13.
  // Field names sit in 33-byte slots from 128, so age starts at 128 + 33 = 161, and each name ends
  // with a NUL.
  std::string h(2048, '\0');
  h[0] = 2;
  h[2] = 13;
  h[4] = 10;
  h[6] = 3;
  std::memcpy(&h[128], "name", 4);
  std::memcpy(&h[161], "age", 3);
  return h;
}

TEST_F(RecordFileTest, CreateWritesTheHeaderAndLeavesTheFileOpen) {
  cell* f = file_atom("f");
  ASSERT_EQ(call(bi_d_create_2, {f, new_list({pair("name", new_int(10)), pair("age", new_int(3))})}), SUCCEED);
  EXPECT_EQ(file_bytes("f"), two_field_header());
  cell *last = new_var(), *count = new_var(), *size = new_var();
  // d_record/4 gives the current record, the record count and the record size, here 10 + 3.
  ASSERT_EQ(call(bi_d_record_4, {f, last, count, size}), SUCCEED);
  EXPECT_EQ(int_value(last), 0);
  EXPECT_EQ(int_value(count), 0);
  EXPECT_EQ(int_value(size), 13);

  // One pair alone makes one field; a repeated name keeps its place and takes the new size.
  cell* g = file_atom("g");
  // A bare pair, not wrapped in a list, is taken as a one-field spec.
  ASSERT_EQ(call(bi_d_create_2, {g, pair("name", new_int(10))}), SUCCEED);
  cell* s = new_var();
  ASSERT_EQ(call(bi_d_struct_2, {g, s}), SUCCEED);
  EXPECT_EQ(show(s), "[[name,10]]");
  cell* h = file_atom("h");
  // a is given twice: it keeps the first place and takes the later size 6.
  ASSERT_EQ(call(bi_d_create_2, {h, new_list({pair("a", new_int(4)), pair("b", new_int(2)), pair("a", new_int(6))})}),
            SUCCEED);
  ASSERT_EQ(call(bi_d_struct_2, {h, s = new_var()}), SUCCEED);
  EXPECT_EQ(show(s), "[[a,6],[b,2]]");

  cell* open = new_var();
  ASSERT_EQ(call(bi_d_opening_1, {open}), SUCCEED);
  // Open files are listed by path, here in the order they were opened.
  EXPECT_EQ(show(open), "[" + path("f") + "," + path("g") + "," + path("h") + "]");
  EXPECT_EQ(call(bi_d_create_2, {f, pair("x", new_int(1))}), FAIL) << "already open";
  ASSERT_EQ(call(bi_d_close_1, {g}), SUCCEED);
  ASSERT_EQ(call(bi_d_close_1, {g}), SUCCEED) << "closing a file that is not open succeeds";
  ASSERT_EQ(call(bi_d_opening_1, {open = new_var()}), SUCCEED);
  EXPECT_EQ(show(open), "[" + path("f") + "," + path("h") + "]");

  // The structure of a closed file comes from its header on disk.
  ASSERT_EQ(call(bi_d_struct_2, {g, s = new_var()}), SUCCEED);
  EXPECT_EQ(show(s), "[[name,10]]");
}

// Record size 25 is 10 + 3 + 12. Number 0 and numbers past the end append, and a number in range
// rewrites only the fields named: the writes make record 1 (abc, oslo) and record 2 (age 7, asked
// for as 5), set record 1's age to 9, then append 3 (Zoe's) and 4 (a name cut to 10 bytes), four
// records in all.
TEST_F(RecordFileTest, WriteSeekAndReadByNumberAndByField) {
  cell* f = file_atom("f");
  ASSERT_EQ(call(bi_d_create_2, {f, three_fields()}), SUCCEED);
  ASSERT_EQ(call(bi_d_write_3, {f, new_int(0), new_list({pair("name", atom("abc")), pair("city", atom("oslo"))})}),
            SUCCEED);
  ASSERT_EQ(call(bi_d_write_3, {f, new_int(5), pair("age", new_int(7))}), SUCCEED) << "beyond the end: appended";
  ASSERT_EQ(call(bi_d_write_3, {f, new_int(1), pair("age", new_int(9))}), SUCCEED);
  ASSERT_EQ(call(bi_d_writeq_3, {f, new_int(0), new_list({pair("name", atom("Zoe's")), pair("age", new_int(-12))})}),
            SUCCEED);
  ASSERT_EQ(call(bi_d_write_3, {f, new_int(0), pair("name", atom("abcdefghijkl"))}), SUCCEED);
  EXPECT_EQ(file_bytes("f").size(), 2048u + 4 * 25);
  EXPECT_EQ(file_bytes("f").substr(2048 + 3 * 25, 10), "abcdefghij") << "cut at the field size, no NUL";

  cell* old = new_var();
  // d_seek/3 unifies its second argument with the current record, 4 after the writes, and the
  // third sets a new one; from 0 the next read is record 1.
  ASSERT_EQ(call(bi_d_seek_3, {f, old, new_int(0)}), SUCCEED);
  EXPECT_EQ(int_value(old), 4) << "the last record written";
  EXPECT_EQ(read_next(f), "[[name,abc],[age,9],[city,oslo]]") << "age overwritten, the rest kept";
  EXPECT_EQ(read_next(f), "[[age,7]]") << "the empty name is left out";
  EXPECT_EQ(read_next(f), "[[name,Zoe's],[age,-12]]") << "writeq quotes, the reader unquotes";

  cell* v = new_var();
  // The current record is 3 after three reads, so 3 unifies, and 0 starts again at record 1.
  ASSERT_EQ(call(bi_d_seek_3, {f, new_int(3), new_int(0)}), SUCCEED);
  ASSERT_EQ(call(bi_d_read_3, {f, new_list({atom("city"), atom("name")}), v}), SUCCEED);
  EXPECT_EQ(show(v), "[[city,oslo],[name,abc]]") << "fields in the order named";
  EXPECT_EQ(call(bi_d_read_3, {f, new_list({atom("foo")}), new_var()}), FAIL);
  ASSERT_EQ(call(bi_d_read_3, {f, new_list({atom("name"), atom("age")}), v = new_var()}), SUCCEED)
      << "a failed read does not move on";
  EXPECT_EQ(show(v), "[[age,7]]") << "empty fields are left out";
  ASSERT_EQ(call(bi_d_read_3, {f, atom("[]"), v = new_var()}), SUCCEED) << "no names: every field";
  EXPECT_EQ(show(v), "[[name,Zoe's],[age,-12]]");
  cell* last = new_var();
  // The count 4 and size 25 are checked by unification; the last record read is 3.
  ASSERT_EQ(call(bi_d_record_4, {f, last, new_int(4), new_int(25)}), SUCCEED);
  EXPECT_EQ(int_value(last), 3);

  EXPECT_EQ(read_next(f), "[[name,abcdefghij]]");
  EXPECT_EQ(read_next(f), "fail") << "beyond the last record";
}

// The values written are there for a new process that opens the file again.
TEST_F(RecordFileTest, ANewProcessReadsTheSameValues) {
  cell* f = file_atom("f");
  ASSERT_EQ(call(bi_d_create_2, {f, three_fields()}), SUCCEED);
  ASSERT_EQ(call(bi_d_write_3, {f, new_int(0), new_list({pair("name", atom("ann")), pair("age", new_int(41))})}),
            SUCCEED);
  // Record number 0 appends again, so city rome becomes record 2 on its own.
  ASSERT_EQ(call(bi_d_write_3, {f, new_int(0), pair("city", atom("rome"))}), SUCCEED);
  close_all_record_files();
  // EXPECT_EXIT runs the block in a child process, where the file is opened from disk; the exit
  // code 0 reports that all three reads matched.
  EXPECT_EXIT(
      {
        bool ok = call(bi_d_open_1, {f}) == SUCCEED && read_next(f) == "[[name,ann],[age,41]]" &&
                  read_next(f) == "[[city,rome]]" && read_next(f) == "fail";
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ASSERT_EQ(call(bi_d_open_1, {f}), SUCCEED);
  ASSERT_EQ(call(bi_d_open_1, {f}), SUCCEED) << "already open: nothing changes";
  EXPECT_EQ(read_next(f), "[[name,ann],[age,41]]");
}

TEST_F(RecordFileTest, TenSlotsAndTheFailureRule) {
  // Ten creates fill every slot, and each file stays open.
  for (int i = 0; i < 10; i++)
    ASSERT_EQ(call(bi_d_create_2, {file_atom("f" + std::to_string(i)), pair("x", new_int(1))}), SUCCEED);
  // A sound file already on disk, so only the lack of a slot can refuse its open.
  write_bytes("eleventh", two_field_header());
  cell* eleventh = file_atom("eleventh");
  EXPECT_EQ(error_of(bi_d_open_1, {eleventh}), ERR_OUTPUT);
  EXPECT_EQ(record_file_status, RECORD_NO_FREE_SLOT);
  // With no free slot, create fails without raising.
  EXPECT_EQ(call(bi_d_create_2, {file_atom("twelfth"), pair("x", new_int(1))}), FAIL);
  file_error_switch = 1;
  step answer = SUCCEED;
  EXPECT_EQ(error_of(bi_d_open_1, {eleventh}, &answer), 0);
  EXPECT_EQ(answer, FAIL) << "nofileerrors: a failure instead of error 3";
}

// One call with its arguments, the error code it must raise, and the answer checked only when that
// code is 0.
struct argument_case {
  const char* what;
  pred_fn entry;
  std::vector<cell*> args;
  int error;     // the error raised, 0 for none
  step answer;   // the answer when nothing is raised
};

TEST_F(RecordFileTest, WrongArgumentsRaiseTypeErrorsOrFail) {
  cell* f = file_atom("f");
  ASSERT_EQ(call(bi_d_create_2, {f, new_list({pair("name", new_int(10)), pair("age", new_int(3))})}), SUCCEED);
  std::vector<cell*> many_names, many_fields;
  // Inputs past the limits: 51 fields or names, and a 33-byte name, which would fill a 33-byte
  // name slot with no room for its NUL.
  for (int i = 0; i < 51; i++) {
    many_names.push_back(atom("age"));
    many_fields.push_back(pair(("f" + std::to_string(i)).c_str(), new_int(1)));
  }
  cell* long_name = atom(std::string(33, 'n').c_str());
  // Type errors come from an argument of the wrong kind or a spec outside the limits (8000 + 193 =
  // 8193 is over 8192); a pair or name of the wrong shape, a field the file lacks and a file that
  // is not open fail quietly instead.
  const argument_case cases[] = {
      {"non-atom file", bi_d_open_1, {new_int(1)}, ERR_TYPE, FAIL},
      {"spec not a list", bi_d_create_2, {file_atom("c"), atom("x")}, ERR_TYPE, FAIL},
      {"empty spec", bi_d_create_2, {file_atom("c"), atom("[]")}, ERR_TYPE, FAIL},
      {"a sound spec", bi_d_create_2, {file_atom("c"), pair("x", new_int(1))}, 0, SUCCEED},
      {"name of 33 bytes", bi_d_create_2, {file_atom("d"), new_list({long_name, new_int(1)})}, ERR_TYPE, FAIL},
      {"51 fields", bi_d_create_2, {file_atom("d"), list_of(many_fields)}, ERR_TYPE, FAIL},
      {"total over 8192", bi_d_create_2, {file_atom("d"), new_list({pair("a", new_int(8000)), pair("b", new_int(193))})},
       ERR_TYPE, FAIL},
      {"size not positive", bi_d_create_2, {file_atom("d"), pair("a", new_int(0))}, ERR_TYPE, FAIL},
      {"pair not [atom, integer]", bi_d_create_2, {file_atom("d"), new_list({pair("a", atom("b"))})}, 0, FAIL},
      {"record number not an integer", bi_d_write_3, {f, atom("x"), pair("age", new_int(1))}, ERR_TYPE, FAIL},
      {"fields not a list", bi_d_write_3, {f, new_int(0), atom("x")}, ERR_TYPE, FAIL},
      {"malformed pair", bi_d_write_3, {f, new_int(0), new_list({new_list({atom("age")})})}, 0, FAIL},
      {"field the file lacks", bi_d_write_3, {f, new_int(0), pair("city", new_int(1))}, 0, FAIL},
      {"file not open", bi_d_write_3, {file_atom("nope"), new_int(0), pair("age", new_int(1))}, 0, FAIL},
      {"names not a list", bi_d_read_3, {f, atom("age"), new_var()}, ERR_TYPE, FAIL},
      {"51 names", bi_d_read_3, {f, list_of(many_names), new_var()}, 0, FAIL},
      {"a name not an atom", bi_d_read_3, {f, new_list({new_int(3)}), new_var()}, 0, FAIL},
      {"struct of a missing file", bi_d_struct_2, {file_atom("missing"), new_var()}, ERR_INPUT, FAIL},
      {"open of a missing file", bi_d_open_1, {file_atom("missing")}, ERR_OUTPUT, FAIL},
      {"seek in a file not open", bi_d_seek_3, {file_atom("nope"), new_var(), new_int(0)}, 0, FAIL},
  };
  for (const argument_case& c : cases) {
    step answer = FAIL;
    EXPECT_EQ(error_of_args(c.entry, c.args, &answer), c.error) << c.what;
    if (!c.error) {
      EXPECT_EQ(answer, c.answer) << c.what;
    }
  }
  // All refused creates use d, so no file named d shows each was refused before anything was
  // written.
  EXPECT_FALSE(std::filesystem::exists(path("d"))) << "nothing refused made a file";
  file_error_switch = 1;
  step answer = SUCCEED;
  EXPECT_EQ(error_of(bi_d_read_3, {f, atom("age"), new_var()}, &answer), 0);
  EXPECT_EQ(answer, FAIL) << "nofileerrors: type errors become failures";
}

TEST_F(RecordFileTest, AFieldTextThatIsNotATermIsError1) {
  cell* f = file_atom("f");
  ASSERT_EQ(call(bi_d_create_2, {f, pair("name", new_int(10))}), SUCCEED);
  ASSERT_EQ(call(bi_d_write_3, {f, new_int(0), pair("name", atom("a b"))}), SUCCEED) << "write/1 does not quote";
  ASSERT_EQ(call(bi_d_seek_3, {f, new_var(), new_int(0)}), SUCCEED);
  // write/1 left a b unquoted in the field, and reading that text back as a term raises ERR_TEXT.
  EXPECT_EQ(error_of(bi_d_read_2, {f, new_var()}), ERR_TEXT);
}

// No record number reaches the header or a place outside the file.
TEST_F(RecordFileTest, RecordNumbersOutOfRangeStayInsideTheFile) {
  cell* f = file_atom("f");
  ASSERT_EQ(call(bi_d_create_2, {f, new_list({pair("name", new_int(10)), pair("age", new_int(3))})}), SUCCEED);
  ASSERT_EQ(call(bi_d_write_3, {f, new_int(0), pair("name", atom("one"))}), SUCCEED);
  std::string before = file_bytes("f");
  // Each negative number, down to -0x7FFFFFFF, is refused before anything is written, so the bytes
  // stay exactly as before.
  for (word n : {-1, -100, -0x7FFFFFFF})
    EXPECT_EQ(call(bi_d_write_3, {f, new_int(n), pair("name", atom("evil"))}), FAIL) << n;
  EXPECT_EQ(file_bytes("f"), before) << "a negative record number writes nothing";

  EXPECT_EQ(call(bi_d_seek_3, {f, new_var(), new_int(-3)}), FAIL);
  EXPECT_EQ(read_next(f), "[[name,one]]") << "a refused seek leaves the position at 0";
  // A seek past the end is accepted but lands on the record count, 1 here, so the next read finds
  // nothing.
  ASSERT_EQ(call(bi_d_seek_3, {f, new_var(), new_int(1000)}), SUCCEED);
  cell* last = new_var();
  ASSERT_EQ(call(bi_d_record_4, {f, last, new_var(), new_var()}), SUCCEED);
  EXPECT_EQ(int_value(last), 1) << "at most the record count";
  EXPECT_EQ(read_next(f), "fail");

  // The largest positive number is past the end, so it appends record 2, a second 13-byte record.
  ASSERT_EQ(call(bi_d_write_3, {f, new_int(0x7FFFFFFF), pair("age", new_int(5))}), SUCCEED);
  EXPECT_EQ(file_bytes("f").size(), 2048u + 2 * 13) << "far beyond the end: the next record";
}

// Damaged and hostile files: each is refused by d_open (error 3), d_struct (error 2) and the
// message reader, and no slot is taken.
TEST_F(RecordFileTest, DamagedHeadersAreRefused) {
  struct damage {
    const char* what;
    std::string bytes;
  };
  // A sound header followed by one full 13-byte record.
  std::string good = two_field_header() + std::string(13, 'x');
  auto patched = [&](size_t at, std::string with) {
    std::string b = good;
    // Overwrites with.size() bytes from offset at and keeps the length.
    b.replace(at, with.size(), with);
    return b;
  };
  // Each case breaks one rule: 0x33 is 51 fields; bytes 01 20 read low first give 0x2001 = 8193,
  // over 8192; 0x20 makes the first field 32 bytes, so 32 + 3 = 35 against a record of 13; 0xffff
  // is a field of 65535 bytes; 33 n's fill the first name slot with no NUL.
  const damage cases[] = {
      {"empty file", ""},
      {"truncated header", good.substr(0, 2047)},
      {"no fields", patched(0, std::string(1, '\0'))},
      {"51 fields", patched(0, "\x33")},
      {"byte 1 not zero", patched(1, "\x01")},
      {"record size 0", patched(2, std::string(2, '\0'))},
      {"record size over 8192", patched(2, "\x01\x20")},
      {"field sizes not summing to the record size", patched(4, "\x20")},
      {"a field bigger than the record", patched(4, std::string("\xff\xff", 2))},
      {"a name without its NUL", patched(128, std::string(33, 'n'))},
  };
  for (const damage& d : cases) {
    write_bytes("bad", d.bytes);
    cell* bad = file_atom("bad");
    EXPECT_EQ(error_of(bi_d_open_1, {bad}), ERR_OUTPUT) << d.what;
    EXPECT_EQ(error_of(bi_d_struct_2, {bad, new_var()}), ERR_INPUT) << d.what;
    // The same bytes are offered to the error-message reader, which must refuse them too.
    set_error_message_path(path("bad").c_str());
    char text[64];
    EXPECT_FALSE(read_error_message(1, text, sizeof text)) << d.what;
  }
  // No refused open took a slot, so nothing is listed as open.
  cell* open = new_var();
  ASSERT_EQ(call(bi_d_opening_1, {open}), SUCCEED);
  EXPECT_EQ(show(open), "[]");

  // The same file sound reads back; a partial record at its end does not count.
  write_bytes("good", good + "partial");
  cell* g = file_atom("good");
  ASSERT_EQ(call(bi_d_open_1, {g}), SUCCEED);
  cell* count = new_var();
  ASSERT_EQ(call(bi_d_record_4, {g, new_var(), count, new_var()}), SUCCEED);
  EXPECT_EQ(int_value(count), 1);
}

// The slots are the heap collector's roots for the file and field-name atoms.
TEST_F(RecordFileTest, SlotsMarkTheirAtoms) {
  cell* f = file_atom("f");
  ASSERT_EQ(call(bi_d_create_2, {f, new_list({pair("name", new_int(10)), pair("age", new_int(3))})}), SUCCEED);
  // Static so the capture-free lambda passed to mark_record_file_atoms can append to it.
  static std::vector<word> marked;
  marked.clear();
  mark_record_file_atoms([](word a) { marked.push_back(a); });
  for (const char* name : {"name", "age"})
    EXPECT_NE(std::find(marked.begin(), marked.end(), intern_atom(nullptr, name)), marked.end()) << name;
  // The file name's atom is marked as well as the field names.
  EXPECT_NE(std::find(marked.begin(), marked.end(), atom_value(f)), marked.end());
}

}  // namespace
