#include "slabs.h"

#include <stdexcept>

Slab slab_of(int rank, int P, int n)
{
    // Position of the run in ascending kz: rank j >= 1 holds run j - 1,
    // the coordinator the last run, P - 1.
    const int run = rank == 0 ? P - 1 : rank - 1;
    const int base = n / P, extra = n % P;
    const int start = run * base + (run < extra ? run : extra);
    return {start, base + (run < extra ? 1 : 0)};
}

namespace {

d_vector slab_values(const d_vector& kz_values, Slab s)
{
    return d_vector(kz_values.begin() + s.start, kz_values.begin() + s.start + s.length);
}

// On a worker: the slab the coordinator sends. On the coordinator: sends every
// worker its slab and returns its own.
d_vector hand_out_slabs(const boost::mpi::communicator& world, const d_vector& kz_values)
{
    const int P = world.size();
    const int n = static_cast<int>(kz_values.size());
    if (world.rank() != 0) {
        unsigned long length = 0;
        world.recv(0, 0, length);
        d_vector Kz(length);
        double none = 0;  // an empty slab still gets its (empty) message
        world.recv(0, 0, Kz.empty() ? &none : Kz.data(), static_cast<int>(length));
        return Kz;
    }
    for (int j = 1; j < P; ++j) {
        const d_vector Kz = slab_values(kz_values, slab_of(j, P, n));
        const unsigned long length = Kz.size();
        world.send(j, 0, length);
        const double none = 0;
        world.send(j, 0, Kz.empty() ? &none : Kz.data(), static_cast<int>(length));
    }
    return slab_values(kz_values, slab_of(0, P, n));
}

}  // namespace

d_vector exchange_slab_values(const boost::mpi::communicator& world, const d_vector& kz_values,
                              std::size_t count, const SlabValues& partial)
{
    // The messages of `count` exchanges, in their order: every energy point
    // still has its slabs and its answers. Only the work moves:
    // a process evaluates all its values at the first energy point, on the
    // slab it was given there, which is the same at every energy point.
    d_vector T, first_slab;
    for (std::size_t i = 0; i < count; ++i) {
        const d_vector Kz = hand_out_slabs(world, kz_values);
        if (i == 0) {
            T = partial(Kz);
            if (T.size() != count) throw std::logic_error("exchange_slab_values: wrong number of values");
            first_slab = Kz;
        } else if (Kz != first_slab) {
            throw std::logic_error("exchange_slab_values: the slab changed within a window");
        }
        if (world.rank() != 0) {
            world.send(0, 1, T[i]);
            continue;
        }
        for (int j = 1; j < world.size(); ++j) {
            double value = 0;
            world.recv(j, 1, value);
            T[i] += value;
        }
    }
    return T;
}
