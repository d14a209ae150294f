#include "Model.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

namespace {

const cx_dl I(0.0, 1.0);

// [z 1 - h]^-1 by the library's general inverse. An exactly singular matrix
// (eta = 0 with z on a band energy) is reported as Armadillo's own errors are,
// on standard error after "error: ", and thrown; Armadillo versions differ in
// the wording and in whether they print it.
arma::cx_mat resolvent(cx_dl z, const arma::cx_mat& h)
{
    const arma::cx_mat M = z * arma::eye<arma::cx_mat>(2, 2) - h;
    arma::cx_mat G;
    if (!arma::inv(G, M)) {
        const char* message = "inv(): matrix seems singular";
        std::cerr << "\nerror: " << message << std::endl;
        throw std::runtime_error(message);
    }
    return G;
}

arma::cx_mat spectral(const arma::cx_mat& G)
{
    return (G.t() - G) / I;
}

}  // namespace

arma::cx_mat model::H(double kx, double ky, double kz)
{
    const PauliVector d = lattice.d(trig(kx, ky, kz));
    arma::cx_mat h(2, 2);
    h(0, 0) = cx_dl(d.z, 0.0);
    h(1, 0) = cx_dl(d.x, d.y);
    h(0, 1) = cx_dl(d.x, -d.y);
    h(1, 1) = cx_dl(-d.z, 0.0);
    return h;
}

arma::cx_mat model::HInt(double kx, double ky, double kz, cx_dl Sigma)
{
    arma::cx_mat h = H(kx, ky, kz);
    h(0, 0) += Sigma;
    h(1, 1) += Sigma;
    return h;
}

arma::cx_mat model::vitesse_zz(double kz)
{
    const PauliVector u = lattice.velocity(Component::zz, trig(0.0, 0.0, kz));
    arma::cx_mat v(2, 2, arma::fill::zeros);
    v(0, 0) = cx_dl(u.z, 0.0);
    v(1, 1) = cx_dl(-u.z, 0.0);
    return v;
}

arma::cx_mat model::vitesse_xx(double kx)
{
    const PauliVector u = lattice.velocity(Component::xx, trig(kx, 0.0, 0.0));
    arma::cx_mat v(2, 2);
    v(0, 0) = cx_dl(u.z, 0.0);
    v(1, 1) = cx_dl(-u.z, 0.0);
    v(0, 1) = v(1, 0) = cx_dl(u.x, 0.0);
    return v;
}

arma::cx_mat model::GreenR(double omega, double kx, double ky, double kz)
{
    return resolvent(cx_dl(omega + mu, eta), H(kx, ky, kz));
}

arma::cx_mat model::GreenRInt(double omega, double kx, double ky, double kz, cx_dl Sigma)
{
    return resolvent(cx_dl(omega + mu, eta), HInt(kx, ky, kz, Sigma));
}

arma::cx_mat model::A(double omega, double kx, double ky, double kz)
{
    return spectral(GreenR(omega, kx, ky, kz));
}

arma::cx_mat model::AInt(double omega, double kx, double ky, double kz, cx_dl Sigma)
{
    return spectral(GreenRInt(omega, kx, ky, kz, Sigma));
}
