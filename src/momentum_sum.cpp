/*
 * Builds callables that evaluate the momentum sum at every energy of a window over the MPI
 * processes, sharing the work in one of two ways. The direct road splits the kz planes:
 * distinct_kz_planes cuts the grid down by symmetry, each process weights its slab with
 * mirror_weights, takes the trace, divides by Nk and passes the partial sums through
 * exchange_slab_values. The other roads split the energies by rank and thread in
 * shared_energy_values and meet in one reduction. Every callable keeps a reference to the
 * communicator, which must outlive it, and all processes must call it with the same window because
 * they exchange messages inside.
 */
#include "momentum_sum.h"

#include <boost/mpi/collectives/reduce.hpp>
#include <cmath>
#include <stdexcept>
#include <string>

#include "constants.h"
#include "kernel.h"
#include "slabs.h"
#include "trace.h"

namespace {

// Whether the planes of K pair up under k -> pi - k: the lattice must keep
// |d| and the weights under it, and the in-plane grid be mapped onto itself.
bool inversion_pairs(const d_vector& K, const Lattice& lattice)
{
    return lattice.pairs_kz_planes() && K.size() % 2 == 0 && is_periodic_grid(K);
}

void check_mirror(const Lattice& lattice)
{
    if (!lattice.mirrors_kz())
        throw std::logic_error("momentum sum: the half grid of kz planes needs the lattice's kz mirror");
}

}  // namespace

d_vector distinct_kz_planes(const d_vector& K, const Lattice& lattice)
{
    check_mirror(lattice);
    // An empty grid would still give a count of 1 below and read past its end.
    if (K.empty()) return {};
    // With pairing, Nk = 8 keeps planes 0 to 2 and Nk = 6 keeps planes 0 and 1, whose partners are
    // 3 and 2. Without it, Nk = 8 keeps planes 0 to 4.
    const std::size_t n = K.size(), count = inversion_pairs(K, lattice) ? n / 4 + 1 : n / 2 + 1;
    return d_vector(K.begin(), K.begin() + count);
}

// Over a full run of distinct planes the weights add up to Nk. For Nk = 8 with pairing they are 2,
// 4 and 2; without it they are 1, 2, 2, 2 and 1.
d_vector mirror_weights(const d_vector& K, const d_vector& Kz, const Lattice& lattice)
{
    check_mirror(lattice);
    const long n = static_cast<long>(K.size());
    const bool pairs = inversion_pairs(K, lattice);
    const auto mirror = [n](long j) { return j == 0 || 2 * j == n ? 1.0 : 2.0; };
    d_vector weights;
    weights.reserve(Kz.size());
    for (double kz : Kz) {
        // Rounding only proposes an index; the exact comparison with K[j] decides, so Kz must hold
        // values copied from K. A non-finite kz gets -1 and never reaches lround.
        const long j = std::isfinite(kz) ? std::lround(kz / optcond::two_pi * n) : -1;
        const bool on_grid = j >= 0 && j < n && K[j] == kz;
        if (!on_grid) weights.push_back(1.0);
        else if (!pairs || 2 * j > n) weights.push_back(mirror(j));
        else if (4 * j > n) weights.push_back(0.0);  // its partner stands for it
        else weights.push_back(4 * j == n ? mirror(j) : mirror(j) + mirror(n / 2 - j));
    }
    return weights;
}

namespace {

// Sigma(e + w), then Sigma(e), at every energy of a window.
void look_up(const Sigma& self_energy, const d_vector& energies, double w, cd_vector& S_e,
             cd_vector& S_ew)
{
    // The values are appended, so both vectors must come in empty for entry i to belong to energy
    // i.
    for (double e : energies) {
        S_ew.push_back(self_energy.at(e + w));
        S_e.push_back(self_energy.at(e));
    }
}

// The direct road for sigma_xx or with the band parts: the same slabs and
// messages, one value per channel and energy.
WindowSums component_window_sums(const boost::mpi::communicator& world, const model& m,
                                 const d_vector& K, int Nk, const Sigma& self_energy, Component c,
                                 const TraceChannels& out_of)
{
    // The communicator, model, grid and self-energy are held by reference and must outlive the
    // callable; the channel choice is copied.
    return [&world, &m, &K, Nk, &self_energy, c, out_of](const d_vector& energies, double w,
                                                         const std::function<void(std::size_t)>& done) {
        const std::size_t N = energies.size(), C = out_of.channels().size();
        const auto partial = [&](const d_vector& Kz) {
            const d_vector weights = mirror_weights(K, Kz, m.lattice);
            cd_vector S_e, S_ew;
            if (m.Interaction) look_up(self_energy, energies, w, S_e, S_ew);
            const std::vector<BandParts> T =
                Trace_parts(c, out_of.split(), m, energies, w, S_e, S_ew, K, Kz, weights, done);
            d_vector out(C * N);
            const double n = static_cast<double>(Nk);
            // Values lie channel by channel: with N = 3, channel 1 at energy 2 is out[5].
            for (std::size_t i = 0; i < N; ++i)
                for (std::size_t k = 0; k < C; ++k) out[k * N + i] = out_of.value(k, T[i]) / n;
            return out;
        };
        ChannelValues T(out_of.channels(), N,
                        exchange_slab_values(world, distinct_kz_planes(K, m.lattice), C * N, partial));
        done(N);
        return T;
    };
}

}  // namespace

// The callable refers to this function's own copies of world, m and K, which is sound because it
// is used up before the return.
double distributed_trace(boost::mpi::communicator world, model m, double e, double w,
                         d_vector K, int Nk, const Sigma& self_energy)
{
    // A window of one energy: the same messages and bits as a sum of its own.
    return direct_window_sums(world, m, K, Nk, self_energy)({e}, w, [](std::size_t) {}).of(channel::sigma)[0];
}

WindowSums direct_window_sums(const boost::mpi::communicator& world, const model& m,
                              const d_vector& K, int Nk, const Sigma& self_energy, Component c,
                              const Channels& channels)
{
    // Made before the road is chosen, so an unsupported channel throws at set-up and not in the
    // middle of a window.
    const TraceChannels out_of(channels, "the direct road");
    if (c != Component::zz || out_of.split())
        return component_window_sums(world, m, K, Nk, self_energy, c, out_of);
    return [&world, &m, &K, Nk, &self_energy](const d_vector& energies, double w,
                                              const std::function<void(std::size_t)>& done) {
        const auto partial = [&](const d_vector& Kz) {
            const d_vector weights = mirror_weights(K, Kz, m.lattice);
            cd_vector S_e, S_ew;
            if (m.Interaction) look_up(self_energy, energies, w, S_e, S_ew);
            d_vector T = Trace_integrandes(m, energies, w, S_e, S_ew, K, Kz, weights, done);
            for (double& t : T) t /= static_cast<double>(Nk);
            return T;
        };
        ChannelValues T(Channels(), energies.size(),
                        exchange_slab_values(world, distinct_kz_planes(K, m.lattice), energies.size(), partial));
        done(energies.size());
        return T;
    };
}

namespace {

// The energies shared out by rank and thread, one value per channel and
// energy: value(e, w, out, N) writes out[0], out[N], out[2 N] ... (N
// energies, the layout of ChannelValues).
WindowSums shared_energy_values(const boost::mpi::communicator& world, const Channels& channels,
                                std::function<void(double e, double w, double* out, std::size_t N)> value)
{
    // The channels and value are copied, so only the communicator has to stay alive, besides
    // whatever value itself refers to.
    return [&world, channels, value](const d_vector& energies, double w,
                                     const std::function<void(std::size_t)>& done) {
        const std::size_t n = energies.size(), P = world.size(), r = world.rank();
        const std::size_t width = channels.size();
        ChannelValues mine(channels, n);
        double* const at = mine.flat().data();
        // The process's energies over its threads, each value found by one
        // thread: no sum across threads, so no dependence on their number.
        std::string failure;
        // Signed copies serve the OpenMP loop. With P = 3 and n = 7, rank 1 takes energies 1 and
        // 4; a rank at or beyond n takes none.
        const long first = static_cast<long>(r), count = static_cast<long>(n);
#pragma omp parallel for schedule(dynamic)
        for (long i = first; i < count; i += static_cast<long>(P)) {
            // An exception may not leave an OpenMP parallel region, so the first message is kept
            // and thrown after the loop as std::runtime_error, whatever its original type. The
            // remaining energies are still evaluated.
            try {
                value(energies[i], w, at + i, n);
            } catch (const std::exception& x) {
#pragma omp critical(shared_energy_failure)
                if (failure.empty()) failure = x.what();
            }
        }
        if (!failure.empty()) throw std::runtime_error(failure);
        if (P == 1) {
            done(n);
            return mine;
        }
        ChannelValues T(channels, n);
        // The sum reproduces each value because one rank alone fills an entry and the others must
        // hold zero there. Only rank 0 receives the result.
        boost::mpi::reduce(world, at, static_cast<int>(width * n), T.flat().data(), std::plus<double>(), 0);
        done(n);
        return T;
    };
}

}  // namespace

WindowSums shared_energy_sums(const boost::mpi::communicator& world,
                              std::function<double(double e, double w)> value)
{
    // Sigma is the single channel, so the stride N is not needed.
    return shared_energy_values(world, Channels(), [value](double e, double w, double* out, std::size_t) {
        out[0] = value(e, w);
    });
}

WindowSums shared_energy_parts(const boost::mpi::communicator& world, const Channels& channels,
                               std::function<BandParts(double e, double w)> value)
{
    const TraceChannels out_of(channels, "the trace's band parts");
    return shared_energy_values(world, channels, [out_of, value](double e, double w, double* out, std::size_t N) {
        out_of.put(value(e, w), out, N);
    });
}

WindowSums density_window_sums(const boost::mpi::communicator& world, const LatticeDensities& rho,
                               const model& m, const Sigma& self_energy, const Channels& channels)
{
    if (TraceChannels(channels, "the density road").split())
        return shared_energy_parts(world, channels, [&rho, &m, &self_energy](double e, double w) {
            if (!m.Interaction) return rho.trace_parts(m, e, w);
            // Sigma(e + w) is looked up first but passed last; keep the two in step with the
            // argument order.
            const cx_dl S_ew = self_energy.at(e + w);
            const cx_dl S_e = self_energy.at(e);
            return rho.trace_parts(m, e, w, S_e, S_ew);
        });
    return shared_energy_sums(world, [&rho, &m, &self_energy](double e, double w) {
        if (!m.Interaction) return rho.trace(m, e, w);
        const cx_dl S_ew = self_energy.at(e + w);
        const cx_dl S_e = self_energy.at(e);
        return rho.traceInt(m, e, w, S_e, S_ew);
    });
}
