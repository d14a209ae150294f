// Shared numeric types of optcond.
#pragma once

#include <complex>
#include <vector>

typedef std::vector<double> d_vector;
typedef std::complex<double> cx_dl;
typedef std::vector<cx_dl> cd_vector;
