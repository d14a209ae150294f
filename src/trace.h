// The momentum-summed Kubo trace of one energy point, the innermost and most
// expensive step of a run.
//
// Production integrands use the closed 2x2 form of the closed-form kernel
// (kernel.h); the plain:: versions evaluate the same sums point by point with
// the model's matrices and are the reference for the closed form.
#pragma once

#include "Model.h"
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

// The same sums evaluated point by point with the model's 2x2 matrices:
// the reference for the closed forms above.
namespace plain {
double Trace_integrande(model m, double e, double w, d_vector K);
double Trace_integrande(model m, double e, double w, d_vector K, d_vector Kz);
double Trace_integrandeInt(model m, double e, double w, cx_dl S_e, cx_dl S_ew,
                           d_vector K, d_vector Kz);
}  // namespace plain

