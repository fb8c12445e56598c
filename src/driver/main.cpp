// main.cpp: the kestrova executable's entry point.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kestrova-genomics-201808.07\n");
    return 0;
  }
  std::fprintf(stderr, "Usage: %s [options] --algo <algo_name> [algo_options]\n", argv[0]);
  return 0;
}
