// Code generation: the normalised predicates as one code block, its atom cells and its
// constant cells, in the forms of the byte-code machine. What the block is written into (a
// ".b" file, or a program's C++ source) is the output's business; nothing here knows either
// format.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "normalise.h"
#include "program.h"

namespace orvelpc {

// A constant cell as a byte-code file holds it: the value, then the tag in the low four bits
// and the small byte above them. Compound constants name other cells of the area by index; an
// atom names a block cell.
struct packed_constant {
  int32_t value;
  uint32_t info;
};

struct compiled_block {
  std::vector<std::string> atoms;       // block cells 5 on
  std::vector<uint16_t> code;           // begins with 93, 114
  std::vector<packed_constant> constants;
  struct entry {
    pred_key key;
    unsigned offset;
  };
  std::vector<entry> entries;           // the program's compiled predicates, in order
  // First-argument switch rows: an integer key, or an atom (the loader interns it); kind is the
  // arity of a functor key and 0 otherwise; target a label. Each sub-table an instruction names
  // is listed in `sorted` as {first row, count}, to be sorted once loaded.
  struct switch_row {
    bool is_int;
    int64_t ival;
    std::string atom;
    unsigned kind;
    unsigned target;
  };
  std::vector<switch_row> rows;
  std::vector<std::pair<unsigned, unsigned>> sorted;
};

// A block that a program holds in its data instead of a file: every call goes through its
// callee table, which the program fills with native entries at start-up (no {arity, atom}
// pair: nothing is looked up by name). The table is given here, in its order: each callee a
// kernel builtin (by name and arity; the internal entry S2_errorset by its name and arity
// 999) or a native entry of the program (`native` names its C++ function), which a goal of
// that name and arity calls.
struct program_block_callees {
  struct callee {
    pred_key key;
    std::string native;  // empty: the kernel builtin row of that name and arity
  };
  std::vector<callee> callees;
};

// The block for the predicates (the program's own ones first, as normalise gives them). A
// clause the machine cannot take (more than 256 environment cells) and a block over 65535 words
// are reported as errors.
//
// With callees (a program block): every builtin-row instruction becomes its callee twin, a
// goal that names neither a predicate of the block nor a callee is an error at its clause's
// line, and errorset(G, S) with G a callee is the guarded-call frame of S2_errorset built in
// place: G's entry (61), S, G's arguments and their count. Predicates that would stay
// interpreted are errors (nothing consults them), and so are float constants.
compiled_block generate(const std::vector<norm_pred>& preds, const program& prog, reporter& rep,
                        const program_block_callees* callees = nullptr);

}  // namespace orvelpc
