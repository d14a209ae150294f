// optcond: optical conductivity sigma_zz(w) of the two-band Weyl semimetal,
// by the Kubo formula with spectral functions, one line of "test.dat" per
// frequency. Every process runs this same recipe; the momentum sum of every
// energy point (momentum_sum.h) is shared out over the processes.
#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Sigma.h"
#include "Sigma_check.h"
#include "accuracy.h"
#include "cli.h"
#include "config.h"
#include "constants.h"
#include "inputs.h"
#include "memory.h"
#include "output.h"
#include "progress.h"
#include "quadrature.h"
#include "quote.h"
#include "reading.h"
#include "road.h"
#include "sum_rule.h"
#include "stop_signal.h"
#include "threads.h"
#include "tools.h"
#include "transport.h"
#include "warnings.h"

namespace {

// The record's "f_sum_rule" with its right side on the road's lattice (with a
// self-energy its occupations are energy integrals: minutes at a small
// eta - Im Sigma). A restart that computes nothing builds no lattice: the
// record keeps the earlier run's, or says that it has none.
void record_f_sum_right_side(const boost::mpi::communicator& world, const Road& road,
                             const Parameters& p, const Sigma& self_energy, const d_vector& freqs,
                             bool kept_everything, RunOutput& output, Progress& progress)
{
    const bool coordinator = world.rank() == 0;
    if (!kept_everything) {
        const nlohmann::ordered_json rule = road.f_sum_right_side(world, self_energy, freqs, progress);
        progress.update(0);
        if (coordinator)
            output.record().edit([&](nlohmann::ordered_json& data) { data["f_sum_rule"] = rule; });
    } else if (coordinator) {
        output.record().edit([&](nlohmann::ordered_json& data) {
            if (!data.contains("f_sum_rule"))
                data["f_sum_rule"] = {{"component", p.Component},
                                      {"right_side", nullptr},
                                      {"right_side_note",
                                       "not computed: the restart kept every frequency, and the "
                                       "earlier run's record holds no right side"}};
        });
    }
}

// The accuracy check at the end of a run, over the frequencies `computed`
// now, or the whole spectrum `all` when a restart kept the estimates of its
// earlier lines.
void warn_of_accuracy(const Parameters& p, const Road& road, const KeptEstimates& kept, int first,
                      int Nf, const d_vector& all, const d_vector& computed, const d_vector& spectrum,
                      const d_vector& quadrature_errors,
                      const std::vector<accuracy::WindowLoss>& losses)
{
    const d_vector& over = kept.complete ? all : computed;
    if (!kept.complete)
        warn("Restart T: test.json holds no estimates of the window integral for the " +
             std::to_string(first) + " frequencies kept (a record of an earlier version): the "
             "accuracy check at the end " +
             (first < Nf ? "covers only the " + std::to_string(Nf - first) + " computed now"
                         : std::string("is not made, none being computed now")) +
             "; set Restart F to check them all");
    const std::string text =
        p.adaptive() ? accuracy::tolerance_warning(over, spectrum, quadrature_errors, p.tol,
                                                   p.Interaction, road.extra_relative_error())
                     : accuracy::quadrature_warning(over, spectrum, losses, p.cut, p.Nw);
    if (!text.empty()) warn(text);
}

// The self-energy table of an interacting run (empty for a free one), read
// and checked over the energies of the run's quadrature (the window grids,
// or the whole of every adaptive interval), and the same on every process:
// the slab exchange only stays in step if all processes loop alike.
Sigma checked_self_energy(const boost::mpi::communicator& world, const Parameters& p,
                          const d_vector& freqs)
{
    Sigma self_energy;
    std::uint64_t table_hash = 0;
    if (p.Interaction) {
        const reading::Table table = reading::read_table_checked(optcond::table_file);
        inputs::stop_if_any_failed(world, table.error);
        self_energy.mod_values(table.freqs, table.values);
        std::string problem = check_self_energy_table(self_energy, needed_energy_range(p, freqs));
        if (problem.empty()) problem = inputs::check_total_broadening(self_energy, p, freqs);
        inputs::stop_if_any_failed(world, problem);
        table_hash = inputs::table_hash(table.freqs, table.values);
    }
    const std::string differ =
        inputs::compare_across_processes(world, inputs::parameters_hash(p), table_hash);
    inputs::stop_if_any_failed(world, world.rank() == 0 ? differ : "");
    return self_energy;
}

int run(boost::mpi::communicator& world, StopOnSignal& stop)
{
    set_warning_rank(world.rank());
    const bool coordinator = world.rank() == 0;

    // Every input is read and checked before anything is allocated in
    // earnest and before "test.dat" is touched: a bad input must not cost
    // the spectrum of an earlier run.
    // Each check is agreed on by all processes (inputs::stop_if_any_failed),
    // so that a failure is said once, naming the process when it is not 0.
    // The parameters are compared first: from then on every process takes
    // the same road through the checks.
    std::string error;
    const Parameters p = read_params(error);
    inputs::stop_if_any_failed(world, error);
    const std::string params_differ =
        inputs::compare_across_processes(world, inputs::parameters_hash(p), 0);
    inputs::stop_if_any_failed(world, coordinator ? params_differ : "");
    const std::unique_ptr<Road> road = make_road(p);

    // A thread count the OpenMP runtime cannot start fails only at the first
    // parallel loop: said here, before anything is touched.
    const int threads = choose_thread_count(world);
    inputs::stop_if_any_failed(world, check_thread_count(threads, usable_cpus()));
    const int on_node = memory::processes_on_node(world);
    inputs::stop_if_any_failed(world, memory::check_run_memory(p, memory::room_per_process(on_node)));

    const d_vector freqs = linspace(p.emin, p.emax, p.Ne, true);
    const Sigma self_energy = checked_self_energy(world, p, freqs);
    inputs::stop_if_any_failed(world, transport::check(p, self_energy));
    const int Nf = std::min<int>(p.Ne, static_cast<int>(freqs.size()));
    const d_vector all(freqs.begin(), freqs.begin() + Nf);
    // The adaptive integral's first panels, counted before any is made.
    inputs::stop_if_any_failed(world,
                               inputs::check_first_panels(p, all, self_energy, road->widest_first_panel()));
    inputs::stop_if_any_failed(world, road->check_plan(world, self_energy));

    const model m{p.beta, p.mu, p.eta, p.Interaction, p.lattice()};
    if (!p.Interaction)
        std::cout << "Model WSM without Interaction. beta=" << m.beta << ". mu = " << m.mu << "."
                  << std::endl;

    RunOutput output(world, p, all, {p.Method, threads}, stop);
    if (!output.error().empty()) {
        // Said by process 0. Known to all, the job ends cleanly; known to
        // process 0 alone, its exit makes mpirun end the others.
        if (output.error_everywhere()) return 1;
        std::exit(1);
    }
    std::cout << world.size() << std::endl;
    if (!output.restart_note().empty()) std::cout << output.restart_note() << std::endl;
    if (p.Interaction) std::cout << "Getting real Frequency and Self" << std::endl;

    const int first = output.first_frequency();
    const d_vector computed(freqs.begin() + first, freqs.begin() + std::max(first, Nf));
    // The checks and the warnings are those of the whole spectrum, kept
    // lines and new: a restart gives what an uninterrupted run does.
    const accuracy::RunGrids grids{p.beta, p.eta, p.Nw, road->momentum_grid(), p.cut,
                                   all, p.adaptive(), p.tol};
    if (road->has_energy_integral())
        for (const std::string& text : accuracy::grid_warnings(grids, p.Interaction ? &self_energy : nullptr))
            warn(text);
    // Per frequency on process 0, those a restart keeps first (read back from
    // the earlier record): sigma(w), the estimated error of its energy
    // integral and, with the window quadrature, the parts of it.
    const KeptEstimates kept = kept_estimates(output.kept_results(), !p.adaptive());
    d_vector spectrum = kept.sigma, quadrature_errors = kept.error;
    std::vector<accuracy::WindowLoss> losses = kept.losses;
    Progress progress(Nf - first, coordinator && is_terminal(2));

    // The road's densities or grid, built once for the whole spectrum.
    if (first < Nf || p.Transport) road->build(world, self_energy, all, output.record(), progress);
    const WindowSums sums_of = road->window_sums(world, m, self_energy, output.channels());
    record_f_sum_right_side(world, *road, p, self_energy, all, first > 0 && first == Nf, output, progress);
    // test.dat is cut only now: a run stopped or failed in the long steps
    // above leaves the earlier spectrum and its record as they were.
    output.begin();
    if (!output.error().empty()) std::exit(1);  // process 0 alone: its exit ends the job

    for (int f = first; f < Nf; ++f) {
        const double w = freqs[f];
        progress.make_room();
        std::cout << "Frequency w=" << w << std::endl;
        const auto report = [&](double part) { progress.update(f - first, part); };
        const quadrature::Integral r =
            frequency_integral(world, *road, sums_of, p, self_energy, m, w, output.channels(), report);
        if (coordinator) {
            spectrum.push_back(r.sigma);
            quadrature_errors.push_back(r.error);
            losses.push_back(r.window);
            // No window loss where no energy was sampled.
            output.add(f, w, r.channels, std::isnan(r.error) ? std::nullopt : std::optional<double>(r.error),
                       r.points,
                       p.adaptive() || r.points == 0 ? std::nullopt
                                                     : std::optional<accuracy::WindowLoss>(r.window));
        }
        progress.update(f + 1 - first);
    }
    progress.clear();
    if (coordinator && road->has_energy_integral())
        warn_of_accuracy(p, *road, kept, first, Nf, all, computed, spectrum, quadrature_errors, losses);
    if (p.Transport) {
        const transport::Coefficients c = transport::compute(world, *road, p, self_energy, m);
        if (coordinator) output.add_transport({transport::table_header(p), transport::table_line(p, c)},
                                              transport::section(p, c));
        if (coordinator && !c.reached)
            warn("Transport T: the energy integral of the kinetic coefficients stopped above the "
                 "tolerance (" + std::to_string(c.points) + " energies); their errors are in test.json");
    }
    if (coordinator)
        output.record().edit([](nlohmann::ordered_json& data) {
            sum_rule::add_left_side(data["f_sum_rule"], data["results"]);
        });
    output.finish();
    std::cout << "Done" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Past a file-size limit a write then fails with EFBIG, which the
    // whole-line write of test.dat reports and cuts back, instead of the
    // signal killing the run mid-line without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // Answered before MPI starts, so that --help works where no MPI job can
    // start, and touches nothing; under a launcher only one process speaks.
    const CommandLine cl = parse_command_line(argc, argv);
    if (cl.action != CommandLine::run) {
        const bool failed = cl.action == CommandLine::error;
        if (!first_launched_process()) {
            // Only the speaking process carries the failure: a launcher
            // kills the job at the first non-zero status, and would take
            // the first process down before its message is out.
            return 0;
        }
        if (failed) std::cerr << cl.text + "\n" << std::flush;
        else std::cout << cl.text << std::flush;
        return failed ? 2 : 0;
    }
    // SIGTERM or SIGINT from here to the end: the record says so, and the
    // exit status is 128 + signal.
    StopOnSignal stop;
    boost::mpi::environment env(true);
    boost::mpi::communicator world;
    try {
        return run(world, stop);
    } catch (const std::exception& e) {
        // Take the whole job down: the other processes may be blocked in an
        // exchange with this one.
        std::cerr << "optcond: " + std::string(e.what()) + "\n" << std::flush;
        world.abort(1);
    }
    return 1;
}
