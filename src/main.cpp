// optcond: optical conductivity sigma_zz(w) of the two-band Weyl semimetal,
// by the Kubo formula with spectral functions, one line of "test.dat" per
// frequency. Every process runs this same recipe; the momentum sum of every
// energy point (momentum_sum.h) is shared out over the processes.
#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "Model.h"
#include "Sigma.h"
#include "Sigma_check.h"
#include "accuracy.h"
#include "cli.h"
#include "config.h"
#include "constants.h"
#include "continuum.h"
#include "continuum_density.h"
#include "density.h"
#include "density_plan.h"
#include "inputs.h"
#include "memory.h"
#include "momentum_sum.h"
#include "output.h"
#include "progress.h"
#include "quadrature.h"
#include "quote.h"
#include "reading.h"
#include "sum_rule.h"
#include "stop_signal.h"
#include "threads.h"
#include "tools.h"
#include "warnings.h"

namespace {

using optcond::two_pi;

// A mesh set by the key Nt whose densities are predicted off by more than
// this is warned about (sigma comes out about ten times closer: Nt = 256
// predicts 9.3e-3 and puts sigma off by 7.2e-4 at w = 3..8, beta 20, eta 0.01).
constexpr double continuum_warning_error = 1e-2;

// The mesh of the infinite lattice for the frequencies `freqs`: Nt, or the
// default, or the low-energy mesh when every spectral peak lies in the
// exact part.
struct ContinuumMesh {
    int Nt;
    bool low_energy;
};
ContinuumMesh continuum_mesh(const Parameters& p, const d_vector& freqs)
{
    // Where the run's spectral peaks can sit: |p| = |e + mu| and |e + w +
    // mu| over its energies, with ten widths to spare. A self-energy shifts
    // and widens them by its own amounts: no bound is taken there.
    const double thermal = p.adaptive() ? 40 / p.beta : p.cut / p.beta;
    double reach = 0;
    for (const double w : freqs) reach = std::max(reach, std::abs(p.mu) + std::abs(w) + thermal + 10 * p.eta);
    const bool low_energy = !p.Interaction && reach <= low_energy_reach;
    return {p.Nt > 0 ? p.Nt : low_energy ? low_energy_continuum_mesh() : default_continuum_mesh(), low_energy};
}

// The densities of the infinite lattice on the mesh the run asks for,
// built over every process, with what the record keeps of them: the mesh,
// the predicted errors of the densities and of the eps-integral (sampled at
// the energies where each frequency's integrand is sharpest), and, in the
// clean limit, the Drude weight.
ContinuumDensities build_continuum_lattice(const boost::mpi::communicator& world,
                                           const Parameters& p, const Sigma& self_energy,
                                           const d_vector& freqs, RunRecord& record,
                                           Progress& progress, double& eps_relative_error)
{
    const auto [Nt, low_energy] = continuum_mesh(p, freqs);
    ContinuumDensities rho = build_continuum_densities(
        world, Nt, [&](double x) { progress.prepare("building the densities", x); }, p.component());
    progress.update(0);
    if (p.has("Nt") && !low_energy && rho.predicted_error() > continuum_warning_error)
        warn("param.dat: key \"Nt\" has value " + std::to_string(p.Nt) +
             ": the densities' predicted relative error is " + optcond::shown(rho.predicted_error(), 2) +
             ", which can put sigma off by ~" + optcond::shown(0.1 * rho.predicted_error(), 1) +
             " above |d| = " + optcond::shown(rho.switch_over(), 2) + "; use Nt >= " +
             std::to_string(default_continuum_mesh()) + " (the default)");
    nlohmann::ordered_json info = {{"densities", rho.describe()}};
    info["mesh_choice"] = p.Nt > 0 ? "key Nt"
                          : low_energy
                              ? "low energy: every spectral peak of the run lies below |d| = " +
                                    optcond::shown(low_energy_reach, 2) +
                                    ", in the exact part; the mesh enters only through the tails"
                              : "default";
    if (p.clean_limit()) {
        info["drude_weight"] = continuum::drude_weight(rho, p.beta, p.mu);
        info["drude_weight_meaning"] =
            "coefficient D of delta(w) in Re sigma; the intraband part integrates to D/2 over w > 0";
    } else {
        const model m{p.beta, p.mu, p.eta, p.Interaction};
        double worst = 0;
        for (const double w : freqs)
            for (const double e : {-p.mu - 0.5 * w, 0.0, -w}) {
                const Resolvents z = point_resolvents(m, self_energy, e, w);
                const double T = continuum::trace(rho, z);
                if (T > 0) worst = std::max(worst, continuum::trace_error(rho, z) / T);
            }
        info["eps_integral_relative_error"] = worst;
        eps_relative_error = worst;
        info["eps_integral_panels"] = {{"points_per_panel", continuum::points_per_panel},
                                       {"coarse_step", continuum::coarse}};
    }
    record.set("continuum", std::move(info));
    return rho;
}

// The record's parts of one frequency, when the run asks for them.
std::optional<std::pair<double, double>> band_parts(bool bands, double intra, double inter)
{
    if (!bands) return std::nullopt;
    return std::pair<double, double>{intra, inter};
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

    // A thread count the OpenMP runtime cannot start fails only at the first
    // parallel loop: said here, before anything is touched.
    const int threads = choose_thread_count(world);
    inputs::stop_if_any_failed(world, check_thread_count(threads, usable_cpus()));
    const int on_node = memory::processes_on_node(world);
    inputs::stop_if_any_failed(world, memory::check_run_memory(p, memory::room_per_process(on_node)));

    const d_vector freqs = linspace(p.emin, p.emax, p.Ne, true);
    Sigma self_energy;
    std::uint64_t table_hash = 0;
    if (p.Interaction) {
        const reading::Table table = reading::read_table_checked(optcond::table_file);
        inputs::stop_if_any_failed(world, table.error);
        self_energy.mod_values(table.freqs, table.values);
        // Over the energies of the run's quadrature: the window grids, or
        // the whole of every adaptive interval.
        std::string problem = check_self_energy_table(
            self_energy, needed_energy_range(p, freqs));
        if (problem.empty()) problem = inputs::check_total_broadening(self_energy, p, freqs);
        inputs::stop_if_any_failed(world, problem);
        table_hash = inputs::table_hash(table.freqs, table.values);
    }
    // The slab exchange only stays in step if all processes loop alike.
    const std::string differ =
        inputs::compare_across_processes(world, inputs::parameters_hash(p), table_hash);
    inputs::stop_if_any_failed(world, coordinator ? differ : "");
    const int Nf = std::min<int>(p.Ne, static_cast<int>(freqs.size()));
    // The adaptive integral's first panels, counted before any is made.
    inputs::stop_if_any_failed(
        world, inputs::check_first_panels(p, d_vector(freqs.begin(), freqs.begin() + Nf), self_energy));
    // The density road's nodes follow from the smallest broadening the run
    // meets (eta, or eta - Im Sigma over the energies visited); their memory
    // counts one node array per thread.
    std::optional<DensityPlan> density;
    if (p.Method == "density") {
        const CheckedPlan c = plan_density_run(world, p, self_energy);
        inputs::stop_if_any_failed(world, c.error);
        density = c.plan;
    }

    const d_vector K = linspace(0, two_pi, p.Nk, false);
    const model m{p.beta, p.mu, p.eta, p.Interaction};

    if (!p.Interaction)
        std::cout << "Model WSM without Interaction. beta=" << m.beta << ". mu = " << m.mu << "."
                  << std::endl;

    const d_vector all(freqs.begin(), freqs.begin() + Nf);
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
    const accuracy::RunGrids grids{p.beta, p.eta, p.Nw, p.continuum() ? 0 : p.Nk, p.cut,
                                   all, p.adaptive(), p.tol};
    if (!p.clean_limit())
        for (const std::string& text :
             accuracy::grid_warnings(grids, p.Interaction ? &self_energy : nullptr))
            warn(text);
    // Per frequency on process 0, those a restart keeps first (read back from
    // the earlier record): sigma(w), the estimated error of its energy
    // integral and, with the window quadrature, the parts of it.
    const KeptEstimates kept = kept_estimates(output.kept_results(), !p.adaptive());
    d_vector spectrum = kept.sigma, quadrature_errors = kept.error;
    std::vector<accuracy::WindowLoss> losses = kept.losses;
    Progress progress(Nf - first, coordinator && is_terminal(2));

    // The momentum sums of a window by the road the run asked for, chosen
    // once: the direct sum at every energy point, or the lattice densities,
    // built once, summed against at every energy point.
    std::optional<LatticeDensities> rho;
    std::optional<ContinuumDensities> infinite;
    // The continuum road's eps-integral error, relative to T: every energy
    // point carries it, so the energy integral's estimate does too.
    double eps_relative_error = 0;
    WindowSums sums_of;
    if (p.continuum() && first < Nf) {
        // Its mesh chosen for the whole spectrum: a restart computes on the
        // lattice of the lines it keeps.
        infinite = build_continuum_lattice(world, p, self_energy, all, output.record(), progress,
                                           eps_relative_error);
        sums_of = continuum_window_sums(world, *infinite, m, self_energy, p.Bands);
    } else if (density && first < Nf) {
        const auto start = std::chrono::steady_clock::now();
        rho = build_densities(world, p.Nk, density->Nd,
                              [&](double x) { progress.prepare("building the densities", x); },
                              p.component());
        const std::chrono::duration<double> build = std::chrono::steady_clock::now() - start;
        progress.update(0);
        output.record().set_density(density->Nd, density->predicted_error, density->q_min,
                                    build.count());
        sums_of = density_window_sums(world, *rho, m, self_energy, p.Bands);
    } else {
        sums_of = direct_window_sums(world, m, K, p.Nk, self_energy, p.component(), p.Bands);
    }

    // The f-sum rule's right side, on the road's lattice (with a self-energy
    // its occupations are energy integrals: minutes at a small eta - Im Sigma).
    // A restart that computes nothing builds no lattice: the record keeps the
    // earlier run's.
    const bool kept_everything = first > 0 && first == Nf;
    if (!kept_everything) {
        const nlohmann::ordered_json rule = sum_rule::right_side_record(
            world, p, self_energy, infinite ? infinite->mesh() : continuum_mesh(p, all).Nt,
            rho ? &*rho : nullptr, [&](const char* what, double x) { progress.prepare(what, x); });
        progress.update(0);
        if (coordinator)
            output.record().edit([&](nlohmann::ordered_json& data) {
                data["f_sum_rule"] = rule;
                if (p.clean_limit() && infinite)
                    data["f_sum_rule"]["drude_half"] = 0.5 * data["continuum"]["drude_weight"].get<double>();
            });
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
    // test.dat is cut only now: a run stopped or failed in the long steps
    // above leaves the earlier spectrum and its record as they were.
    output.begin();
    if (!output.error().empty()) std::exit(1);  // process 0 alone: its exit ends the job

    for (int f = first; f < Nf; ++f) {
        const double w = freqs[f];
        progress.make_room();
        std::cout << "Frequency w=" << w << std::endl;
        if (p.clean_limit()) {
            // No energy integral left: the delta functions fix the energy.
            if (coordinator) {
                // All of it interband: the intraband part is D delta(w).
                spectrum.push_back(continuum::clean_interband(*infinite, m.beta, m.mu, w));
                quadrature_errors.push_back(NAN);
                output.add(f, w, spectrum.back(), std::nullopt, 0,
                           band_parts(p.Bands, 0.0, spectrum.back()));
            }
            progress.update(f + 1 - first);
            continue;
        }
        std::cout << "computation of boundaries" << std::endl;
        const quadrature::Interval range = p.adaptive() ? quadrature::adaptive_interval(m.beta, w, p.tol)
                                                        : quadrature::window_interval(m.beta, w, p.cut);
        std::cout << "New boundaries found. Wmin = " << range.lo << ". Wmax = " << range.hi << std::endl;

        const auto report = [&](double part) { progress.update(f - first, part); };
        const quadrature::Problem problem = quadrature::adaptive_problem(p, self_energy, w);
        quadrature::Integral r =
            p.adaptive() ? quadrature::adaptive_integral(world, sums_of, problem, report)
                         : quadrature::window_integral(world, sums_of, m.beta, w, p.Nw, p.cut, report);
        if (coordinator) {
            r.error += eps_relative_error * std::abs(r.sigma);
            spectrum.push_back(r.sigma);
            quadrature_errors.push_back(r.error);
            losses.push_back(r.window);
            output.add(f, w, r.sigma, std::isnan(r.error) ? std::nullopt : std::optional<double>(r.error),
                       r.points, band_parts(p.Bands, r.intra, r.inter),
                       p.adaptive() ? std::nullopt : std::optional<accuracy::WindowLoss>(r.window));
        }
        progress.update(f + 1 - first);
    }
    progress.clear();
    if (coordinator && !p.clean_limit()) {
        // Without the kept lines' estimates, over the new lines alone, and said.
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
                                                       p.Interaction, eps_relative_error)
                         : accuracy::quadrature_warning(over, spectrum, losses, p.cut, p.Nw);
        if (!text.empty()) warn(text);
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
