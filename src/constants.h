// Constants and file names shared by the units of optcond.
#pragma once

namespace optcond {

// 2 pi and 4 pi as the literals the grids and the normalisation are built from.
constexpr double two_pi = 6.283185307179586;
constexpr double four_pi = 12.566370614359172;

// Half-width of the energy window, in units of 1/beta: beyond it the thermal
// weight of the Kubo integral is negligible.
constexpr double default_window_cut = 5.5;

// Smallest relative tolerance of the adaptive energy integral: in double
// precision its sum rounds at up to 6e-15 of sigma on sharp peaks, and below
// about 3e-15 the refinement no longer meets tol (bench/adaptive_floor:
// against long-double references, every case met 1e-14 with its true error
// within 0.6 tol; at 1e-13 within 0.05 tol).
constexpr double smallest_tol = 1e-13;
// Relative tolerance of the adaptive energy integral when the key tol is not set.
constexpr double default_tol = 1e-6;
// Largest |mass| and |tz| of the model (keys mass and tz), in units of the
// in-plane hopping: the interesting phases lie within |mass| <= |tz| + 2,
// and far beyond the band is too wide for any grid at a broadening of the
// hoppings' scale.
constexpr double largest_model_term = 100;

constexpr const char* param_file = "param.dat";
constexpr const char* table_file = "Region1_SelfEnRA.dat";
constexpr const char* spin_up_table_file = "Region1_SelfEn.dat";
constexpr const char* output_file = "test.dat";

}  // namespace optcond
