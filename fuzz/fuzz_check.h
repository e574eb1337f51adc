// The fuzz targets' own invariants: a broken one ends the run like a sanitizer report.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "invariant broken at line %d\n", line);
    std::abort();
}
