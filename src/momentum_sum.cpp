#include "momentum_sum.h"

#include "slabs.h"
#include "trace.h"

double distributed_trace(boost::mpi::communicator world, model m, double e, double w,
                         d_vector K, int Nk, const Sigma& self_energy)
{
    const auto partial = [&](const d_vector& Kz) {
        if (m.Interaction) {
            const cx_dl S_ew = self_energy.at(e + w);
            const cx_dl S_e = self_energy.at(e);
            return Trace_integrandeInt(m, e, w, S_e, S_ew, K, Kz) / static_cast<double>(Nk);
        }
        return Trace_integrande(m, e, w, K, Kz) / static_cast<double>(Nk);
    };
    return exchange_slabs(world, K, partial);
}

MomentumSum direct_momentum_sum(const boost::mpi::communicator& world, const model& m,
                                const d_vector& K, int Nk, const Sigma& self_energy)
{
    return [&world, &m, &K, Nk, &self_energy](double e, double w) {
        return distributed_trace(world, m, e, w, K, Nk, self_energy);
    };
}
