// Two-band Weyl semimetal on a simple cubic lattice (lattice constant 1,
// energies in the unit in which the hopping coefficients are 2):
//
//   H(k) = 2 sin kx sx + 2 sin ky sy - 2 (cos kx + cos ky + cos kz) sz
//
// with Weyl points at (0, pi, +-pi/2) and (pi, 0, +-pi/2). The frequency omega
// is measured from the chemical potential. Green's and spectral functions:
//
//   G(omega, k)   = [(omega + mu + i eta) 1 - H(k) - Sigma 1]^-1
//   A(omega, k)   = i (G - G^dagger)        (no 1/pi: tr A integrates to 4 pi)
//
// with Sigma = 0 for the free variants. d(k) and the vertices are the
// lattice's (lattice.h), this model's at its default mass 0 and tz 1.
#pragma once

#include <armadillo>

#include "Sigma.h"
#include "lattice.h"
#include "types.h"

class model {
public:
    double beta;       // inverse temperature
    double mu;         // chemical potential
    double eta;        // constant broadening, added in both variants
    bool Interaction;  // the run uses the tabulated self-energy
    Lattice lattice{};  // d(k) and the vertices

    arma::cx_mat H(double kx, double ky, double kz);
    arma::cx_mat HInt(double kx, double ky, double kz, cx_dl Sigma);
    // Current vertex along z: dH/dkz = 2 tz sin kz sz (tz = 1 today).
    arma::cx_mat vitesse_zz(double kz);
    // Current vertex along x: dH/dkx = 2 cos kx sx + 2 sin kx sz.
    arma::cx_mat vitesse_xx(double kx);
    arma::cx_mat GreenR(double omega, double kx, double ky, double kz);
    arma::cx_mat GreenRInt(double omega, double kx, double ky, double kz, cx_dl Sigma);
    arma::cx_mat A(double omega, double kx, double ky, double kz);
    arma::cx_mat AInt(double omega, double kx, double ky, double kz, cx_dl Sigma);
};

// zeta = omega + mu + i eta - Sigma at the two energies e and e + w of a
// point, free and with Sigma(e), Sigma(e + w): every closed form of the
// trace takes them from here, so that all round them alike.
inline Resolvents resolvents(const model& m, double e, double w)
{
    return {e + m.mu, m.eta, (e + w) + m.mu, m.eta};
}
inline Resolvents resolvents(const model& m, double e, double w, cx_dl S_e, cx_dl S_ew)
{
    return {(e + m.mu) - S_e.real(), m.eta - S_e.imag(), (e + w + m.mu) - S_ew.real(),
            m.eta - S_ew.imag()};
}

// The resolvents of the point (e, w) of a run: free, or dressed by the
// self-energy when the model is interacting. Sigma is read only then: looked
// up in the table (at e + w, then at e), or given, or taken at index i of the
// values looked up beforehand for a window (empty for a free model).
inline Resolvents point_resolvents(const model& m, const Sigma& self_energy, double e, double w)
{
    if (!m.Interaction) return resolvents(m, e, w);
    const cx_dl S_ew = self_energy.at(e + w);
    const cx_dl S_e = self_energy.at(e);
    return resolvents(m, e, w, S_e, S_ew);
}
inline Resolvents point_resolvents(const model& m, double e, double w, cx_dl S_e, cx_dl S_ew)
{
    return m.Interaction ? resolvents(m, e, w, S_e, S_ew) : resolvents(m, e, w);
}
inline Resolvents point_resolvents(const model& m, double e, double w, const cd_vector& S_e,
                                   const cd_vector& S_ew, std::size_t i)
{
    return m.Interaction ? resolvents(m, e, w, S_e[i], S_ew[i]) : resolvents(m, e, w);
}
