#include "Sigma.h"

namespace {

// Column of npoints entries, entry i = value(i).
template <typename Value>
arma::vec column(int npoints, Value value)
{
    const arma::uword n = static_cast<arma::uword>(npoints);
    arma::vec out(n, arma::fill::none);
    for (arma::uword i = 0; i < n; ++i)
        out[i] = value(i);
    return out;
}

// Sigma at the query points: Re and Im are interpolated separately, which is
// linear interpolation of the complex function itself. Points outside the
// table get not-a-number in both parts.
cd_vector interpolate(Sigma& table, const arma::vec& query, const char* method)
{
    const arma::vec grid(table.wgrid);
    arma::vec re, im;
    arma::interp1(grid, table.convert_SR_to_arma(), query, re, method, arma::datum::nan);
    arma::interp1(grid, table.convert_SI_to_arma(), query, im, method, arma::datum::nan);

    const cx_dl I(0.0, 1.0);
    cd_vector out;
    out.reserve(query.n_elem);
    for (arma::uword k = 0; k < query.n_elem; ++k)
        out.push_back(re[k] + I * im[k]);
    return out;
}

}  // namespace

arma::vec Sigma::convert_freq_to_arma()
{
    return column(npoints, [this](arma::uword i) { return wgrid[i]; });
}

arma::vec Sigma::convert_SR_to_arma()
{
    return column(npoints, [this](arma::uword i) { return S[i].real(); });
}

arma::vec Sigma::convert_SI_to_arma()
{
    return column(npoints, [this](arma::uword i) { return S[i].imag(); });
}

// "*linear" trusts the grid to be ascending and skips the sort and the
// duplicate removal of "linear": this is the lookup of the energy loop.
cx_dl Sigma::at(double w)
{
    const arma::vec query{w};
    return interpolate(*this, query, "*linear")[0];
}

cd_vector Sigma::interpolation(d_vector points)
{
    const arma::vec query(points);
    return interpolate(*this, query, "linear");
}
