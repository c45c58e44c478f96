// orvelpc: compiles a Prolog source into a ".b" byte-code file, or several sources into a
// program block (a C++ source that a program links, see compiler/program_block.h).
//
//   orvelpc -p /byte /no_module /NOM SOURCE      (the four options in any order)
//   orvelpc -block NAME -callees LIST [-native NAME/ARITY=ENTRY]... -o OUT.cpp SOURCE...
//
// In the second form the callee table is the natives, in the order given, then the builtins
// that the file LIST names a line each; the sources are read in the order given.
//
// Nothing goes to standard output (a child interpreter's standard output is its reply pipe)
// and standard input is not read. Exit codes: 0 the file was written; 1 the source has errors
// or cannot be read, or the file cannot be written (no ".b" left behind); 2 a bad command line.
#include <cstring>
#include <string>
#include <vector>

#include "bfile.h"
#include "compile_driver.h"
#include "program_block.h"
#include "engine_reading.h"
#include "engine_thread.h"
#include "plat_files.h"
#include "platform.h"

namespace {

void say(const std::string& text) { plat_write_stderr(text.data(), text.size()); }

constexpr const char* OPTIONS[] = {"-p", "/byte", "/no_module", "/NOM"};

// The source named by a command line that has each option once and one other argument, or
// false.
bool parse_command_line(int argc, char** argv, std::string* source) {
  bool seen[4] = {};
  int sources = 0;
  for (int i = 1; i < argc; i++) {
    int k = 0;
    while (k < 4 && std::strcmp(argv[i], OPTIONS[k]) != 0) k++;
    if (k < 4) {
      if (seen[k]) return false;
      seen[k] = true;
    } else {
      *source = argv[i];
      sources++;
    }
  }
  return sources == 1 && seen[0] && seen[1] && seen[2] && seen[3];
}

bool read_whole_file(const std::string& path, std::vector<char>* bytes) {
  int fd = plat_file_open_read(path.c_str());
  if (fd < 0) return false;
  int64_t size = plat_file_size(fd);
  bool ok = size >= 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    ok = size == 0 || plat_file_pread(fd, bytes->data(), bytes->size(), 0) == size;
  }
  plat_file_close(fd);
  return ok;
}

struct invocation {
  int argc;
  char** argv;
};

struct block_command {
  std::string name, callees, output;
  std::vector<std::string> natives, sources;
};

// The program-block form, or false. NAME must be a C++ identifier.
bool parse_block_command(int argc, char** argv, block_command* c) {
  if (argc < 2 || std::strcmp(argv[1], "-block") != 0) return false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "-block" && has_value && c->name.empty()) c->name = argv[++i];
    else if (a == "-callees" && has_value && c->callees.empty()) c->callees = argv[++i];
    else if (a == "-native" && has_value) c->natives.push_back(argv[++i]);
    else if (a == "-o" && has_value && c->output.empty()) c->output = argv[++i];
    else if (!a.empty() && a[0] == '-') return false;
    else c->sources.push_back(a);
  }
  if (c->name.empty() || c->callees.empty() || c->output.empty() || c->sources.empty()) return false;
  for (char ch : c->name)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  return !(c->name[0] >= '0' && c->name[0] <= '9');
}

int block_main(const invocation* inv, const block_command& c) {
  std::vector<char> bytes;
  if (!read_whole_file(c.callees, &bytes)) {
    say(c.callees + ": cannot be read\n");
    return 1;
  }
  orvelpc::start_compiler_engine(inv->argc > 0 ? inv->argv[0] : "orvelpc");
  orvelpc::program_block_callees callees;
  std::string why;
  if (!orvelpc::parse_callees(c.natives, std::string(bytes.begin(), bytes.end()), &callees, &why)) {
    say(c.callees + ": " + why + "\n");
    return 1;
  }
  std::vector<std::string> texts;
  for (const std::string& s : c.sources) {
    if (!read_whole_file(s, &bytes)) {
      say(s + ": cannot be read\n");
      orvelpc::remove_file(c.output);
      return 1;
    }
    texts.emplace_back(bytes.begin(), bytes.end());
  }
  orvelpc::reporter rep(c.sources[0]);
  orvelpc::program_block_result r = orvelpc::compile_program_block(c.name, c.sources, texts, callees, rep);
  if (!r.ok) {
    orvelpc::remove_file(c.output);
    return 1;
  }
  if (!orvelpc::write_file_replacing(c.output, r.source, &why)) {
    say(why + "\n");
    orvelpc::remove_file(c.output);
    return 1;
  }
  return 0;
}

int compile_main(void* p) {
  const invocation* inv = static_cast<const invocation*>(p);
  if (inv->argc > 1 && std::strcmp(inv->argv[1], "-block") == 0) {
    block_command c;
    if (!parse_block_command(inv->argc, inv->argv, &c)) {
      say("usage: orvelpc -block NAME -callees LIST [-native NAME/ARITY=ENTRY]... -o OUT.cpp SOURCE...\n");
      return 2;
    }
    return block_main(inv, c);
  }
  std::string source;
  if (!parse_command_line(inv->argc, inv->argv, &source)) {
    say("usage: orvelpc -p /byte /no_module /NOM SOURCE\n");
    return 2;
  }
  std::string output = orvelpc::output_name(source);
  if (output == source) {
    say(source + ": the output would replace the source\n");
    return 1;
  }
  std::vector<char> bytes;
  if (!read_whole_file(source, &bytes)) {
    say(source + ": cannot be read\n");
    orvelpc::remove_file(output);
    return 1;
  }
  orvelpc::start_compiler_engine(inv->argc > 0 ? inv->argv[0] : "orvelpc");
  orvelpc::reporter rep(source);
  orvelpc::compile_result r = orvelpc::compile_text(bytes.data(), bytes.size(), source, rep);
  if (!r.ok) {
    orvelpc::remove_file(output);
    return 1;
  }
  std::string why;
  if (!orvelpc::write_file_replacing(output, r.text, &why)) {
    say(why + "\n");
    orvelpc::remove_file(output);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  invocation inv{argc, argv};
  plat_exit(run_engine_thread(compile_main, &inv, argc > 0 ? argv[0] : "orvelpc"));
}
