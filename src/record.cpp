#include "record.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "channels.h"
#include "simd.h"
#include "version.h"
#include "warnings.h"

namespace {

// fsync, where the file system has one: some network and FUSE ones refuse
// it for a directory (EINVAL), with nothing to wait for.
bool synced(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == ENOSYS;
}

std::string directory_of(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

RunRecord::RunRecord(std::string path, bool active)
    : path_(std::move(path)), active_(active), start_(clock::now())
{
    data_["program"] = "optcond";
    data_["version"] = program_version();
    data_["build"] = {{"native", native_build()},
                      {"description", build_description()},
                      {"simd", simd::active_name()}};
    data_["start_time"] = utc_time_now();
    data_["status"] = "running";
    data_["results"] = nlohmann::ordered_json::array();
}

void RunRecord::set(const std::string& key, nlohmann::ordered_json value)
{
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    data_[key] = std::move(value);
}

// Must run before the first add_result, or the kept entries would no longer sit at the positions
// of their lines.
void RunRecord::keep_results(const nlohmann::ordered_json& results)
{
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    for (const auto& r : results) data_["results"].push_back(r);
}

void RunRecord::add_result(double w, double sigma, std::optional<double> error_estimate,
                           std::size_t energy_points)
{
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    nlohmann::ordered_json r = {{"w", w}, {channel::sigma, sigma}};
    if (error_estimate) r["error_estimate"] = *error_estimate;
    if (energy_points > 0) r["energy_points"] = energy_points;
    data_["results"].push_back(std::move(r));
}

// The first call only fixes the starting count, so that frequencies kept from an earlier run do
// not make this one look faster. If the first call says 4 of 10 and a later one says 6 after 30 s,
// two were computed at 15 s each, and the four remaining give 60 s left.
void RunRecord::progress(int done, int total)
{
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (first_done_ < 0) first_done_ = done;
    const double elapsed = std::chrono::duration<double>(clock::now() - start_).count();
    nlohmann::ordered_json p = {{"frequencies_done", done}, {"frequencies", total}, {"elapsed_s", elapsed}};
    const int computed = done - first_done_;
    if (done >= total) p["left_s"] = 0.0;
    else if (computed > 0) p["left_s"] = elapsed / computed * (total - done);
    else p["left_s"] = nullptr;  // nothing to extrapolate from yet
    data_["progress"] = std::move(p);
}

void RunRecord::keep_warnings(const std::vector<std::string>& texts)
{
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    earlier_warnings_ = texts;
}

void RunRecord::set_status(const std::string& status)
{
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    data_["status"] = status;
}

// Only changes the object in memory. A forced save must follow, since an unforced one within a
// second of the last returns without writing.
void RunRecord::finish()
{
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    data_["status"] = "finished";
    data_["wall_time_s"] = std::chrono::duration<double>(clock::now() - start_).count();
    data_["peak_memory_bytes"] = peak_memory_bytes();
    data_["end_time"] = utc_time_now();
}

void RunRecord::before_each_write(std::function<void()> sync)
{
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    before_write_ = std::move(sync);
}

void RunRecord::save(bool force) { write(force, false); }

void RunRecord::save_at_once() { write(true, true); }

void RunRecord::write(bool force, bool at_once)
{
    if (!active_) return;
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    const clock::time_point now = clock::now();
    if (!force && last_save_ && now - *last_save_ < interval_) return;
    last_save_ = now;
    // The earlier run's warnings first, then this run's new ones.
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const auto& text : earlier_warnings_) all.push_back(text);
    for (const auto& text : warnings_given())
        if (std::find(earlier_warnings_.begin(), earlier_warnings_.end(), text) ==
            earlier_warnings_.end())
            all.push_back(text);
    data_["warnings"] = std::move(all);

    // The files whose lines the record counts are on the disk before it.
    // A record that counts no result and says "running" (the first of a
    // fresh run) claims nothing that a power loss could make untrue, and is
    // not synced.
    const bool claims = !data_["results"].empty() || data_["status"] != "running" ||
                        (data_.contains("points") && !data_["points"].empty());
    clock::duration syncing{};
    const auto timed = [&](auto&& call) {
        const clock::time_point begun = clock::now();
        const bool done = !claims || call();
        syncing += clock::now() - begun;
        return done;
    };
    const auto sync_lines = [&] {
        if (before_write_) timed([&] { before_write_(); return true; });
    };
    if (!at_once) sync_lines();

    // A reader sees the old record or the new one, never half of one. The
    // part file is made anew, never opened through a link planted in its
    // place: a stale one is removed, the new one created exclusively.
    // Synced before the rename, and the directory after it: a power loss
    // leaves the old record or the new one whole, never one renamed into
    // place with its bytes still unwritten (an empty record).
    const std::string part = path_ + ".part";
    std::string reason;
    ::unlink(part.c_str());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = std::string("cannot create ") + part + ": " + std::strerror(errno);
    } else {
        // Bytes that are not UTF-8 (a Latin-1 comment in param.dat, a value cut
        // mid-character in a warning) are written as U+FFFD, not thrown at.
        const std::string text =
            data_.dump(1, ' ', false, decltype(data_)::error_handler_t::replace) + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                reason = std::string("cannot write ") + part + ": " +
                         std::strerror(n < 0 ? errno : ENOSPC);
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (reason.empty() && !at_once && !timed([&] { return synced(fd); }))
            reason = std::string("cannot write ") + part + " to the disk: " + std::strerror(errno);
        if (::close(fd) != 0 && reason.empty())
            reason = std::string("cannot write ") + part + ": " + std::strerror(errno);
    }
    if (reason.empty() && std::rename(part.c_str(), path_.c_str()) != 0)
        reason = std::string("cannot rename ") + part + ": " + std::strerror(errno);
    if (reason.empty() && at_once) {
        // In place first, then on the disk: the lines, the record itself.
        sync_lines();
        const int placed = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (placed < 0 || !timed([&] { return synced(placed); }))
            reason = "cannot write " + path_ + " to the disk: " + std::strerror(errno);
        if (placed >= 0) ::close(placed);
    }
    if (reason.empty()) {
        const std::string dir = directory_of(path_);
        const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0 && timed([&] { return synced(d); })) {
            ::close(d);
            // A disk slow to sync (a network file system) spaces the records
            // out: their syncs take at most 1/500 of the run.
            interval_ = std::max<clock::duration>(std::chrono::seconds(1), 500 * syncing);
            return;
        }
        reason = "cannot write the rename in " + dir + " to the disk: " + std::strerror(errno);
        if (d >= 0) ::close(d);
    }
    std::remove(part.c_str());
    if (!failed_)
        warn("the run record " + path_ + " could not be written (" + reason +
             "); the run goes on without it");
    failed_ = true;
}

std::string RunRecord::check_writable() const
{
    if (!active_) return "";
    struct stat st;
    // The rename cannot replace a directory.
    if (::lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path_ + " is a directory";
    const std::string part = path_ + ".part";
    ::unlink(part.c_str());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return "cannot create " + part + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(part.c_str());
    return "";
}

std::string utc_time_now()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

long long peak_memory_bytes()
{
    struct rusage u {};
    if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
    return static_cast<long long>(u.ru_maxrss) * 1024;  // Linux counts KiB
}
