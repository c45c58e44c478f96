// orvel_argprint: writes each of its arguments, the program name first, in brackets on one
// line, so that tests can see exactly how a command line was split.
#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 0; i < argc; i++) std::printf("[%s]", argv[i]);
  std::printf("\n");
  return argc;
}
