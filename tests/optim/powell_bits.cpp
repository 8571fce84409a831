// Prints, for every method and line-search kind, the final point, value and
// counters of a run on Powell's function from (3, -1, 0, 1), with every double
// in hexadecimal: two builds agree only if they agree to the last bit.
#include <cstdio>

#include "powell.h"

int main() {
  Powell p;
  const char* names[] = {"DFP", "BFGS", "FR", "FR restart", "PR", "PR restart"};
  for (int kind = 0; kind <= 3; ++kind) {
    for (int method = 0; method < 6; ++method) {
      p.x[0] = 3.0;
      p.x[1] = -1.0;
      p.x[2] = 0.0;
      p.x[3] = 1.0;
      int figure = 0;
      switch (method) {
        case 0: figure = p.DFP(kind); break;
        case 1: figure = p.BFGS(kind); break;
        case 2: figure = p.FR(kind, 0); break;
        case 3: figure = p.FR(kind, 1); break;
        case 4: figure = p.PR(kind, 0); break;
        default: figure = p.PR(kind, 1); break;
      }
      std::printf("kind %d %-10s x = %a %a %a %a  f = %a  %d %d %d %d\n", kind, names[method],
                  p.x[0], p.x[1], p.x[2], p.x[3], p.f, p.cnls, p.cnf, p.cng, figure);
    }
  }
  return 0;
}
