// Shared by the tests that need a smooth self-energy: a table of Sigma(x)
// sampled on the even grid x0 + step * k, k = 0 .. n - 1.
#pragma once

#include "Sigma.h"
#include "types.h"

template <class F>
Sigma sampled_table(double x0, double step, int n, F sigma_at)
{
    d_vector grid;
    cd_vector values;
    for (int k = 0; k < n; ++k) {
        const double x = x0 + step * k;
        grid.push_back(x);
        values.push_back(sigma_at(x));
    }
    Sigma s;
    s.mod_values(grid, values);
    return s;
}
