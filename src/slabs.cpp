#include "slabs.h"

#include "tools.h"

Slab slab_of(int rank, int P, int Nk)
{
    // Position of the run in ascending kz: rank j >= 1 holds run j - 1,
    // the coordinator the last run, P - 1.
    const int run = rank == 0 ? P - 1 : rank - 1;
    const int base = Nk / P, extra = Nk % P;
    const int start = run * base + (run < extra ? run : extra);
    return {start, base + (run < extra ? 1 : 0)};
}

namespace {

double partial_value(model m, double e, double w, const d_vector& K, const d_vector& Kz,
                     int Nk, Sigma& self_energy)
{
    if (m.Interaction) {
        const cx_dl S_ew = self_energy.at(e + w);
        const cx_dl S_e = self_energy.at(e);
        return Trace_integrandeInt(m, e, w, S_e, S_ew, K, Kz) / static_cast<double>(Nk);
    }
    return Trace_integrande(m, e, w, K, Kz) / static_cast<double>(Nk);
}

d_vector slab_values(const d_vector& K, Slab s)
{
    return d_vector(K.begin() + s.start, K.begin() + s.start + s.length);
}

}  // namespace

double distributed_trace(boost::mpi::communicator world, model m, double e, double w,
                         d_vector K, int Nk, Sigma& self_energy)
{
    const int P = world.size();
    if (world.rank() != 0) {
        unsigned long n = 0;
        world.recv(0, 0, n);
        d_vector Kz(n);
        world.recv(0, 0, Kz.data(), static_cast<int>(n));
        const double partial = partial_value(m, e, w, K, Kz, Nk, self_energy);
        world.send(0, 1, partial);
        return partial;
    }
    for (int j = 1; j < P; ++j) {
        const d_vector Kz = slab_values(K, slab_of(j, P, Nk));
        const unsigned long n = Kz.size();
        world.send(j, 0, n);
        world.send(j, 0, Kz.data(), static_cast<int>(n));
    }
    double T = partial_value(m, e, w, K, slab_values(K, slab_of(0, P, Nk)), Nk, self_energy);
    for (int j = 1; j < P; ++j) {
        double partial = 0;
        world.recv(j, 1, partial);
        T += partial;
    }
    return T;
}
