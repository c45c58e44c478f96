// Code generation: the normalised predicates as one code block, its atom cells and its
// constant cells, in the forms of the byte-code machine. What the block is written into (a
// ".b" file now) is the output's business; nothing here knows the file format.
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

// The block for the predicates (the program's own ones first, as normalise gives them). A
// clause the machine cannot take (more than 256 environment cells) and a block over 65535 words
// are reported as errors.
compiled_block generate(const std::vector<norm_pred>& preds, const program& prog, reporter& rep);

}  // namespace orvelpc
