// Writing a program block as C++: arrays of plain data that the program's init interns,
// relocates, sorts and lists, and one function that fills the callee table from the kernel
// builtin rows by their enumerators (a change of row order changes no generated source).
#include "program_block.h"

#include <cstdio>

#include "builtin_table.h"
#include "bytecode.h"
#include "cell.h"
#include "normalise.h"

namespace orvelpc {

namespace {

// One enumerator name per BUILTIN entry of builtin_table.def, in its order; it is indexed by the
// row number row_of finds in kernel_builtin_rows.
const char* const ROW_ENUMERATORS[] = {
#define BUILTIN(row, name, arity, entry) "ROW_" #entry "_" #row,
#include "builtin_table.def"
#undef BUILTIN
};

// A linear search by name and arity, -1 when no row matches; parse_callees rejects such keys, so
// program_block_source only looks up rows that exist.
int row_of(const pred_key& k) {
  for (int r = 0; r < BUILTIN_ROW_COUNT; r++)
    if (k.first == kernel_builtin_rows[r].name && static_cast<int32_t>(k.second) == kernel_builtin_rows[r].arity)
      return r;
  return -1;
}

// A C string literal of the bytes: octal escapes outside printable ASCII (Shift JIS names
// stay byte for byte), and never a '?' before another (no trigraph).
std::string c_string(const std::string& s) {
  // Octal escapes always take three digits, so a digit that follows is not swallowed into the
  // escape. Example: "a?b" becomes "a\077b" and the byte 1 followed by '2' becomes "\0012".
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch >= 0x20 && ch < 0x7F && ch != '?') {
      out += static_cast<char>(ch);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", ch);
      out += buf;
    }
  }
  return out + "\"";
}

// The split is at the last slash, so "//2" gives the name "/" and arity 2; a slash first or last,
// or a non-digit after it, is rejected, and the check before each step keeps the arity to at most
// five digits.
bool split_key(const std::string& text, pred_key* k) {
  size_t slash = text.find_last_of('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return false;
  unsigned arity = 0;
  for (size_t i = slash + 1; i < text.size(); i++) {
    if (text[i] < '0' || text[i] > '9' || arity > 9999) return false;
    arity = arity * 10 + static_cast<unsigned>(text[i] - '0');
  }
  *k = {text.substr(0, slash), arity};
  return true;
}

std::string trimmed(const std::string& s) {
  // Spaces, tabs and carriage returns are stripped, so a list with CRLF line ends reads the same.
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// An entry is written into the generated source as a function name, so it has to be ASCII letters,
// digits and '_' and must not start with a digit.
bool is_identifier(const std::string& s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Numbers laid out a line at a time.
template <class F>
void numbers(std::string& out, size_t n, size_t per_line, F&& item) {
  // A new indented line starts before every per_line-th item, and each item gets a trailing comma,
  // which a C++ initializer list allows.
  for (size_t i = 0; i < n; i++) {
    out += i % per_line == 0 ? "\n    " : " ";
    out += item(i);
    out += ",";
  }
  out += "\n";
}

}  // namespace

// Natives come first in the order given, then the list's builtins; a callee's position in
// out->callees is its slot in the table that fill_callees fills. Each native is
// "name/arity=entry".
bool parse_callees(const std::vector<std::string>& natives, const std::string& list,
                   program_block_callees* out, std::string* why) {
  out->callees.clear();
  for (const std::string& n : natives) {
    size_t eq = n.find('=');
    pred_key k;
    std::string entry = eq == std::string::npos ? "" : n.substr(eq + 1);
    if (eq == std::string::npos || !split_key(n.substr(0, eq), &k) || !is_identifier(entry)) {
      *why = "not a native entry (name/arity=entry): " + n;
      return false;
    }
    out->callees.push_back({k, entry});
  }
  size_t from = 0;
  int line = 0;
  while (from < list.size()) {
    size_t end = list.find('\n', from);
    if (end == std::string::npos) end = list.size();
    std::string text = trimmed(list.substr(from, end - from));
    // Moving past the newline; a last line without one ends the loop because from then exceeds the
    // size.
    from = end + 1;
    line++;
    // Blank lines and lines starting with '#' are skipped but still counted, so the line number in
    // a message matches the file.
    if (text.empty() || text[0] == '#') continue;
    pred_key k;
    if (!split_key(text, &k) || row_of(k) < 0) {
      *why = "line " + std::to_string(line) + ": not a kernel builtin (name/arity): " + text;
      return false;
    }
    out->callees.push_back({k, ""});
  }
  return true;
}

program_block_result compile_program_block(const std::string& name, const std::vector<std::string>& names,
                                           const std::vector<std::string>& texts,
                                           const program_block_callees& callees, reporter& rep,
                                           compiled_block* block_out) {
  // One text, each file on lines of its own, so that every message finds its file.
  std::string all;
  int line = 1;
  for (size_t i = 0; i < texts.size(); i++) {
    rep.add_part(line, names[i]);
    all += texts[i];
    // The added newline keeps the next file from continuing this file's last line, and the
    // matching line++ keeps the part offsets right.
    if (!texts[i].empty() && texts[i].back() != '\n') all += '\n';
    for (char c : texts[i]) line += c == '\n';
    if (!texts[i].empty() && texts[i].back() != '\n') line++;
  }
  // skip_includes is true, so include/1 directives are dropped silently.
  program prog = read_program(all.data(), all.size(), rep, true);
  std::vector<norm_pred> preds = normalise(prog, rep);
  compiled_block block = generate(preds, prog, rep, &callees);
  // An error from any stage stops here, before block_out is set or any source is produced.
  if (rep.errors() > 0) return {false, ""};
  if (block_out) *block_out = block;
  return {true, program_block_source(name, block, callees, names)};
}

std::string program_block_source(const std::string& name, const compiled_block& b,
                                 const program_block_callees& callees, const std::vector<std::string>& sources) {
  std::string out = "// Generated by orvelpc from";
  for (const std::string& s : sources) out += " " + s;
  out += "; rebuilt with them, never edited.\n";
  out += "#include \"builtin_table.h\"\n#include \"program_block.h\"\n\n";
  for (const auto& c : callees.callees)
    if (!c.native.empty()) out += "step " + c.native + "(frame* f);\n";
  out += "\nnamespace {\n\n";
  // A declared size is never 0, as a zero-length array is not valid C++; the counts in the
  // program_block below stay the true sizes.
  auto size_of = [](size_t n) { return std::to_string(n == 0 ? 1 : n); };

  out += "const instruction_word code[] = {";
  numbers(out, b.code.size(), 16, [&](size_t i) { return std::to_string(b.code[i]); });
  out += "};\n\n";

  out += "const char* const atom_names[" + size_of(b.atoms.size()) + "] = {\n";
  for (const std::string& a : b.atoms) out += "    " + c_string(a) + ",\n";
  out += "};\n\n";

  // {value, arity or slot, 0, tag, 0}, as static_record lays it out.
  out += "const cell constants[" + size_of(b.constants.size()) + "] = {";
  // The low 4 bits of info go first and bits 4 to 11 last. Example: info 0x25 writes
  // static_record(5, value, 2).
  numbers(out, b.constants.size(), 4, [&](size_t i) {
    const packed_constant& c = b.constants[i];
    return "static_record(" + std::to_string(c.info & 15) + ", " + std::to_string(c.value) + ", " +
           std::to_string((c.info >> 4) & 0xFF) + ")";
  });
  out += "};\n\n";

  out += "const switch_entry rows[" + size_of(b.rows.size()) + "] = {\n";
  for (const compiled_block::switch_row& r : b.rows) {
    // Integer rows always carry 0 as their second field and atom rows a nonzero one, a kind of 0
    // being written as 1, so that field tells the two apart.
    if (r.is_int)
      out += "    {static_cast<uword>(INT64_C(" + std::to_string(r.ival) + ")), 0, " + std::to_string(r.target) + "},\n";
    else
      out += "    {reinterpret_cast<uword>(" + c_string(r.atom) + "), " + std::to_string(r.kind ? r.kind : 1) +
             ", " + std::to_string(r.target) + "},\n";
  }
  out += "};\n\n";

  out += "const uint32_t bounds[" + size_of(b.sorted.size()) + "][2] = {\n";
  for (auto [first, count] : b.sorted) out += "    {" + std::to_string(first) + ", " + std::to_string(count) + "},\n";
  out += "};\n\n";

  out += "const program_block_entry entries[" + size_of(b.entries.size()) + "] = {\n";
  for (const compiled_block::entry& e : b.entries)
    out += "    {" + c_string(e.key.first) + ", " + std::to_string(e.key.second) + ", " + std::to_string(e.offset) + "},\n";
  out += "};\n\n";

  // Builtin slots are written through the row enumerators, not row numbers, so the generated text
  // does not change when rows are reordered.
  out += "void fill_callees(uword* table) {\n";
  for (size_t i = 0; i < callees.callees.size(); i++) {
    const auto& c = callees.callees[i];
    std::string at = "  table[" + std::to_string(i) + "] = reinterpret_cast<uword>(";
    if (!c.native.empty())
      out += at + c.native + ");\n";
    else
      out += at + "kernel_builtin_rows[" + ROW_ENUMERATORS[row_of(c.key)] + "].entry);  // " +
             key_text(c.key) + "\n";
  }
  out += "}\n\n";

  // Writable arrays sized to match the constant arrays above, with BLOCK_HEADER_CELLS extra cells
  // ahead of one cell per atom.
  out += "cell header_and_atom_cells[" + std::to_string(BLOCK_HEADER_CELLS + b.atoms.size()) + "];\n";
  out += "cell constant_cells[" + size_of(b.constants.size()) + "];\n";
  out += "switch_entry row_cells[" + size_of(b.rows.size()) + "];\n";
  out += "uword callee_words[" + size_of(callees.callees.size()) + "];\n\n";
  out += "}  // namespace\n\n";

  // The extern declaration gives the const object external linkage, which a namespace-scope const
  // would otherwise lack, so the linking program can refer to it.
  out += "extern const program_block " + name + "_block;\n";
  out += "const program_block " + name + "_block = {\n";
  out += "    code, " + std::to_string(b.code.size()) + ",\n";
  out += "    atom_names, " + std::to_string(b.atoms.size()) + ",\n";
  out += "    constants, " + std::to_string(b.constants.size()) + ",\n";
  out += "    rows, " + std::to_string(b.rows.size()) + ",\n";
  out += "    bounds, " + std::to_string(b.sorted.size()) + ",\n";
  out += "    entries, " + std::to_string(b.entries.size()) + ",\n";
  out += "    " + std::to_string(callees.callees.size()) + ", fill_callees,\n";
  out += "    header_and_atom_cells, constant_cells, row_cells, callee_words,\n";
  out += "};\n";
  return out;
}

}  // namespace orvelpc
