// Writing the ".b" file.
#include "bfile.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "plat_files.h"
#include "plat_process.h"

namespace orvelpc {

namespace {

// Elements per term of a long section: the reader builds each term whole on the global stack.
constexpr size_t ATOMS_PER_TERM = 64;
constexpr size_t WORDS_PER_TERM = 512;
constexpr size_t CELLS_PER_TERM = 256;
constexpr size_t NUMBERS_PER_LINE = 16;

// The index just past the last '/', or 0 when there is none: "src/a.pl" gives 4.
size_t base_start(const std::string& source) {
  size_t slash = source.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// The position of the base name's extension, or npos.
size_t extension_start(const std::string& source) {
  size_t base = base_start(source);
  size_t dot = source.find_last_of('.');
  // A dot at or before the base name's start means a dot in the directory part or a leading dot of
  // the base name, neither an extension: for "dir.x/.rc" the base starts at 6 and the last dot is
  // at 6, so npos.
  if (dot == std::string::npos || dot <= base) return std::string::npos;
  return dot;
}

// name([e1, e2, ...]). for each run of at most `per` elements.
template <class F>
void sections(std::string& out, const char* name, size_t count, size_t per, F&& element) {
  // A count of 0 writes no term; with count 130 and per 64, three terms hold elements 0-63, 64-127
  // and 128-129.
  for (size_t from = 0; from < count; from += per) {
    size_t to = from + per < count ? from + per : count;
    out += name;
    out += "([";
    for (size_t i = from; i < to; i++) {
      // A line break goes after every NUMBERS_PER_LINE elements, counted from the start of each
      // term.
      if (i > from) out += (i - from) % NUMBERS_PER_LINE == 0 ? ",\n" : ",";
      out += element(i);
    }
    out += "]).\n";
  }
}

}  // namespace

std::string output_name(const std::string& source) {
  size_t ext = extension_start(source);
  // "lib/x.pl" gives "lib/x.b"; ".rc" has no extension and gives ".rc.b".
  return (ext == std::string::npos ? source : source.substr(0, ext)) + ".b";
}

std::string module_name(const std::string& source) {
  size_t base = base_start(source);
  size_t ext = extension_start(source);
  // "lib/x.pl" has its base at 4 and extension at 5, giving "x".
  return source.substr(base, ext == std::string::npos ? std::string::npos : ext - base);
}

std::string bfile_text(const std::string& module, const compiled_block& block, const program& prog) {
  // The header holds the module, the counts of atoms, code words, constants and switch rows, then
  // 0, then the entries flattened as name, arity, code offset.
  std::string out = "module(" + atom_text(module) + "," + std::to_string(block.atoms.size()) + "," +
                    std::to_string(block.code.size()) + "," + std::to_string(block.constants.size()) +
                    "," + std::to_string(block.rows.size()) + ",0,[";
  for (size_t i = 0; i < block.entries.size(); i++) {
    const compiled_block::entry& e = block.entries[i];
    out += (i ? ",\n" : "") + atom_text(e.key.first) + "," + std::to_string(e.key.second) + "," +
           std::to_string(e.offset);
  }
  out += "]).\n";
  for (const term& op : prog.ops) out += canonical_text(op) + ".\n";
  sections(out, "atom", block.atoms.size(), ATOMS_PER_TERM, [&](size_t i) { return atom_text(block.atoms[i]); });
  sections(out, "code", block.code.size(), WORDS_PER_TERM, [&](size_t i) { return std::to_string(block.code[i]); });
  // Each constant gives two elements, value then info; an even per-term count keeps a constant's
  // pair in one term.
  sections(out, "heap", 2 * block.constants.size(), 2 * CELLS_PER_TERM, [&](size_t i) {
    const packed_constant& c = block.constants[i / 2];
    return i % 2 == 0 ? std::to_string(c.value) : std::to_string(c.info);
  });
  // Two list elements per row; a term never splits a row.
  sections(out, "index", 2 * block.rows.size(), 2 * CELLS_PER_TERM, [&](size_t i) {
    const compiled_block::switch_row& r = block.rows[i / 2];
    // An odd element packs the row's kind and target as kind * 65536 + target: kind 2 with target
    // 300 gives 131372.
    if (i % 2 == 1) return std::to_string(static_cast<uint64_t>(r.kind) * 65536 + r.target);
    return r.is_int ? std::to_string(r.ival) : atom_text(r.atom);
  });
  for (auto [first, count] : block.sorted)
    out += "sort(" + std::to_string(first) + "," + std::to_string(count) + ").\n";
  if (!prog.interpreted.empty()) {
    std::string clauses;
    // The clause text is built once and written both before and after the dynamic/1 term.
    for (const source_clause& c : prog.interpreted) clauses += "interpritive(" + canonical_text(c.whole, &c.var_names) + ").\n";
    out += clauses;
    out += "dynamic([";
    bool first = true;
    for (const source_pred& p : prog.preds) {
      if (!p.interpreted) continue;
      out += (first ? "" : ",") + atom_text(p.key.first) + "," + std::to_string(p.key.second);
      first = false;
    }
    out += "]).\n";
    out += clauses;
  }
  for (const term& c : prog.conversions) out += canonical_text(c) + ".\n";
  return out;
}

bool write_file_replacing(const std::string& path, const std::string& text, std::string* why) {
  // The process id in the temporary name keeps two compilers writing the same path apart, as in
  // "x.b.1234.new".
  std::string fresh = path + "." + std::to_string(plat_pid()) + ".new";
  int fd = plat_file_create(fresh.c_str());
  if (fd < 0) {
    *why = "cannot create " + fresh;
    return false;
  }
  bool written = plat_file_pwrite(fd, text.data(), text.size(), 0);
  bool closed = plat_file_close(fd);
  std::error_code ec;
  // The rename is tried only when both the write and the close succeeded; after any failure, the
  // rename's included, the temporary file is deleted.
  if (written && closed) std::filesystem::rename(fresh, path, ec);
  if (!written || !closed || ec) {
    plat_delete_file(fresh.c_str());
    *why = "cannot write " + path;
    return false;
  }
  return true;
}

void remove_file(const std::string& path) { plat_delete_file(path.c_str()); }

}  // namespace orvelpc
