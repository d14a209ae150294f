#include "output.h"

#include <boost/mpi/collectives.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iostream>
#include <stdexcept>

#include "constants.h"
#include "input_file.h"
#include "phase.h"
#include "scan.h"
#include "stop_signal.h"
#include "version.h"
#include "warnings.h"

namespace {

constexpr const char* record_file = "test.json";
constexpr const char* bands_file = "bands.dat";
constexpr const char* transport_file = "transport.dat";
constexpr const char* optics_file = "optics.dat";

// The header of "bands.dat": its columns by name.
std::string bands_header(const Channels& channels)
{
    std::string s = "# w";
    for (const std::string& name : channels) s += "    " + name;
    return s;
}

// A line of "bands.dat", in the number format of "test.dat": w and every
// channel, `value(c)` of channel c.
template <class Value>
std::string bands_line(double w, const Channels& channels, const Value& value)
{
    std::ostringstream s;
    s << w;
    for (std::size_t c = 0; c < channels.size(); ++c) s << "    " << value(c);
    return s.str();
}

// A line of "spectra.dat": the point's columns, then w and every channel,
// each the shortest text that reads back as the number.
std::string spectra_line(const std::string& point_columns, double w, const ChannelIntegrals& values)
{
    const auto exact = [](double x) {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, x);
        return std::string(buf, r.ptr);
    };
    std::string s = point_columns + "    " + exact(w);
    for (std::size_t c = 0; c < values.channels().size(); ++c) s += "    " + exact(values.at(c));
    return s;
}

}  // namespace

RunOutput::RunOutput(const boost::mpi::communicator& world, const Parameters& p,
                     const d_vector& freqs, const Description& what, StopOnSignal& stop)
    : coordinator_(world.rank() == 0),
      total_(static_cast<int>(freqs.size())),
      launcher_(launcher_pid()),
      record_(record_file, coordinator_),
      stop_(stop)
{
    // Armed before anything is written; a signal from here on waits for the
    // lock, taken while the run's start is decided and again while begin()
    // writes the first record.
    stop_.arm([this](int signal, pid_t sender) { this->stop(signal, sender); }, [this] { resume(); },
              std::chrono::milliseconds(coordinator_ ? 0 : 5000));
    record_.before_each_write([this] { sync_lines(); });
    std::unique_lock<std::mutex> hold(mutex_);
    // Who is who, for a signal passed on and for the record's word on its sender.
    identity_of_0_ = coordinator_ ? process_identity() : std::string();
    if (world.size() > 1) {
        boost::mpi::broadcast(world, identity_of_0_, 0);
        boost::mpi::gather(world, ::getpid(), pids_, 0);
    } else {
        pids_ = {::getpid()};
    }

    RestartPlan& plan = plan_;
    // Process 0 alone reads the earlier files and takes test.dat (opened, not
    // yet cut, and locked against a second run in this directory); -1 tells
    // the others to stop. Nothing is changed before that has succeeded.
    int start = 0;
    if (coordinator_) {
        const input_file::Read param = input_file::read_regular(optcond::param_file, input_file::param_cap);
        std::istringstream param_text(param.text);
        const nlohmann::ordered_json table =
            p.Interaction ? file_identity(optcond::table_file) : nlohmann::ordered_json();
        nlohmann::ordered_json inputs = run_inputs(read_parameter_tokens(param_text), what.method, table);
        if (!what.scan.is_null()) inputs["scan"] = what.scan;
        if (p.Restart)
            error_ = plan_restart(optcond::output_file, record_file, inputs, freqs, plan);
        if (error_.empty()) {
            out_ = std::make_unique<LineFile>(optcond::output_file, true);
            if (!out_->is_open()) {
                error_ = "test.dat: cannot open for writing: " + out_->error();
                // A finished run continued: nothing to compute, but the run
                // still takes test.dat (the lock against a second run) and
                // records the restart; say so, and that nothing was lost.
                if (p.Restart && plan.start == total_)
                    error_ += "; Restart T writes even when every frequency is done (it locks "
                              "test.dat and records the restart in test.json): the earlier "
                              "run's test.dat is complete and was left as it was";
            }
        }
        std::string lock_warning;
        if (error_.empty()) error_ = out_->lock(lock_warning);
        if (!lock_warning.empty()) warn(lock_warning);
        // Every other output is known writable before test.dat is cut: one
        // that is not must not cost the earlier spectrum.
        if (error_.empty() && p.Bands)
            if (const std::string why = LineFile::check(bands_file); !why.empty())
                error_ = std::string(bands_file) + ": cannot open for writing: " + why;
        if (error_.empty() && p.Scan)
            if (const std::string why = LineFile::check(scan::spectra_file); !why.empty())
                error_ = std::string(scan::spectra_file) + ": cannot open for writing: " + why;
        if (error_.empty() && p.Transport)
            if (const std::string why = LineFile::check(transport_file); !why.empty())
                error_ = std::string(transport_file) + ": cannot open for writing: " + why;
        if (error_.empty() && p.Optics)
            if (const std::string why = LineFile::check(optics_file); !why.empty())
                error_ = std::string(optics_file) + ": cannot open for writing: " + why;
        if (error_.empty())
            if (const std::string why = record_.check_writable(); !why.empty())
                error_ = std::string(record_file) + ": the run record cannot be written (" + why +
                         "); a restart needs it: remove what is in its way, or start the run in a "
                         "directory of its own";
        start = error_.empty() ? plan.start : -1;

        record_.data()["inputs"] = inputs;
        record_.data()["model"] = model_record(p.lattice());
        record_.data()["processes"] = world.size();
        record_.data()["threads"] = what.threads;
    }
    if (world.size() > 1) boost::mpi::broadcast(world, start, 0);
    if (start < 0) {
        if (coordinator_) std::cerr << error_ + "\n" << std::flush;
        hold.unlock();
        if (error_.empty()) error_ = "the restart was refused by process 0";
        everywhere_ = true;
        out_.reset();
        return;
    }
    start_ = start;

    if (coordinator_ && plan.earlier_run) {
        if (plan.earlier_version != program_version())
            warn("Restart T: the earlier part of test.dat was computed by optcond " +
                 (plan.earlier_version.empty() ? std::string("of unknown version")
                                               : plan.earlier_version) +
                 ", this is " + program_version());
        record_.keep_results(plan.results);
        record_.keep_warnings(plan.warnings);
        kept_ = plan.results;
        record_.data()["restart"] = {{"kept_frequencies", plan.start},
                                     {"earlier_version", plan.earlier_version}};
        // Nothing left to compute: the run builds no lattice, and its lines
        // are described by the earlier run's sections.
        if (plan.start > 0 && plan.start == total_)
            for (const auto& [key, section] : plan.sections.items()) record_.data()[key] = section;
    }
    if (p.Restart)
        note_ = "Restart: " + std::to_string(start_) + " of " + std::to_string(total_) +
                " frequencies kept from test.dat";
    bands_wanted_ = p.Bands;
    scan_ = p.Scan;
    transport_wanted_ = p.Transport;
    optics_wanted_ = p.Optics;
    channels_ = Channels::of_run(p.Bands);
}

void RunOutput::begin()
{
    const std::lock_guard<std::mutex> hold(mutex_);
    const RestartPlan& plan = plan_;
    if (coordinator_ && plan.earlier_run && !out_->cut(static_cast<long long>(plan.keep_bytes)))
        error_ = "test.dat: cannot cut to its finished lines: " + out_->error();

    // The new record before test.dat is truncated, and the old one still in
    // place while a restart cuts it: killed in between, the run leaves a
    // record whose results a restart finds in test.dat, or none.
    record_.progress(start_, total_);
    record_.save(true);
    saved_ = true;

    // Process 0 alone writes the file: the others' working directories
    // (without a shared file system) are left alone.
    if (coordinator_ && error_.empty() && !plan.earlier_run && !out_->cut(0))
        error_ = "test.dat: cannot open for writing: " + out_->error();
    // The kept results hold the run's channels, by name, and no other: a
    // spectrum whose lines disagree on what they hold is not continued.
    if (coordinator_ && error_.empty())
        error_ = kept_channels_problem(plan.results, channels_, record_file);
    // "bands.dat" is written anew, its kept lines from the record's
    // unrounded channels: the lines the earlier run wrote, cut back to the
    // frequencies kept.
    if (coordinator_ && error_.empty() && bands_wanted_) {
        bands_ = std::make_unique<LineFile>(bands_file, false);
        if (!bands_->is_open()) {
            error_ = std::string(bands_file) + ": cannot open for writing: " + bands_->error();
        } else {
            bands_->append(bands_header(channels_));
            for (const auto& r : plan.results)
                bands_->append(bands_line(r["w"].get<double>(), channels_, [&](std::size_t c) {
                    return r[channels_[c]].get<double>();
                }));
        }
    }
    // "spectra.dat" too is written anew, its kept lines from the record.
    if (coordinator_ && error_.empty() && scan_) {
        spectra_ = std::make_unique<LineFile>(scan::spectra_file, false);
        if (!spectra_->is_open()) {
            error_ = std::string(scan::spectra_file) + ": cannot open for writing: " + spectra_->error();
        } else {
            spectra_->append(scan_header_);
            for (std::size_t i = 0; i < plan.results.size(); ++i) {
                const auto& r = plan.results[i];
                ChannelIntegrals values(channels_);
                for (std::size_t c = 0; c < channels_.size(); ++c) values.at(c) = r[channels_[c]].get<double>();
                spectra_->append(spectra_line(scan_columns_.at(i / static_cast<std::size_t>(scan_Nf_)),
                                              r["w"].get<double>(), values));
            }
        }
    }
    if (!error_.empty() && coordinator_) {
        std::cerr << error_ + "\n" << std::flush;
        record_.set_status("failed: " + error_);
        record_.save(true);
    }
}

void RunOutput::add(int f, double w, const ChannelIntegrals& values,
                    std::optional<double> error_estimate, std::size_t energy_points,
                    std::optional<accuracy::WindowLoss> loss, std::optional<double> densities,
                    const std::string& point_columns)
{
    if (!coordinator_) return;
    require_channels(channels_, values.channels(), "the run's output");
    const double sigma = values[channel::sigma];
    // The line, its result and the count of lines done change together:
    // a record saved on a signal shows all of them or none.
    std::unique_lock<std::mutex> hold(mutex_);
    wait_out_herald(hold);
    // A full disk must not pass for a finished spectrum: append() throws.
    out_->append(output_line(w, sigma));
    record_.add_result(w, sigma, error_estimate, energy_points);
    auto& r = record_.data()["results"].back();
    if (loss) r["window_loss"] = window_loss_fields(*loss);
    if (densities && error_estimate)
        r["error_parts"] = {{"energy_integral", *error_estimate - *densities}, {"densities", *densities}};
    // The channels beyond sigma after what describes sigma's integral.
    for (std::size_t c = 1; c < channels_.size(); ++c) r[channels_[c]] = values.at(c);
    if (bands_) bands_->append(bands_line(w, channels_, [&](std::size_t c) { return values.at(c); }));
    if (spectra_) spectra_->append(spectra_line(point_columns, w, values));
    record_.progress(f + 1, total_);
    record_.save(stopping_);
    if (!unsynced_.empty()) throw std::runtime_error(unsynced_);
}

void RunOutput::scan_to(const std::string& header, const std::vector<std::string>& columns, int Nf)
{
    scan_header_ = header;
    scan_columns_ = columns;
    scan_Nf_ = std::max(1, Nf);
    if (!coordinator_) return;
    // The kept lines: whole points into "points" (their entries as the
    // earlier record holds them), the rest stays in "results".
    const std::size_t whole = kept_.size() / static_cast<std::size_t>(scan_Nf_);
    record_.edit([&](nlohmann::ordered_json& data) {
        nlohmann::ordered_json points = nlohmann::ordered_json::array();
        nlohmann::ordered_json& results = data["results"];
        for (std::size_t i = 0; i < whole; ++i) {
            nlohmann::ordered_json entry = plan_.points.at(i);
            entry["results"] = nlohmann::ordered_json::array();
            for (int f = 0; f < scan_Nf_; ++f) entry["results"].push_back(results[i * scan_Nf_ + f]);
            points.push_back(std::move(entry));
        }
        results.erase(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(whole * scan_Nf_));
        data["points"] = std::move(points);
    });
}

void RunOutput::end_point(nlohmann::ordered_json entry, std::size_t lines)
{
    if (!coordinator_) return;
    std::unique_lock<std::mutex> hold(mutex_);
    wait_out_herald(hold);
    record_.edit([&](nlohmann::ordered_json& data) {
        nlohmann::ordered_json& results = data["results"];
        nlohmann::ordered_json mine = nlohmann::ordered_json::array();
        const std::size_t from = results.size() - std::min(lines, results.size());
        for (std::size_t i = from; i < results.size(); ++i) mine.push_back(std::move(results[i]));
        results.erase(results.begin() + static_cast<std::ptrdiff_t>(from), results.end());
        entry["results"] = std::move(mine);
        data["points"].push_back(std::move(entry));
    });
    record_.save(stopping_);
}

void RunOutput::add_transport(const std::vector<std::string>& lines, nlohmann::ordered_json section)
{
    if (!coordinator_) return;
    if (!transport_wanted_) throw std::logic_error("the run's output was not made for Transport T");
    std::unique_lock<std::mutex> hold(mutex_);
    wait_out_herald(hold);
    // Written only now, whole: an earlier run's table stays until this
    // run's values replace it, and the record saying so follows its sync.
    LineFile table(transport_file, false);
    if (!table.is_open())
        throw std::runtime_error(std::string(transport_file) + ": cannot open for writing: " + table.error());
    for (const std::string& line : lines) table.append(line);
    if (const std::string failed = table.sync(); !failed.empty()) throw std::runtime_error(failed);
    // A scan's sections are its points'.
    if (!section.is_null()) record_.set("transport", std::move(section));
    record_.save(true);
}

void RunOutput::add_optics(const std::vector<std::string>& lines, nlohmann::ordered_json section,
                           const std::vector<nlohmann::ordered_json>& fields)
{
    if (!coordinator_) return;
    if (!optics_wanted_) throw std::logic_error("the run's output was not made for Optics T");
    std::unique_lock<std::mutex> hold(mutex_);
    wait_out_herald(hold);
    // As transport.dat: an earlier run's table stays until this run's
    // replaces it whole, and the record saying so follows its sync.
    LineFile table(optics_file, false);
    if (!table.is_open())
        throw std::runtime_error(std::string(optics_file) + ": cannot open for writing: " + table.error());
    for (const std::string& line : lines) table.append(line);
    if (const std::string failed = table.sync(); !failed.empty()) throw std::runtime_error(failed);
    record_.edit([&](nlohmann::ordered_json& data) {
        nlohmann::ordered_json& results = data["results"];
        if (results.size() != fields.size())
            throw std::logic_error("the optics hold " + std::to_string(fields.size()) +
                                   " frequencies, the record " + std::to_string(results.size()));
        for (std::size_t i = 0; i < fields.size(); ++i)
            for (const auto& [key, value] : fields[i].items()) results[i][key] = value;
        data["optics"] = std::move(section);
    });
    record_.save(true);
}

void RunOutput::sync_lines()
{
    for (LineFile* f : {out_.get(), bands_.get(), spectra_.get()}) {
        if (!f) continue;
        const std::string failed = f->sync();
        if (!failed.empty() && unsynced_.empty()) unsynced_ = failed;
    }
}

void RunOutput::stop(int signal, pid_t sender)
{
    const std::string name = signal_name(signal);
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!coordinator_) {
        // The launcher signals every process itself.
        if (launcher_ != 0 && sender == launcher_) return;
        // Process 0 keeps the record: it stops the run at once where it
        // can be signalled from here, and else the launcher stops it when
        // this process ends.
        const bool passed = signal_process(identity_of_0_, signal);
        const std::string line =
            "optcond: " + name + " received by a process other than 0: " +
            (passed ? "passed on to process 0, which records the stop"
                    : "process 0 is on another machine; the run ends within 5 s, when this process "
                      "ends and the launcher stops the others") +
            "\n";
        [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
        return;
    }
    // Nothing written yet, a refused run, or a finished one: nothing to say.
    if (!saved_ || finished_ || !error_.empty()) return;
    stopping_ = true;
    record_.set_status("stopped: " + name);
    record_.set("stop", {{"signal", name}, {"sent_by", signal_sender(sender, launcher_, pids_)}});
    record_.save_at_once();
}

void RunOutput::resume()
{
    if (!coordinator_) return;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (!saved_ || finished_ || !error_.empty()) return;
        stopping_ = false;
        record_.set_status("running");
        record_.edit([](nlohmann::ordered_json& data) { data.erase("stop"); });
        record_.save(true);
    }
    herald_.notify_all();
}

void RunOutput::wait_out_herald(std::unique_lock<std::mutex>& hold)
{
    // While a heralded stop stands the files stay as its record describes
    // them: the launcher's SIGKILL may come at any moment, also in the
    // middle of a line and the record that counts it. The stop follows
    // within a second, or the herald is withdrawn after three (a job
    // resumed after Ctrl-Z, which waits that long).
    herald_.wait(hold, [this] { return !stopping_; });
}

void RunOutput::finish()
{
    std::unique_lock<std::mutex> hold(mutex_);
    wait_out_herald(hold);
    // The last lines on the disk before the record that says finished.
    sync_lines();
    if (!unsynced_.empty()) throw std::runtime_error(unsynced_);
    finished_ = true;
    out_.reset();
    bands_.reset();
    spectra_.reset();
    if (!coordinator_) return;
    record_.progress(total_, total_);
    record_.finish();
    record_.save(true);
}

RunOutput::~RunOutput()
{
    stop_.disarm();
    // Before begin() nothing was written: the earlier files stay as they were.
    if (finished_ || !coordinator_ || !error_.empty() || !saved_) return;
    if (std::uncaught_exceptions() > unwinding_) {
        record_.set_status("failed: an error ended the run (its message is on standard error)");
        record_.save(true);
    }
}
