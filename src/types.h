// Shared numeric types of optcond.
#pragma once

#include <complex>
#include <vector>

typedef std::vector<double> d_vector;
typedef std::complex<double> cx_dl;
typedef std::vector<cx_dl> cd_vector;

// zeta_e = pe + i qe and zeta_ew = pw + i qw of one energy point, the
// arguments of the closed forms of the trace (Model.h forms them).
struct Resolvents {
    double pe, qe, pw, qw;
};
