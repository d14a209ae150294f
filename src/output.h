// What a run leaves behind: "test.dat", one line per frequency, and its
// record "test.json" holding every channel of a result by name (channels.h);
// with Bands T also "bands.dat", a header line naming the channels and then
// w and each channel (sigma, sigma_intra, sigma_inter) per frequency. With
// Restart T an earlier run's finished lines are kept and the run goes on
// after them. A scan (scan.h) writes its points' lines one after the other
// (test.dat and bands.dat as above, block by block) and "spectra.dat", each
// line led by its point's columns; its record holds "points".
#pragma once

#include <boost/mpi/communicator.hpp>

#include <exception>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accuracy.h"
#include "channels.h"
#include "config.h"
#include "line_file.h"
#include "record.h"
#include "restart.h"
#include "stop_signal.h"
#include "types.h"

class RunOutput {
public:
    // What the record says of the run besides its parameters.
    struct Description {
        std::string method;  // the road of the momentum sum
        int threads;         // threads per process
        // A scan: the identities of scan.dat and of its points' tables,
        // which a restart must find unchanged (null otherwise).
        nlohmann::ordered_json scan = nullptr;
    };

    // Every process calls it, once the inputs are checked; `freqs` are the
    // frequencies of the loop. Process 0 decides where the run begins (with
    // Restart T, from the earlier run's files), opens "test.dat" and takes
    // its lock (a second run in the same directory is refused), checks that
    // "bands.dat" (with Bands T) and the record can be written, and tells the
    // others in one broadcast. Nothing is written yet. An empty
    // `error()` on success; else the message, on every process (printed by
    // process 0).
    // From its first step `stop` is armed: a signal records the stop once
    // the first record is out (before that, nothing was touched), and on a
    // process other than 0 is passed on to process 0 where it can be.
    RunOutput(const boost::mpi::communicator& world, const Parameters& p, const d_vector& freqs,
              const Description& what, StopOnSignal& stop);
    // Every process calls it after the start-up's long steps (the densities,
    // the f-sum rule's right side), just before the first frequency: a run
    // stopped or failed before it leaves the earlier test.dat and its record
    // as they were. Process 0 writes the first record and cuts "test.dat":
    // to nothing, or with Restart T to the kept lines, appended to after;
    // with Bands T it starts "bands.dat". A failure is in `error()`, on
    // process 0 alone, said and recorded.
    void begin();

    const std::string& error() const { return error_; }
    // Whether every process has the error (a refused restart), or only
    // process 0 (test.dat cannot be opened or cut).
    bool error_everywhere() const { return everywhere_; }
    // Index of the first frequency this run computes.
    int first_frequency() const { return start_; }
    // A line for stdout saying what a restart kept; empty without one.
    const std::string& restart_note() const { return note_; }

    // The record itself, for what other units add (the density road's nodes).
    RunRecord& record() { return record_; }

    // Process 0: the results of the earlier run that a restart keeps, as its
    // record holds them (empty without a restart, and on the others).
    const nlohmann::ordered_json& kept_results() const { return kept_; }

    // Process 0: the line of frequency `f` into "test.dat" (whole, at once; a
    // failed write cuts the fragment off and throws) and the unrounded value
    // of every channel into the record, with the estimated error of sigma's
    // energy integral and the energies it took (0: not said); with the window
    // quadrature, `loss` the parts of its error, which a restart reads back
    // for the warning. `values` must hold the run's channels
    // (std::invalid_argument otherwise, before anything is written).
    // In a scan, f counts the lines of every point so far, and
    // `point_columns` leads the line of "spectra.dat". `densities`, where
    // the road has such a part (the continuum road), is the densities' share
    // of the estimate: the record then says both parts in "error_parts".
    void add(int f, double w, const ChannelIntegrals& values, std::optional<double> error_estimate,
             std::size_t energy_points = 0, std::optional<accuracy::WindowLoss> loss = std::nullopt,
             std::optional<double> densities = std::nullopt, const std::string& point_columns = "");
    // A scan of `columns.size()` points of `Nf` frequencies each:
    // "spectra.dat" gets `header` as its first lines at begin(), then the
    // lines a restart keeps, each led by its point's `columns`. The record's
    // "points" holds the kept points whole; "results" the kept lines of the
    // point the run goes on with. Process 0, before begin().
    void scan_to(const std::string& header, const std::vector<std::string>& columns, int Nf);
    // Process 0, a scan: the point's entry into the record's "points", with
    // the results of its `lines` frequencies, the last added.
    void end_point(nlohmann::ordered_json entry, std::size_t lines);
    // Process 0, with Transport T: "transport.dat" written anew with `lines`
    // (its header first) and the record's "transport" set to `section`
    // (none for a scan, whose points hold theirs).
    void add_transport(const std::vector<std::string>& lines, nlohmann::ordered_json section);
    // Process 0, with Optics T: "optics.dat" written anew with `lines` (its
    // header first), the record's "optics" set to `section` and `fields[i]`
    // added to its result i (every result of the run, kept ones too).
    void add_optics(const std::vector<std::string>& lines, nlohmann::ordered_json section,
                    const std::vector<nlohmann::ordered_json>& fields);
    // The channels of the run's results.
    const Channels& channels() const { return channels_; }
    // The record says the run was stopped by `signal` from `sender` (on
    // process 0; from the watcher of StopOnSignal, safe beside add()), or
    // the signal is passed on to process 0 (on the others).
    void stop(int signal, pid_t sender);
    // The record says "running" again: a stop the launcher heralded did
    // not come (a job resumed).
    void resume();
    // Closes "test.dat" and writes the final record. A record counts only
    // lines already on the disk (synced before it; a stop's just after it);
    // a sync that fails throws from add() or finish(), as a failed write does.
    void finish();
    // Left by an error before finish(): the record says the run failed.
    // Disarms the signal's watcher first.
    ~RunOutput();

private:
    bool coordinator_;
    int total_;
    int start_ = 0;
    bool everywhere_ = false;
    bool finished_ = false;
    bool saved_ = false;  // the run's first record is out
    bool stopping_ = false;  // the record says stopped: the files wait
    std::condition_variable herald_;  // stopping_ withdrawn
    void wait_out_herald(std::unique_lock<std::mutex>& hold);
    pid_t launcher_;         // our parent when it is a launcher (mpirun, srun), else 0
    int unwinding_ = std::uncaught_exceptions();
    bool bands_wanted_ = false;
    bool transport_wanted_ = false;
    bool optics_wanted_ = false;
    Channels channels_;
    std::string error_, note_;
    nlohmann::ordered_json kept_ = nlohmann::ordered_json::array();
    std::string unsynced_;  // why a sync of the lines failed, the first time
    // Puts test.dat's and bands.dat's lines on the disk: called before every
    // write of the record, which counts them.
    void sync_lines();
    RestartPlan plan_;  // process 0: where the run begins, for begin()
    std::unique_ptr<LineFile> out_;  // process 0 only
    std::unique_ptr<LineFile> bands_;  // process 0 with Bands T
    std::unique_ptr<LineFile> spectra_;  // process 0 of a scan
    bool scan_ = false;
    std::string scan_header_;
    std::vector<std::string> scan_columns_;  // per point
    int scan_Nf_ = 0;
    RunRecord record_;
    std::mutex mutex_;
    std::vector<pid_t> pids_;    // the processes' ids by rank (process 0)
    std::string identity_of_0_;  // process 0 as process_identity() gives it
    StopOnSignal& stop_;
};
