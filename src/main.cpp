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
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Sigma.h"
#include "Sigma_check.h"
#include "accuracy.h"
#include "cli.h"
#include "config.h"
#include "constants.h"
#include "filling.h"
#include "frequency_grid.h"
#include "input_file.h"
#include "inputs.h"
#include "memory.h"
#include "optics.h"
#include "output.h"
#include "progress.h"
#include "quadrature.h"
#include "quote.h"
#include "reading.h"
#include "restart.h"
#include "road.h"
#include "scan.h"
#include "sum_rule.h"
#include "startup.h"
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
                      const std::vector<accuracy::WindowLoss>& losses, const d_vector& densities)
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
    const std::string mesh = road.densities_warning(over, spectrum, densities);
    if (!mesh.empty()) warn(mesh);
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

// The band levels of p's road whose occupations fix a filling, resolving an
// occupation of width s; a road without a grid checks its plan first (the
// continuum road computes one lattice). Collective.
filling::Levels filling_levels(const boost::mpi::communicator& world, const Parameters& p, double s)
{
    const std::unique_ptr<Road> road = make_road(p);
    if (!road->momentum_grid()) inputs::stop_if_any_failed(world, road->check_plan(world, Sigma{}));
    return road->band_levels(world, s);
}

// A run at a given filling: p with the mu that holds it on the road's own
// levels, said on the console, and its record in `solved`; p itself
// otherwise (and for a scan, whose points are solved each).
Parameters at_filling(const boost::mpi::communicator& world, const Parameters& p,
                      nlohmann::ordered_json& solved)
{
    if (!p.fixed_filling() || p.Scan) return p;
    filling::Solution x;
    std::string error;
    filling::Levels levels;
    if (!p.Interaction) {
        levels = filling_levels(world, p, filling::occupation_width(p.beta, p.eta));
        error = filling::solve_free(levels, p.beta, p.eta, p.filling, x);
    } else {
        // The table is read again, with its checks over the run's energies,
        // once mu is known.
        const reading::Table table = reading::read_table_checked(optcond::table_file);
        inputs::stop_if_any_failed(world, table.error);
        Sigma self_energy;
        self_energy.mod_values(table.freqs, table.values);
        filling::TableOccupation occupied;
        const std::string problem =
            filling::table_occupation(self_energy, p.beta, p.eta, p.lattice().d_max(), occupied);
        inputs::stop_if_any_failed(
            world, problem.empty() ? "" : "param.dat: key \"filling\": " + std::string(optcond::table_file) + ": " + problem);
        levels = filling_levels(world, p, occupied.width());
        error = filling::solve_table(levels, occupied, p.filling, x);
    }
    inputs::stop_if_any_failed(world, error.empty() ? "" : "param.dat: key \"filling\": " + error);
    std::cout << "Filling " << p.filling << ": mu = " << optcond::shown(x.mu, 12) << std::endl;
    solved = filling::record(p.filling, x, levels);
    Parameters q = p;
    q.mu = x.mu;
    return q;
}

// One spectrum of the run: the run's own, or a point of a scan with its
// columns in spectra.dat and its entry in the record.
struct Spectrum {
    Parameters p;
    const Sigma* self_energy;
    std::string columns;
    nlohmann::ordered_json entry;
};

// The points of a scan, each with its self-energy table, checked over the
// run's frequencies `freqs` before anything is touched: scan.dat read and
// parsed, every point's values, every table read once and checked at each
// point that uses it. One agreement of the processes for all of it (a
// process that read another scan.dat must not loop through other checks),
// then their inputs compared. `tables` holds the tables by path.
std::vector<Spectrum> scan_spectra(const boost::mpi::communicator& world, const Parameters& p,
                                   const d_vector& freqs, const Road& road, scan::Scan& s,
                                   std::map<std::string, Sigma>& tables)
{
    std::vector<Spectrum> spectra;
    std::string error;
    const input_file::Read file = input_file::read_regular(scan::file, scan::file_cap);
    if (!file.error.empty())
        error = std::string(scan::file) + ": cannot be read: " + file.error +
                (file.missing ? "; Scan T reads the points from scan.dat in the working directory" : "");
    if (error.empty()) error = scan::parse(file.text, p, s);
    for (std::size_t i = 0; error.empty() && i < s.points.size(); ++i)
        error = scan::check_point(p, s.points[i], i);
    std::uint64_t hash = std::hash<std::string>{}(file.text);
    // A point's table, read once for all the points that name it, into the
    // points' hash; false, with the error naming the point, when unreadable.
    const auto read_table = [&](const std::string& path, const std::string& name) {
        if (tables.count(path)) return true;
        const reading::Table t = reading::read_table_checked(path);
        if (!t.error.empty()) {
            error = name + ": " + t.error;
            return false;
        }
        tables[path].mod_values(t.freqs, t.values);
        hash = hash * 1099511628211u ^ inputs::table_hash(t.freqs, t.values);
        return true;
    };
    // The points at a given filling have their mu solved before their tables
    // are checked over the point's energies, on the road's levels for the
    // narrowest occupation among them: a collective, for which the processes
    // first agree on the points.
    inputs::stop_if_any_failed(world, error);
    const std::string points_differ =
        inputs::compare_across_processes(world, inputs::parameters_hash(p), hash);
    inputs::stop_if_any_failed(world, world.rank() == 0 ? points_differ : "");
    if (s.fixed_filling()) {
        // With interaction each point's occupation is of its table, read
        // here (and not again below).
        std::vector<filling::TableOccupation> occupied(s.points.size());
        double width = INFINITY;
        for (std::size_t i = 0; error.empty() && i < s.points.size(); ++i) {
            const scan::Point& x = s.points[i];
            if (!x.fixed_filling) continue;
            if (!p.Interaction) {
                width = std::min(width, filling::occupation_width(x.beta, x.eta));
                continue;
            }
            const std::string path = x.table.empty() ? optcond::table_file : x.table;
            const std::string name = scan::point_name(x, i);
            if (!read_table(path, name)) break;
            const std::string problem =
                filling::table_occupation(tables[path], x.beta, x.eta, p.lattice().d_max(), occupied[i]);
            if (!problem.empty()) error = name + ": table " + optcond::quoted(path) + ": " + problem;
            width = std::min(width, occupied[i].width());
        }
        inputs::stop_if_any_failed(world, error);
        const filling::Levels levels = filling_levels(world, p, width);
        for (std::size_t i = 0; error.empty() && i < s.points.size(); ++i) {
            scan::Point& x = s.points[i];
            if (!x.fixed_filling) continue;
            filling::Solution solution;
            const std::string problem =
                p.Interaction ? filling::solve_table(levels, occupied[i], x.filling, solution)
                              : filling::solve_free(levels, x.beta, x.eta, x.filling, solution);
            if (!problem.empty()) error = scan::point_name(x, i) + ": " + problem;
            x.mu = solution.mu;
        }
    }
    for (std::size_t i = 0; error.empty() && i < s.points.size(); ++i) {
        const scan::Point& x = s.points[i];
        const Parameters q = scan::point_parameters(p, x);
        const std::string path = !p.Interaction ? "" : x.table.empty() ? optcond::table_file : x.table;
        const std::string name = scan::point_name(x, i);
        if (p.Interaction && !read_table(path, name)) break;
        const Sigma& table = tables[path];
        if (p.Interaction) {
            std::string problem = check_self_energy_table(table, needed_energy_range(q, freqs));
            if (problem.empty()) problem = inputs::check_total_broadening(table, q, freqs);
            // The checks name the run's own table: say the point's.
            const std::string own = std::string(optcond::table_file) + ": ";
            if (problem.compare(0, own.size(), own) == 0) problem.erase(0, own.size());
            if (!problem.empty()) error = name + ": table " + optcond::quoted(path) + ": " + problem;
        }
        if (error.empty())
            error = inputs::check_first_panels(q, freqs, table, road.widest_first_panel());
        if (error.empty() && p.Transport) error = transport::check(q, table);
        if (!error.empty() && error.compare(0, name.size(), name) != 0) error = name + ": " + error;
        nlohmann::ordered_json entry = {{"mu", q.mu}, {"beta", q.beta}, {"eta", q.eta}};
        if (x.fixed_filling) entry["filling"] = x.filling;
        if (s.has("table")) entry["table"] = file_identity(path);
        spectra.push_back({q, &table, scan::spectra_columns(s, i), std::move(entry)});
    }
    inputs::stop_if_any_failed(world, error);
    const std::string differ = inputs::compare_across_processes(world, inputs::parameters_hash(p), hash);
    inputs::stop_if_any_failed(world, world.rank() == 0 ? differ : "");
    return spectra;
}

// The spectrum `s` over the frequencies first .. Nf - 1 of `freqs` on the
// built road, its lines counted from `line` in a scan (the progress from the
// run's first line computed, `started`); with the accuracy check of the
// whole spectrum (the lines a restart keeps, `kept`, too).
void compute_spectrum(const boost::mpi::communicator& world, const Road& road, const Spectrum& s,
                      const d_vector& freqs, int first, int Nf, int line, int started,
                      const KeptEstimates& kept, RunOutput& output, Progress& progress)
{
    const Parameters& p = s.p;
    const bool coordinator = world.rank() == 0;
    const model m{p.beta, p.mu, p.eta, p.Interaction, p.lattice()};
    const WindowSums sums_of = road.window_sums(world, m, *s.self_energy, output.channels());
    d_vector spectrum = kept.sigma, quadrature_errors = kept.error, densities = kept.densities;
    std::vector<accuracy::WindowLoss> losses = kept.losses;
    for (int f = first; f < Nf; ++f) {
        const double w = freqs[f];
        progress.make_room();
        std::cout << "Frequency w=" << w << std::endl;
        const auto report = [&](double part) { progress.update(line + f - started, part); };
        const quadrature::Integral r =
            frequency_integral(world, road, sums_of, p, *s.self_energy, m, w, output.channels(), report);
        if (coordinator) {
            spectrum.push_back(r.sigma);
            // The energy integral's part for its warning, the densities' for theirs.
            quadrature_errors.push_back(r.error - r.densities);
            densities.push_back(r.densities);
            losses.push_back(r.window);
            // No window loss where no energy was sampled.
            output.add(line + f, w, r.channels,
                       std::isnan(r.error) ? std::nullopt : std::optional<double>(r.error), r.points,
                       p.adaptive() || r.points == 0 ? std::nullopt
                                                     : std::optional<accuracy::WindowLoss>(r.window),
                       road.momentum_grid() || r.points == 0 ? std::nullopt
                                                             : std::optional<double>(r.densities),
                       s.columns);
        }
        progress.update(line + f + 1 - started);
    }
    progress.clear();
    if (coordinator && road.has_energy_integral()) {
        const d_vector all(freqs.begin(), freqs.begin() + Nf);
        const d_vector computed(freqs.begin() + first, freqs.begin() + std::max(first, Nf));
        warn_of_accuracy(p, road, kept, first, Nf, all, computed, spectrum, quadrature_errors, losses,
                         densities);
    }
}

// The spectra a run computes: the one of param.dat, or every point of its
// scan, each with its self-energy table (`tables`, by path) checked over the
// run's frequencies; for a scan, the road made anew for the point it is
// planned for (`plan`, `planned`).
struct RunSpectra {
    std::map<std::string, Sigma> tables;
    scan::Scan scan;
    std::vector<Spectrum> spectra;
    std::size_t planned = 0;
};

RunSpectra spectra_of_run(const boost::mpi::communicator& world, const Parameters& p,
                          const d_vector& freqs, const d_vector& all, Parameters& plan,
                          std::unique_ptr<Road>& road)
{
    RunSpectra r;
    if (!p.Scan) {
        r.tables[""] = checked_self_energy(world, p, freqs);
        inputs::stop_if_any_failed(world, transport::check(p, r.tables[""]));
        inputs::stop_if_any_failed(world, optics::check(p, r.tables[""], all));
        r.spectra.push_back({p, &r.tables[""], "", nullptr});
        // The adaptive integral's first panels, counted before any is made.
        inputs::stop_if_any_failed(
            world, inputs::check_first_panels(p, all, r.tables[""], road->widest_first_panel()));
        return r;
    }
    inputs::stop_if_any_failed(world, optics::check(p, Sigma(), all));
    r.spectra = scan_spectra(world, p, all, *road, r.scan, r.tables);
    std::vector<Parameters> points;
    std::vector<const Sigma*> of;
    for (const Spectrum& x : r.spectra) {
        points.push_back(x.p);
        of.push_back(x.self_energy);
    }
    r.planned = road->plan_point(points, of, all);
    plan = r.spectra[r.planned].p;
    road = make_road(plan);
    return r;
}

// The grid's warnings of every spectrum, before any is computed.
void warn_of_grids(const std::vector<Spectrum>& spectra, const Road& road, const d_vector& all)
{
    if (!road.has_energy_integral()) return;
    for (const Spectrum& x : spectra) {
        const accuracy::RunGrids grids{x.p.beta, x.p.eta, x.p.Nw, road.momentum_grid(), x.p.cut,
                                       all, x.p.adaptive(), x.p.tol, x.p.lattice().axis_speed() / 2};
        for (const std::string& text :
             accuracy::grid_warnings(grids, x.p.Interaction ? x.self_energy : nullptr))
            warn(text);
    }
}

// With Transport T, after the spectrum: the dc kinetic coefficients on the
// built road, into transport.dat and the record.
void write_transport(const boost::mpi::communicator& world, const Road& road, const Parameters& p,
                     const Sigma& self_energy, RunOutput& output)
{
    const model m{p.beta, p.mu, p.eta, p.Interaction, p.lattice()};
    const transport::Coefficients c = transport::compute(world, road, p, self_energy, m);
    if (world.rank() != 0) return;
    output.add_transport({transport::table_header(p), transport::table_line(p, c)}, transport::section(p, c));
    if (!c.reached)
        warn("Transport T: the energy integral of the kinetic coefficients stopped above the "
             "tolerance (" + std::to_string(c.points) + " energies); their errors are in test.json");
}

// With Transport T, a scan's point `i` after its spectrum: the point's dc
// kinetic coefficients into its record entry `entry`.
void point_transport(const boost::mpi::communicator& world, const Road& road, const Spectrum& s,
                     std::size_t i, nlohmann::ordered_json& entry)
{
    const Parameters& p = s.p;
    const model m{p.beta, p.mu, p.eta, p.Interaction, p.lattice()};
    const transport::Coefficients c = transport::compute(world, road, p, *s.self_energy, m);
    if (world.rank() != 0) return;
    entry["transport"] = transport::section(p, c);
    if (!c.reached)
        warn("Transport T: scan point " + std::to_string(i + 1) +
             ": the energy integral of the kinetic coefficients stopped above the tolerance (" +
             std::to_string(c.points) + " energies); their errors are in test.json");
}

// Process 0, the end of a scan with Transport T: transport.dat whole, a line
// per point from the record's points (those a restart kept, and the new).
void write_scan_transport(const std::vector<Spectrum>& spectra, RunOutput& output)
{
    std::vector<std::string> lines = {transport::scan_table_header(spectra.front().p)};
    output.record().edit([&](nlohmann::ordered_json& data) {
        const nlohmann::ordered_json& points = data["points"];
        for (std::size_t i = 0; i < points.size() && i < spectra.size(); ++i)
            lines.push_back(std::to_string(i + 1) + "  " +
                            transport::table_line(spectra[i].p, transport::from_section(points[i].at("transport"))));
    });
    output.add_transport(lines, nullptr);
}

// With Optics T, after the spectrum: Im sigma by Kramers-Kronig from Re sigma
// on the internal grid, and the optical constants at the run's frequencies
// (`all`), into optics.dat and the record.
void write_optics(const boost::mpi::communicator& world, const Road& road, const Parameters& p,
                  const Sigma& self_energy, const d_vector& all, RunOutput& output, Progress& progress)
{
    d_vector w, sigma1;
    nlohmann::ordered_json f_sum;
    if (world.rank() == 0)
        output.record().edit([&](const nlohmann::ordered_json& data) {
            for (const auto& r : data["results"]) {
                w.push_back(r["w"].get<double>());
                sigma1.push_back(r["sigma"].get<double>());
            }
            if (data.contains("f_sum_rule")) f_sum = data["f_sum_rule"];
        });
    const optics::Result r = optics::compute(world, road, p, self_energy, all, w, sigma1, f_sum, progress);
    if (world.rank() != 0) return;
    std::vector<std::string> lines = {optics::table_header()};
    for (const std::string& line : optics::table_lines(p, r)) lines.push_back(line);
    std::vector<nlohmann::ordered_json> fields;
    for (std::size_t i = 0; i < w.size(); ++i) fields.push_back(optics::result_fields(p, r, i));
    output.add_optics(lines, optics::section(p, r), fields);
    if (const std::string text = optics::coverage_warning(r); !text.empty()) warn(text);
}

// The files a scan reads (scan.dat and its tables), which a restart compares.
nlohmann::ordered_json scan_inputs(const scan::Scan& s, const std::vector<Spectrum>& spectra)
{
    nlohmann::ordered_json files = {{"file", file_identity(scan::file)},
                                    {"tables", nlohmann::ordered_json::array()}};
    if (s.has("table"))
        for (const Spectrum& x : spectra) files["tables"].push_back(x.entry["table"]);
    return files;
}

// Process 0, a scan: spectra.dat's header and its points' columns, and the
// record's "scan".
void start_scan_output(RunOutput& output, const scan::Scan& s, const std::vector<Spectrum>& spectra,
                       std::size_t planned, int Nf)
{
    std::vector<std::string> columns;
    for (const Spectrum& x : spectra) columns.push_back(x.columns);
    output.scan_to(scan::spectra_header(s, {output.channels().begin(), output.channels().end()}),
                   columns, Nf);
    output.record().data()["scan"] = {{"file", file_identity(scan::file)},
                                      {"columns", s.columns},
                                      {"points", spectra.size()},
                                      {"planned_for_point", planned + 1}};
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
    const Parameters given = read_params(error);
    inputs::stop_if_any_failed(world, error);
    const std::string params_differ =
        inputs::compare_across_processes(world, inputs::parameters_hash(given), 0);
    inputs::stop_if_any_failed(world, coordinator ? params_differ : "");

    // A thread count the OpenMP runtime cannot start fails only at the first
    // parallel loop: said here, before anything is touched.
    const int threads = choose_thread_count(world);
    inputs::stop_if_any_failed(world, check_thread_count(threads, usable_cpus()));
    const int on_node = memory::processes_on_node(world);
    inputs::stop_if_any_failed(world, memory::check_run_memory(given, memory::room_per_process(on_node)));
    nlohmann::ordered_json solved_filling;
    const Parameters p = at_filling(world, given, solved_filling);
    // The road's parameters: the run's, or those of the scan's point it is
    // planned for.
    Parameters plan = p;
    std::unique_ptr<Road> road = make_road(plan);

    const d_vector freqs = run_frequencies(p);
    const int Nf = std::min<int>(p.Ne, static_cast<int>(freqs.size()));
    const d_vector all(freqs.begin(), freqs.begin() + Nf);
    RunSpectra run_spectra = spectra_of_run(world, p, freqs, all, plan, road);
    const std::vector<Spectrum>& spectra = run_spectra.spectra;
    const scan::Scan& s = run_spectra.scan;
    const std::size_t planned = run_spectra.planned;
    std::map<std::string, Sigma>& tables = run_spectra.tables;
    inputs::stop_if_any_failed(world, road->check_plan(world, *spectra[planned].self_energy));

    if (!p.Interaction && !p.Scan)
        std::cout << "Model WSM without Interaction. beta=" << p.beta << ". mu = " << p.mu << "."
                  << std::endl;

    // A scan's lines are its points' spectra one after the other.
    d_vector lines;
    for (std::size_t i = 0; i < spectra.size(); ++i) lines.insert(lines.end(), all.begin(), all.end());
    const nlohmann::ordered_json scan_files = p.Scan && coordinator ? scan_inputs(s, spectra) : nullptr;
    RunOutput output(world, p, lines, {p.Method, threads, scan_files}, stop);
    if (!output.error().empty()) {
        // Said by process 0. Known to all, the job ends cleanly; known to
        // process 0 alone, its exit makes mpirun end the others.
        if (output.error_everywhere()) return 1;
        std::exit(1);
    }
    std::cout << world.size() << std::endl;
    if (!output.restart_note().empty()) std::cout << output.restart_note() << std::endl;
    if (p.Interaction) std::cout << "Getting real Frequency and Self" << std::endl;
    if (p.Scan && coordinator) start_scan_output(output, s, spectra, planned, Nf);
    if (coordinator && !solved_filling.is_null()) output.record().set("filling", solved_filling);

    const int first = output.first_frequency();
    // The checks and the warnings are those of the whole spectrum, kept
    // lines and new: a restart gives what an uninterrupted run does.
    warn_of_grids(spectra, *road, all);
    // Per frequency on process 0, those a restart keeps first (read back from
    // the earlier record): sigma(w), the estimated error of its energy
    // integral and, with the window quadrature, the parts of it.
    const KeptEstimates kept = kept_estimates(output.kept_results(), !p.adaptive());
    const int total = static_cast<int>(lines.size());
    Progress progress(total - first, coordinator && is_terminal(2));

    // The road's densities or grid, built once for every spectrum.
    // With Optics T the road is built for the internal grid's frequencies
    // too (the continuum road's mesh covers them).
    d_vector built_for = all;
    if (p.Optics && !p.Scan) {
        const d_vector x = optics::run_internal_grid(p, tables[""], all);
        built_for.insert(built_for.end(), x.begin(), x.end());
    }
    if (first < total || p.Transport || p.Optics)
        road->build(world, *spectra[planned].self_energy, built_for, output.record(), progress);
    // A scan's points have no f-sum rule of their own yet: it is a check of
    // single runs.
    if (!p.Scan)
        record_f_sum_right_side(world, *road, p, tables[""], all, first > 0 && first == Nf, output,
                                progress);
    // test.dat is cut only now: a run stopped or failed in the long steps
    // above leaves the earlier spectrum and its record as they were.
    output.begin();
    if (!output.error().empty()) std::exit(1);  // process 0 alone: its exit ends the job

    // A restart goes on at the point and frequency where the earlier run
    // stopped; the kept lines of that point count in its accuracy check.
    const std::size_t first_point = p.Scan ? static_cast<std::size_t>(first / std::max(1, Nf)) : 0;
    for (std::size_t i = first_point; i < spectra.size(); ++i) {
        const int line = static_cast<int>(i) * Nf;
        const int from = std::max(0, first - line);
        if (p.Scan)
            std::cout << "Scan point " << i + 1 << " of " << spectra.size() << ": mu = " << spectra[i].p.mu
                      << ", beta = " << spectra[i].p.beta << ", eta = " << spectra[i].p.eta
                      << (s.points[i].fixed_filling ? ", filling = " + optcond::shown(s.points[i].filling, 12) : "")
                      << std::endl;
        const nlohmann::ordered_json& all_kept = output.kept_results();
        nlohmann::ordered_json mine = nlohmann::ordered_json::array();
        for (int f = 0; f < from && line + f < static_cast<int>(all_kept.size()); ++f)
            mine.push_back(all_kept[line + f]);
        compute_spectrum(world, *road, spectra[i], freqs, from, Nf, line, first,
                         p.Scan ? kept_estimates(mine, !spectra[i].p.adaptive()) : kept, output, progress);
        if (!p.Scan) continue;
        nlohmann::ordered_json entry = spectra[i].entry;
        if (p.Transport) point_transport(world, *road, spectra[i], i, entry);
        output.end_point(std::move(entry), static_cast<std::size_t>(Nf));
    }
    if (p.Transport && !p.Scan) write_transport(world, *road, p, tables[""], output);
    if (p.Transport && p.Scan && coordinator) write_scan_transport(spectra, output);
    if (p.Optics && !p.Scan) write_optics(world, *road, p, tables[""], all, output, progress);
    if (coordinator && !p.Scan)
        output.record().edit([&](nlohmann::ordered_json& data) {
            sum_rule::add_left_side(data["f_sum_rule"], data["results"], p.Grid == "linear");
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
    prefer_shared_memory_transport();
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
