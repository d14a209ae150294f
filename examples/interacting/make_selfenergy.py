#!/usr/bin/env python3
"""Writes the example self-energy table Region1_SelfEnRA.dat.

Sigma(w) = -i gamma0 + g^2 / (w + i Gamma): a constant scattering rate plus the
retarded self-energy of hybridisation with a broadened local level at the
Fermi energy. It is analytic in the upper half plane, so its real and
imaginary parts obey the Kramers-Kronig relations, and Im Sigma <= 0.
"""
gamma0, g, Gamma = 0.02, 0.3, 0.5
lo, hi, n = -10.0, 10.0, 2001

with open("Region1_SelfEnRA.dat", "w") as out:
    for k in range(n):
        w = lo + (hi - lo) * k / (n - 1)
        sigma = -1j * gamma0 + g * g / (w + 1j * Gamma)
        out.write(f"{w:.6f} {sigma.real:.12e} {sigma.imag:.12e}\n")
