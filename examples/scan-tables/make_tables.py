#!/usr/bin/env python3
"""Writes the three self-energy tables of the scan-tables example, one per
temperature as a DMFT loop would give them: sigma_beta10.dat, _beta20.dat
and _beta50.dat.

Sigma(w) = -i gamma + g^2 / (w + i Gamma): a scattering rate gamma that grows
with the temperature (gamma = 0.02 + 0.8 / beta, a rate linear in T) plus the
retarded self-energy of hybridisation with a broadened local level at the
Fermi energy. It is analytic in the upper half plane, so its real and
imaginary parts obey the Kramers-Kronig relations, and Im Sigma < 0.
"""
g, Gamma = 0.3, 0.5
lo, hi, n = -10.0, 10.0, 2001

for beta in (10, 20, 50):
    gamma = 0.02 + 0.8 / beta
    with open(f"sigma_beta{beta}.dat", "w") as out:
        for k in range(n):
            w = lo + (hi - lo) * k / (n - 1)
            sigma = -1j * gamma + g * g / (w + 1j * Gamma)
            out.write(f"{w:.6f} {sigma.real:.12e} {sigma.imag:.12e}\n")
