// The run record "test.json": what produced "test.dat" (version, build,
// inputs, processes and threads), how far the run is, the unrounded results
// and their accuracy, and at the end the wall time, the peak memory and the
// warnings. Kept by process 0 beside "test.dat", whose two-column format it
// leaves alone.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RunRecord {
public:
    // Writes nothing unless `active` (process 0 of the run).
    RunRecord(std::string path, bool active);

    // The top-level object, for the fields set once at start-up ("inputs",
    // "processes", "threads", "restart", a road's section, ...).
    // Written by the run's thread alone before the signal's watcher can
    // save; later changes go through set() or edit(), under the lock.
    nlohmann::ordered_json& data() { return data_; }
    // One top-level field, under the lock (a signal's watcher may be saving).
    void set(const std::string& key, nlohmann::ordered_json value);
    // `change(data)` under the lock.
    template <class Change>
    void edit(Change change)
    {
        const std::lock_guard<std::recursive_mutex> hold(mutex_);
        change(data_);
    }

    // Results of frequencies finished by an earlier run, kept by a restart.
    void keep_results(const nlohmann::ordered_json& results);
    // One finished frequency: w, its unrounded sigma, when there is one the
    // estimated error of its energy integral, and when given (not 0) the
    // number of energies at which the integrand was evaluated.
    void add_result(double w, double sigma, std::optional<double> error_estimate,
                    std::size_t energy_points = 0);
    // Frequencies done out of `total`, with the elapsed time of this run and
    // the time left, estimated from the frequencies this run computed.
    void progress(int done, int total);
    // The warnings of an earlier run whose results a restart keeps: the
    // record shows them before this run's own.
    void keep_warnings(const std::vector<std::string>& texts);
    // "running" at first; "finished", "failed: ...", "stopped: SIGTERM".
    void set_status(const std::string& status);
    // Wall time, peak memory of this process, warnings; status "finished".
    void finish();

    // Replaces the file atomically (written beside it, synced, renamed, the
    // directory synced; a record that counts no result and says "running"
    // claims nothing and is not synced), at most once a second unless
    // `force`, and where the disk is slow to sync no more often than keeps
    // the syncs below 1/500 of the time. A failure is a warning, given once;
    // the run goes on. The methods may be called from several threads (a
    // signal's watcher saves the record while the run adds to it).
    void save(bool force = false);
    // save(true), but the record is put in place before it and the lines it
    // counts are synced, and synced just after: for a stop, which a
    // launcher's SIGKILL may follow within milliseconds. A power loss in
    // those milliseconds could cost the record (an earlier one, or none,
    // comes back) where a kill would otherwise cost its word on the stop.
    void save_at_once();
    // `sync()` puts on the disk the lines the record counts as done: called
    // under the record's lock with every synced write of it, before the
    // rename (after it for save_at_once).
    void before_each_write(std::function<void()> sync);
    // "" when the record can be written: the part file can be made beside it
    // and the rename can replace what is there. Else the reason. Removes the
    // part file it makes; the record itself is left as it is.
    std::string check_writable() const;

private:
    using clock = std::chrono::steady_clock;
    void write(bool force, bool at_once);
    std::string path_;
    bool active_;
    bool failed_ = false;
    nlohmann::ordered_json data_;
    clock::time_point start_;
    std::optional<clock::time_point> last_save_;
    clock::duration interval_ = std::chrono::seconds(1);  // between unforced saves
    int first_done_ = -1;  // frequencies done when this run began computing
    std::vector<std::string> earlier_warnings_;
    std::function<void()> before_write_;
    std::recursive_mutex mutex_;
};

// The current time in UTC, ISO 8601 to the second ("2026-12-22T19:05:03Z").
std::string utc_time_now();

// Peak resident memory of this process in bytes, 0 where unknown.
long long peak_memory_bytes();
