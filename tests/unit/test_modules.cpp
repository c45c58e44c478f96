// Static data of compiled modules and byte-code blocks, switch tables, module descriptions,
// and start-up's registration order.
#include <cstdlib>
#include <cstring>
#include <string>

#include "atom_table.h"
#include "initial_ops.h"
#include "library_modules.h"
#include "modules.h"
#include "platform.h"
#include "proc_table.h"
#include "startup_order.h"
#include "startup_registration.h"
#include "test_support.h"

namespace {

class ModuleTest : public EngineTest {};

// ---- switch tables ----------------------------------------------------------------------
uword u(int64_t v) { return static_cast<uword>(v); }

TEST_F(ModuleTest, SwitchRowsSortByUnsignedKeyThenKindAndKeepEqualRowsInOrder) {
  switch_entry rows[] = {
      {u(-1), 0, 1},           // integer -1: the largest unsigned key
      {5, 2, 2},  {5, 0, 3},  // same key: kind 0 first
      {u(INT32_MIN), 0, 4},    // above every non-negative key
      {7, 1, 5},  {5, 2, 6},  // equal to row 2: keeps its place after it
      {3, 0, 7},
  };
  sort_switch_table(rows, 7);
  uword order[7];
  for (int i = 0; i < 7; i++) order[i] = rows[i].target;
  EXPECT_EQ(std::vector<uword>(order, order + 7), (std::vector<uword>{7, 3, 2, 6, 5, 4, 1}));
  EXPECT_EQ(switch_lookup(rows, int_cell(-1), 7), 1u);
  EXPECT_EQ(switch_lookup(rows, int_cell(3), 7), 7u);
  EXPECT_EQ(switch_lookup(rows, int_cell(INT32_MIN), 7), 4u);
  uword five = switch_lookup(rows, atom_cell(5), 7);
  EXPECT_TRUE(five == 2 || five == 3 || five == 6) << "kind is ignored by the lookup";
  EXPECT_EQ(switch_lookup(rows, int_cell(4), 7), 0u);
  EXPECT_EQ(switch_lookup(rows, int_cell(4), 0), 0u);
  cell bound = int_cell(7);
  EXPECT_EQ(switch_lookup(rows, ref_cell(&bound), 7), 5u) << "the term is dereferenced";
}

TEST_F(ModuleTest, SwitchKeysWithAKindAreInterned) {
  static const char zeta[] = "zeta", alpha[] = "alpha";
  switch_entry rows[] = {{u(reinterpret_cast<uintptr_t>(zeta)), 1, 10},
                         {42, 0, 11},
                         {u(reinterpret_cast<uintptr_t>(alpha)), 2, 12}};
  intern_switch_keys(nullptr, rows, 3);
  EXPECT_EQ(rows[0].key, u(intern_atom(nullptr, "zeta")));
  EXPECT_EQ(rows[1].key, 42u);
  EXPECT_EQ(rows[2].key, u(intern_atom(nullptr, "alpha")));
}

// ---- static records ---------------------------------------------------------------------
// point(3, origin, [X]) with X the caller's first argument slot, as a module writes it.
module_atom point_atoms[] = {{"point", 0}, {"origin", 0}};
const cell point_source[] = {
    static_record(TAG_STATIC_STRUCT, 1, 3),  // 0: the term
    static_record(TAG_ATOM, 0),             // 1: point
    static_record(TAG_INT, -3),             // 2
    static_record(TAG_ATOM, 1),             // 3: origin
    static_record(TAG_STATIC_LIST, 5),      // 4: [X]
    static_record(TAG_ARG_SLOT, 0, 1),      // 5: X
    static_record(TAG_ATOM, 0),             // 6: point again
};
cell point_records[7];

void expect_point_term(const cell* r, word point, word origin) {
  EXPECT_EQ(r[0].tag, TAG_STATIC_STRUCT);
  EXPECT_EQ(ptr_of(r[0]), &r[1]);
  EXPECT_EQ(r[0].small, 3u);
  EXPECT_EQ(r[0].mark, 0u);
  EXPECT_EQ(atom_of(r[1]), point);
  EXPECT_EQ(int_of(r[2]), -3);
  EXPECT_EQ(atom_of(r[3]), origin);
  EXPECT_EQ(ptr_of(r[4]), &r[5]);
  EXPECT_EQ(r[5].tag, TAG_ARG_SLOT);
  EXPECT_EQ(r[5].small, 1u);
  EXPECT_EQ(r[5].value, 0);
}

TEST_F(ModuleTest, StaticRecordsRelocateInPlaceIntoCells) {
  if (sizeof(cell) == 8) {  // the stored form of the 8-byte cell: value, arity, 0, tag, 0
    cell c = static_record(TAG_STATIC_STRUCT, 0x01020304, 7);
    unsigned char b[8];
    std::memcpy(b, &c, 8);
    EXPECT_EQ(b[4], 7);
    EXPECT_EQ(b[5], 0);
    EXPECT_EQ(b[6], TAG_STATIC_STRUCT);
    EXPECT_EQ(b[7], 0);
  }
  intern_atom_table(nullptr, point_atoms, 2);
  std::memcpy(point_records, point_source, sizeof point_source);
  relocate_static_cells(point_records, point_records, point_atoms, 7);
  expect_point_term(point_records, intern_atom(nullptr, "point"), intern_atom(nullptr, "origin"));
}

TEST_F(ModuleTest, BlockCellsCopyWholeAtomCells) {
  static const char name_a[] = "blk_a", name_b[] = "blk_b";
  cell atoms[2] = {make_cell(TAG_ATOM, word_of_ptr(name_a)),
                   make_cell(TAG_ATOM, word_of_ptr(name_b))};
  atoms[1].named = 1;
  intern_block_atoms(nullptr, atoms, 2);
  EXPECT_EQ(atom_of(atoms[0]), intern_atom(nullptr, "blk_a"));
  EXPECT_EQ(atoms[1].named, 0u);
  atoms[1].small = 9;  // a whole-cell copy carries every field
  cell block[3] = {static_record(TAG_ATOM, 1), static_record(TAG_STATIC_LIST, 2),
                   static_record(TAG_VAR_SLOT, 0, 4)};
  relocate_block_cells(block, block, atoms, 3);
  EXPECT_EQ(atom_of(block[0]), intern_atom(nullptr, "blk_b"));
  EXPECT_EQ(block[0].small, 9u);
  EXPECT_EQ(ptr_of(block[1]), &block[2]);
  EXPECT_EQ(block[2].small, 4u);
}

TEST_F(ModuleTest, PackedCellsRelocateInPlaceInBothWidths) {
  cell atoms[1] = {atom_cell(ATOM_NIL + 40)};
  // Five packed cells loaded at the start of the cell array, as a byte-code load does.
  packed_static_cell packed[5] = {
      {-7, TAG_INT},                       // integer
      {0, TAG_ATOM},                       // atom cell 0
      {3, TAG_STATIC_STRUCT | (2u << 4)},  // structure at cell 3, arity 2
      {4, 13},                             // an unknown tag is still a pointer
      {1, TAG_VAR_SLOT | (255u << 4)},     // slot 1, small 255
  };
  cell cells[5];
  std::memcpy(cells, packed, sizeof packed);
  relocate_packed_cells(cells, cells, atoms, 5);
  EXPECT_EQ(cells[0].tag, TAG_INT);
  EXPECT_EQ(int_of(cells[0]), -7);
  EXPECT_EQ(atom_of(cells[1]), ATOM_NIL + 40);
  EXPECT_EQ(cells[2].tag, TAG_STATIC_STRUCT);
  EXPECT_EQ(ptr_of(cells[2]), &cells[3]);
  EXPECT_EQ(cells[2].small, 2u);
  EXPECT_EQ(ptr_of(cells[3]), &cells[4]);
  EXPECT_EQ(cells[4].small, 255u);
  EXPECT_EQ(cells[4].value, 1);
}

// ---- module descriptions ----------------------------------------------------------------
step mod_p(frame*) { return SUCCEED; }
step mod_q(frame*) { return FAIL; }
int setup_runs;
word setup_saw;
void mod_setup(frame*) {
  setup_runs++;
  setup_saw = find_live_proc(intern_atom(nullptr, "mod_q"), 2) ? 1 : 0;
}
const switch_entry mod_switch_source[] = {{u(reinterpret_cast<uintptr_t>("zz_key")), 1, 1},
                                          {9, 0, 2},
                                          {u(reinterpret_cast<uintptr_t>("point")), 3, 3}};
switch_entry mod_switch_rows[3];
const module_switch mod_switches[] = {{mod_switch_source, mod_switch_rows, 3}};
const module_pred mod_preds[] = {{"mod_p", 0, mod_p}, {"mod_q", 2, mod_q}};
const module_desc test_module = {"test", point_atoms, 2, point_source, point_records, 7,
                                 mod_switches, 1, mod_preds, 2, mod_setup};

TEST_F(ModuleTest, ModuleDescriptionRunsTheFiveStepsAgainOnEveryStartUp) {
  setup_runs = 0;
  for (int run = 0; run < 2; run++) {
    allocate(default_area_sizes);
    intern_atom(nullptr, "first");
    if (run == 1) intern_atom(nullptr, "shifts every later number");
    run_module_init(nullptr, &test_module);
    word point = intern_atom(nullptr, "point");
    expect_point_term(point_records, point, intern_atom(nullptr, "origin"));
    EXPECT_EQ(point, 2 + run) << "the module's atoms follow what was interned before";
    EXPECT_EQ(mod_switch_rows[0].key, u(point));
    EXPECT_EQ(mod_switch_rows[1].key, u(intern_atom(nullptr, "zz_key")));
    EXPECT_EQ(mod_switch_rows[2].key, 9u);
    EXPECT_EQ(mod_switch_rows[2].target, 2u);
    bool system;
    EXPECT_EQ(find_predicate(intern_atom(nullptr, "mod_p"), 0, &system),
              reinterpret_cast<void*>(mod_p));
    EXPECT_EQ(setup_runs, run + 1);
    EXPECT_EQ(setup_saw, 1) << "set-up runs after the predicates are registered";
  }
}

// ---- start-up ---------------------------------------------------------------------------
class StartupTest : public EngineTest {
 protected:
  void TearDown() override {
    unsetenv("Orvel-Prolog");
    EngineTest::TearDown();
  }
};

std::string text(word n) { return atom_text(n) ? atom_text(n) : "(free)"; }

TEST_F(StartupTest, RegistrationFixesTheAtomNumbers) {
  unsetenv("Orvel-Prolog");
  run_startup_registration(PROGRAM_CONRUN, "conrun");
  EXPECT_EQ(text(1), "[]");
  EXPECT_EQ(text(2), "top_level");
  EXPECT_EQ(text(ATOM_NOT_PROVABLE), "\\+");
  EXPECT_EQ(text(31), "|: ");
  EXPECT_EQ(text(44), "\\");
  EXPECT_EQ(text(91), "___$module$___");
  EXPECT_EQ(text(92), "bytecall");
  char exe[1024];
  ASSERT_TRUE(plat_program_path(exe, sizeof exe));
  std::string dir(exe, std::strrchr(exe, '/') + 1);
  EXPECT_EQ(text(ATOM_MESSAGE_FILE), dir + "doc/errmsg.pdf");
  EXPECT_EQ(text(ATOM_PROGRAM_PATH), exe);
  EXPECT_EQ(text(95), "-->");
  EXPECT_EQ(text(96), "module");
  EXPECT_EQ(text(120), ":");
  EXPECT_EQ(text(121), "//");
  EXPECT_EQ(text(122), "halt") << "the kernel builtin names follow the operator names";
  EXPECT_EQ(text(123), "assert");
  EXPECT_EQ(text(351), "S2_errorset");
  EXPECT_EQ(text(352), "S2_catch");
  // The byte-code program's atoms in their order, those that are new getting numbers, then its
  // predicates' names.
  EXPECT_EQ(text(353), "replace");
  EXPECT_EQ(text(355), ".b");
  EXPECT_EQ(text(356), "x64");
  EXPECT_EQ(text(360), "interpritive");
  EXPECT_EQ(text(361), "");
  EXPECT_EQ(text(363), "orvelpc -p /byte /no_module /NOM ");
  EXPECT_EQ(text(364), "b_load");
  EXPECT_EQ(text(365), "b_load_add");
  EXPECT_EQ(text(366), "compile_all");
  EXPECT_EQ(text(367), "compile");
  EXPECT_EQ(text(368), "compile_add");
  for (unsigned arity : {2u, 255u})
    EXPECT_NE(find_live_proc(ATOM_BYTECALL, arity), nullptr) << "bytecall/" << arity;
  EXPECT_EQ(find_live_proc(ATOM_BYTECALL, 1), nullptr);
  // The utility module: the names of its atom table not interned before, then its predicates.
  constexpr word PATTERN = 385;
  EXPECT_EQ(text(369), "end");
  EXPECT_EQ(text(PATTERN), "pattern");
  EXPECT_EQ(text(PATTERN + 1), "read_line");
  EXPECT_EQ(text(PATTERN + 8), "my_system_name");
  EXPECT_EQ(text(PATTERN + 11), "rexpl_search");
  // The all-solutions module: asc, dec, s_found and s_mark are new ([] and ^ are fixed), then
  // setof, bagof and s_qsort (^ is a name already).
  constexpr word ASC = PATTERN + 12;
  EXPECT_EQ(text(ASC), "asc");
  EXPECT_EQ(text(ASC + 3), "s_mark");
  EXPECT_EQ(text(ASC + 4), "setof");
  EXPECT_EQ(text(ASC + 6), "s_qsort");
  for (unsigned arity : {3u, 4u}) EXPECT_NE(find_live_proc(ASC + 4, arity), nullptr) << arity;
  EXPECT_NE(find_live_proc(ATOM_CARET, 2), nullptr);
  // The grammar-rule module: gr_elem is its only new table name, then analize and grammar.
  EXPECT_EQ(text(ASC + 7), "gr_elem");
  EXPECT_EQ(text(ASC + 8), "analize");
  EXPECT_EQ(text(ASC + 9), "grammar");
  EXPECT_NE(find_live_proc(ASC + 9, 1), nullptr);
  // The multi-process module: seven names of its atom table are new, then eleven of its
  // predicates' names (halt is the kernel's).
  constexpr word MLT = ASC + 10;
  EXPECT_EQ(text(MLT), "conrun");
  EXPECT_EQ(text(MLT + 3), " -child -p \"");
  EXPECT_EQ(text(MLT + 4), "\"");
  EXPECT_EQ(text(MLT + 5), "$proc$");
  EXPECT_EQ(text(MLT + 6), "status");
  EXPECT_EQ(text(MLT + 7), "mlt_proc");
  EXPECT_EQ(text(MLT + 17), "mlt_kill");
#if ORVEL_WIDE_CELLS
  // The manual module: four names of its atom table are new ([], / and the double quote are
  // names already), then manual, the name of both its predicates.
  constexpr word MAN = MLT + 18;
#else
  // The ODBC library module of the 32-bit programs comes before the manual module: the 34
  // names of its atom table that are new (the glue's names it calls come first here), then
  // its predicates' names (select_each is one of its table's).
  constexpr word ODBC_LIB = MLT + 18;
  EXPECT_EQ(text(ODBC_LIB), "odbc_env0");
  EXPECT_EQ(text(ODBC_LIB + 3), "sql_alloc_env");
  EXPECT_EQ(text(ODBC_LIB + 32), "NULL!");
  EXPECT_EQ(text(ODBC_LIB + 33), "select_each");
  EXPECT_EQ(text(ODBC_LIB + 34), "odbc_open");
  EXPECT_EQ(text(ODBC_LIB + 43), "sql_cancels");
  constexpr word MAN = ODBC_LIB + 44;
#endif
  EXPECT_EQ(text(MAN), "index.html");
  EXPECT_EQ(text(MAN + 1), ".html");
  EXPECT_EQ(text(MAN + 2), "Orvel-Prolog");
  EXPECT_EQ(text(MAN + 3), "/doc/");
  EXPECT_EQ(text(MAN + 4), "manual");
  for (unsigned arity : {0u, 1u}) EXPECT_NE(find_live_proc(MAN + 4, arity), nullptr) << arity;
#if ORVEL_WIDE_CELLS
  EXPECT_EQ(atoms_in_use, MAN + 4)
      << "92 fixed, two paths, 27 operator names, 258 builtin names, 16 of the byte-code "
         "program, 28 of the utility module, 7 of the all-solutions module, 3 of the "
         "grammar-rule module, 18 of the multi-process module, 5 of the manual module";
#else
  // The ODBC glue: the names of its code tables and sql_null_handle not interned before, then
  // the names of its predicates the library module does not call.
  constexpr word ODBC = MAN + 5;
  EXPECT_EQ(text(ODBC), "sql_no_data");
  EXPECT_EQ(text(ODBC + 5), "sql_char");
  EXPECT_EQ(text(ODBC + 29), "sql_null_handle");
  EXPECT_EQ(text(ODBC + 30), "sql_row_count");
  EXPECT_EQ(text(ODBC + 39), "sql_error_info");
  // The regex glue: `non` (its `end` is the byte-code program's), then the names of its
  // predicates.
  constexpr word REGEX = ODBC + 40;
  EXPECT_EQ(text(REGEX), "non");
  EXPECT_EQ(text(REGEX + 1), "onig_pattern_error_info");
  EXPECT_EQ(text(REGEX + 2), "onig_pattern_compile");
  EXPECT_EQ(text(REGEX + 10), "onig_search_success");
  EXPECT_EQ(atoms_in_use, REGEX + 10)
      << "92 fixed, two paths, 27 operator names, 258 builtin names, 16 of the byte-code "
         "program, 28 of the utility module, 7 of the all-solutions module, 3 of the "
         "grammar-rule module, 18 of the multi-process module, 44 of the ODBC library module, "
         "5 of the manual module, 40 of the ODBC glue, 11 of the regex glue";
#endif
  EXPECT_EQ(startup_atom_count, atoms_in_use);
  EXPECT_EQ(first_user_node, next_free_proc());
  proc_node* n = create_predicate(nullptr, intern_atom(nullptr, "user_pred"), 0, nullptr, 0);
  EXPECT_EQ(n, first_user_node);
}

TEST_F(StartupTest, MessageFileFollowsTheInstallationVariable) {
  struct row {
    std::string value, expected;
  } rows[] = {
      {"/opt/orvel", "/opt/orvel/doc/errmsg.pdf"},
      {"/opt/orvel/", "/opt/orvel/doc/errmsg.pdf"},
      {"/" + std::string(1100, 'd'), "doc/errmsg.pdf"},  // too long: refused, not cut short
  };
  for (const row& r : rows) {
    allocate(default_area_sizes);
    setenv("Orvel-Prolog", r.value.c_str(), 1);
    intern_fixed_atoms(nullptr);
    EXPECT_EQ(text(ATOM_MESSAGE_FILE), r.expected);
  }
}

TEST_F(StartupTest, InitialOperatorsAndModuleOrders) {
  for (word n = 1; n < FIXED_ATOM_END; n++) intern_atom(nullptr, fixed_atom_names[n]);
  for (const initial_op& op : initial_ops) intern_atom(nullptr, op.name);
  EXPECT_EQ(atoms_in_use - (FIXED_ATOM_END - 1), 27) << "operator names not yet atoms";

  size_t n = 0;
  const library_module_id* order = library_module_order(PROGRAM_PROLOG, &n);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(order[0], MOD_AUTOMATION);
  EXPECT_EQ(order[9], MOD_REGEX_GLUE);
  order = library_module_order(PROGRAM_CONLANG, &n);
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(order[6], MOD_CONSOLE_TOP_LEVEL);
  EXPECT_EQ(order[10], MOD_MECAB_GLUE);
  order = library_module_order(PROGRAM_WEBRUN, &n);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(order[5], MOD_CGI);
}

// The stand-in of a module not built yet (the CGI module, last but the glue in webrun) is
// replaced by the test module; start-up's own connection of the library leaves it alone.
TEST_F(StartupTest, LibraryModulesRegisterBeforeTheStartUpBoundary) {
  const module_desc* saved = library_module_table[MOD_CGI];
  library_module_table[MOD_CGI] = &test_module;
  run_startup_registration(PROGRAM_WEBRUN, "webrun");
  library_module_table[MOD_CGI] = saved;
  proc_node* p = find_live_proc(intern_atom(nullptr, "mod_q"), 2);
  ASSERT_NE(p, nullptr);
  EXPECT_LT(p, first_user_node);
  EXPECT_EQ(text(396), "rexpl_search");
  EXPECT_EQ(text(403), "s_qsort");
  EXPECT_EQ(text(406), "grammar");
  EXPECT_EQ(text(424), "mlt_kill");
#if ORVEL_WIDE_CELLS
  EXPECT_EQ(text(425), "point") << "module atoms follow the modules registered before";
#else
  // The ODBC library module, before the CGI module: 44 atoms.
  EXPECT_EQ(text(425), "odbc_env0");
  EXPECT_EQ(text(469), "point") << "module atoms follow the modules registered before";
#endif
  EXPECT_EQ(startup_atom_count, atoms_in_use);
}

}  // namespace
