// The momentum-summed Kubo trace of one energy point, the innermost and most
// expensive step of a run.
//
// Production integrands use the closed 2x2 form of the closed-form kernel
// (kernel.h); the plain:: versions evaluate the same sums point by point with
// the model's matrices and are the reference for the closed form.
#pragma once

#include <functional>

#include "Model.h"
#include "component.h"
#include "types.h"

// Momentum-summed Kubo trace, Re sum Tr[v_z A(e) v_z A(e + w)], normalised by
// 4 pi n^3 on the full grid K^3, and by 4 pi n^2 on K x K x Kz (a kz slab,
// the caller divides by Nk). The interacting form takes Sigma(e) and
// Sigma(e + w). An empty K gives NaN, an empty slab 0. A sum that is not real
// (a NaN entering it) stops the process with a diagnostic.
double Trace_integrande(model m, double e, double w, d_vector K);
double Trace_integrande(model m, double e, double w, d_vector K, d_vector Kz);
double Trace_integrandeInt(model m, double e, double w, cx_dl S_e, cx_dl S_ew,
                           d_vector K, d_vector Kz);

// Slab traces of kz planes that each stand for several planes of the grid:
// the sum over i of weights[i] times the slab trace over the plane Kz[i]
// alone. kz and 2 pi - kz give the same trace, so a run sums the distinct
// planes of the half grid, weighted by 1 or 2. Spread over the threads of the
// process; the value does not depend on their number.
double Trace_integrande(model m, double e, double w, const d_vector& K, const d_vector& Kz,
                        const d_vector& weights);
double Trace_integrandeInt(model m, double e, double w, cx_dl S_e, cx_dl S_ew, const d_vector& K,
                           const d_vector& Kz, const d_vector& weights);

// The weighted slab traces above at every energy of `energies`, in one pass
// of the threads of the process: value i is the call above with energies[i]
// (and, for an interacting model, S_e[i] = Sigma(e) and S_ew[i] =
// Sigma(e + w); both empty for the free model), to the bit. The calling
// thread is told finished(n) as the sums of the first n energies are done.
d_vector Trace_integrandes(model m, const d_vector& energies, double w, const cd_vector& S_e,
                           const cd_vector& S_ew, const d_vector& K, const d_vector& Kz,
                           const d_vector& weights,
                           const std::function<void(std::size_t)>& finished = {});

// The weighted slab sums of either component at every energy, with the band
// parts when `bands` (else intra and inter are 0), normalised as the slab
// traces: Trace_integrandes' values to the bit for sigma_zz. A value that is
// not finite is evaluated again point by point (plain::trace_parts).
std::vector<BandParts> Trace_parts(Component c, bool bands, model m, const d_vector& energies,
                                   double w, const cd_vector& S_e, const cd_vector& S_ew,
                                   const d_vector& K, const d_vector& Kz, const d_vector& weights,
                                   const std::function<void(std::size_t)>& finished = {});

// The same sums evaluated point by point with the model's 2x2 matrices:
// the reference for the closed forms above.
namespace plain {
double Trace_integrande(model m, double e, double w, d_vector K);
double Trace_integrande(model m, double e, double w, d_vector K, d_vector Kz);
double Trace_integrandeInt(model m, double e, double w, cx_dl S_e, cx_dl S_ew,
                           d_vector K, d_vector Kz);

// Any component with its band parts (component.h), over K x K x Kz and
// normalised by 4 pi n^2 like the slab traces: v A_e v A_ew with the
// component's vertex matrix, and the parts from the projectors of H(k),
// sum over s, s' of Tr[v P_s A_e P_s v P_s' A_ew P_s'] (a Weyl node, |d|^2 <
// node_r, half to each part). Interacting when m.Interaction, with Sigma(e)
// = S_e and Sigma(e + w) = S_ew.
BandParts trace_parts(Component c, model m, double e, double w, cx_dl S_e, cx_dl S_ew,
                      const d_vector& K, const d_vector& Kz);
}  // namespace plain

