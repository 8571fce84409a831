// optdemo: minimises Powell's singular function from (3, -1, 0, 1) with DFP,
// BFGS, FR and PR (each conjugate-gradient method without and with restarts),
// all with line search kind 3, and prints for each run x1, x2 and F, then the
// work counters and the optimality figure, followed by an empty line. Then it
// waits for one character on standard input (end of input ends the wait too).
// Exit status 1 when standard output lost any of it.
#include <cstdio>

#include "powell.h"
#include "standard_output.h"

namespace {

using Method = int (*)(Powell&);

struct Run {
  const char* label;
  Method method;
};

// The '0' flag of "%-0.10lg" has no effect beside '-' and without a width, so
// "%-.10lg" prints exactly the same text.
const Run kRuns[] = {
    {"DFP:  ", [](Powell& p) { return p.DFP(p.lineSearchKind); }},
    {"BFGS: ", [](Powell& p) { return p.BFGS(p.lineSearchKind); }},
    {"FR:   ", [](Powell& p) { return p.FR(p.lineSearchKind, 0); }},
    {"FR:   ", [](Powell& p) { return p.FR(p.lineSearchKind, 1); }},
    {"PR:   ", [](Powell& p) { return p.PR(p.lineSearchKind, 0); }},
    {"PR:   ", [](Powell& p) { return p.PR(p.lineSearchKind, 1); }},
};

}  // namespace

int main() {
  Powell problem;
  for (const Run& run : kRuns) {
    problem.x[0] = 3.0;
    problem.x[1] = -1.0;
    problem.x[2] = 0.0;
    problem.x[3] = 1.0;
    const int optimality = run.method(problem);
    std::printf("%s x1 = %-.10lg   x2 = %-.10lg   F = %-.10lg\n", run.label, problem.x[0],
                problem.x[1], problem.f);
    std::printf("     cnls = %i   cnf = %i   cng = %i   optimality = %i\n\n", problem.cnls,
                problem.cnf, problem.cng, optimality);
  }
  std::getchar();
  return finish_output();
}
