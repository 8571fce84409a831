// Google Benchmark's flags for a benchmark program: its own defaults first,
// then the command line's, which win.
#ifndef BENCH_BENCH_FLAGS_H
#define BENCH_BENCH_FLAGS_H

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Initializes the library with `defaults` ahead of argv's flags; false (after
// a message) when argv holds a flag the library does not know.
inline bool initialize_with_defaults(int argc, char **argv, std::vector<std::string> defaults) {
  std::vector<char *> args{argv[0]};
  for (std::string &d : defaults) args.push_back(d.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int nargs = static_cast<int>(args.size());
  benchmark::Initialize(&nargs, args.data());
  return !benchmark::ReportUnrecognizedArguments(nargs, args.data());
}

#endif
