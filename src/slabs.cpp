#include "slabs.h"

#include <boost/mpi/nonblocking.hpp>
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

// On a worker: the slab the coordinator sends.
d_vector received_slab(const boost::mpi::communicator& world)
{
    unsigned long length = 0;
    world.recv(0, 0, length);
    d_vector Kz(length);
    double none = 0;  // an empty slab still gets its (empty) message
    world.recv(0, 0, Kz.empty() ? &none : Kz.data(), static_cast<int>(length));
    return Kz;
}

}  // namespace

d_vector exchange_slab_values(const boost::mpi::communicator& world, const d_vector& kz_values,
                              std::size_t count, const SlabValues& partial)
{
    // The messages of `count` exchanges, in their order: every energy point
    // still has its slabs and its answers. Only the work moves:
    // a process evaluates all its values at the first energy point, on the
    // slab it was given there, which is the same at every energy point.
    if (world.rank() != 0) {
        d_vector T, first_slab;
        for (std::size_t i = 0; i < count; ++i) {
            const d_vector Kz = received_slab(world);
            if (i == 0) {
                T = partial(Kz);
                if (T.size() != count) throw std::logic_error("exchange_slab_values: wrong number of values");
                first_slab = Kz;
            } else if (Kz != first_slab) {
                throw std::logic_error("exchange_slab_values: the slab changed within a window");
            }
            world.send(0, 1, T[i]);
        }
        return T;
    }
    // The coordinator posts every exchange's slabs at once, in the order of
    // the exchanges and, within each, of the ranks, then evaluates its own
    // slab: a worker then finds its messages waiting and answers all its
    // values in a row, where one exchange after the other would wait a
    // message's round trip per worker and energy point with every core idle.
    // The answers are added in exchange and rank order, as they always were.
    const int P = world.size(), n = static_cast<int>(kz_values.size());
    std::vector<d_vector> slabs(P);
    std::vector<unsigned long> lengths(P);
    for (int j = 1; j < P; ++j) {
        slabs[j] = slab_values(kz_values, slab_of(j, P, n));
        lengths[j] = slabs[j].size();
    }
    static const double none = 0;  // an empty slab still gets its (empty) message
    std::vector<boost::mpi::request> sent;
    sent.reserve(2 * count * static_cast<std::size_t>(P - 1));
    for (std::size_t i = 0; i < count; ++i)
        for (int j = 1; j < P; ++j) {
            sent.push_back(world.isend(j, 0, lengths[j]));
            sent.push_back(world.isend(j, 0, slabs[j].empty() ? &none : slabs[j].data(), static_cast<int>(lengths[j])));
        }
    d_vector T = count > 0 ? partial(slab_values(kz_values, slab_of(0, P, n))) : d_vector();
    if (T.size() != count) throw std::logic_error("exchange_slab_values: wrong number of values");
    for (std::size_t i = 0; i < count; ++i)
        for (int j = 1; j < P; ++j) {
            double value = 0;
            world.recv(j, 1, value);
            T[i] += value;
        }
    boost::mpi::wait_all(sent.begin(), sent.end());
    return T;
}
