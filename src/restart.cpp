/*
 * Describes a run's inputs as JSON, compares them with those of an earlier record, and works out
 * how much of the earlier output can be kept. What run_inputs builds from the parameters and a
 * table's identity is what input_differences compares. plan_restart makes that comparison first,
 * and only then walks the output text line by line, pairing each line with a frequency and a
 * recorded result. kept_channels_problem and kept_estimates read results of the kind it keeps. A
 * problem comes back as a message, and an empty string means the restart can go on.
 */
#include "restart.h"

#include <boost/crc.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "config.h"
#include "constants.h"
#include "input_file.h"
#include "quote.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// The text as the record stores it: bytes that are not UTF-8 become U+FFFD,
// so that a record read back compares equal to the inputs it was made from.
std::string as_utf8(const std::string& s)
{
    // The library's default error handler throws on bytes that are not UTF-8; the replace handler
    // writes U+FFFD instead, and parsing the dump gives the repaired string back.
    return json::parse(json(s).dump(-1, ' ', false, json::error_handler_t::replace))
        .get<std::string>();
}

// The record's sections that say how its lines were computed; the f-sum
// rule's left side in it is made anew from the results at the end.
const char* const computed_with[] = {"continuum", "density", "f_sum_rule"};

}  // namespace

std::map<std::string, std::string> read_parameter_tokens(std::istream& in)
{
    std::map<std::string, std::string> kv;
    // Two keys that differ only in invalid bytes can become the same key here; the later one then
    // wins, as with a repeated key.
    for (const auto& [key, value] : key_value_tokens(in)) kv[as_utf8(key)] = as_utf8(value);
    return kv;
}

json file_identity(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Becomes a JSON null, which run_inputs takes to mean that there is no table.
    if (!in) return nullptr;
    boost::crc_32_type crc;
    char buf[1 << 16];
    std::uintmax_t bytes = 0;
    // The last, short read fails but still delivers bytes, so gcount() is asked too. For 70000
    // bytes the first read gives 65536 and the second fails with 4464, which would otherwise be
    // missing from both the checksum and the size.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        crc.process_bytes(buf, static_cast<std::size_t>(in.gcount()));
        bytes += static_cast<std::uintmax_t>(in.gcount());
    }
    char hex[16];
    // Padded to eight digits, so that equal checksums always give equal texts.
    std::snprintf(hex, sizeof hex, "%08x", crc.checksum());
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // With the error code, fs::absolute does not throw; on failure the path is recorded as it was
    // given. input_differences compares only the size and the checksum, so a table that has moved
    // still matches.
    return {{"path", ec ? path : absolute.string()}, {"bytes", bytes}, {"crc32", hex}};
}

json run_inputs(const std::map<std::string, std::string>& parameters, const std::string& method,
                const json& table)
{
    json p = json::object();
    // Were Restart kept, a first run with F and its continuation with T would differ by this key
    // alone.
    for (const auto& [key, value] : parameters)
        if (key != "Restart") p[key] = value;
    json inputs = {{"parameters", p}, {"method", method}};
    if (!table.is_null()) inputs["table"] = table;
    return inputs;
}

namespace {

// Only a text that is a number to its last character counts: "0.5x" uses 3 of 4 characters and is
// refused. std::stod throws on "T" and on "1e999", which gives false as well. x is to be used only
// after true.
bool as_number(const std::string& s, double& x)
{
    try {
        std::size_t used = 0;
        x = std::stod(s, &used);
        return used == s.size();
    } catch (const std::exception&) {
        return false;
    }
}

// Equal texts come first, so that words such as "T" can match at all. The && chain reads x and y
// only once both are set.
bool same_value(const std::string& a, const std::string& b)
{
    double x, y;
    return a == b || (as_number(a, x) && as_number(b, y) && x == y);
}

std::string shown(const json& v)
{
    if (v.is_null()) return "absent";
    if (v.is_string()) return optcond::quoted(v.get<std::string>());
    return v.dump();
}

}  // namespace

// Collects clauses from the parameters, the method, the table and the scan, in that order, without
// stopping at the first, so the message names them together.
std::string input_differences(const json& earlier, const json& now)
{
    std::vector<std::string> clauses;
    auto differ = [&](const std::string& what, const json& then, const json& today) {
        clauses.push_back(what + " was " + shown(then) + ", is now " + shown(today));
    };

    // Has to be a named object, since p0 and p1 are references that may bind to it.
    const json none = json::object();
    const json& p0 = earlier.contains("parameters") ? earlier["parameters"] : none;
    const json& p1 = now.contains("parameters") ? now["parameters"] : none;
    // Merges the keys of both sides. A key found on one side only leaves a null on the other,
    // which is shown as "absent".
    std::map<std::string, std::pair<json, json>> keys;
    for (auto it = p0.begin(); it != p0.end(); ++it) keys[it.key()].first = it.value();
    for (auto it = p1.begin(); it != p1.end(); ++it) keys[it.key()].second = it.value();
    // The model's keys came later than most records: absent, they stand for
    // their defaults, so that "mass 0" continues a run of the Weyl model.
    static const std::map<std::string, std::string> model_defaults = {{"mass", "0"}, {"tz", "1"}};
    for (const auto& [key, values] : keys) {
        json a = values.first, b = values.second;
        if (const auto d = model_defaults.find(key); d != model_defaults.end()) {
            if (a.is_null()) a = d->second;
            if (b.is_null()) b = d->second;
        }
        if (a.is_string() && b.is_string() && same_value(a, b)) continue;
        if (a == b) continue;
        // The defaults served the comparison only. The message shows what was really given: a mass
        // of 1 added to a record without one "was absent", not "was 0".
        a = values.first;
        b = values.second;
        differ("key " + key, a, b);
    }

    // The const operator[] must not be used on a missing key, hence the test first. contains() is
    // false for anything but an object, so a null table simply has null fields, and two absent
    // tables compare equal.
    auto field = [](const json& j, const char* name) { return j.contains(name) ? j[name] : json(); };
    if (field(earlier, "method") != field(now, "method"))
        differ("the method", field(earlier, "method"), field(now, "method"));

    const json t0 = field(earlier, "table"), t1 = field(now, "table");
    if (field(t0, "crc32") != field(t1, "crc32") || field(t0, "bytes") != field(t1, "bytes")) {
        auto describe = [&](const json& t) -> std::string {
            if (t.is_null()) return "absent";
            const json crc = field(t, "crc32");
            return "CRC-32 " + (crc.is_string() ? crc.get<std::string>() : crc.dump()) + " of " +
                   field(t, "bytes").dump() + " bytes";
        };
        clauses.push_back(std::string("the self-energy table ") + optcond::table_file + " was " +
                          describe(t0) + ", is now " + describe(t1));
    }

    // A scan's files by their contents: scan.dat, then each point's table.
    const auto contents = [&](const json& scan) {
        // The order counts: the same tables assigned to other points make a different list. An
        // entry that is no object stays as null to hold its place.
        json ids = json::array();
        const auto add = [&](const json& id) {
            ids.push_back(id.is_object() ? json{field(id, "bytes"), field(id, "crc32")} : json());
        };
        add(field(scan, "file"));
        for (const json& t : field(scan, "tables")) add(t);
        return ids;
    };
    const json s0 = field(earlier, "scan"), s1 = field(now, "scan");
    if (s0.is_null() != s1.is_null())
        clauses.push_back(std::string("the run was ") + (s0.is_null() ? "no scan" : "a scan") + ", is now " +
                          (s1.is_null() ? "none" : "a scan"));
    else if (!s0.is_null() && contents(s0) != contents(s1))
        clauses.push_back("scan.dat or a table of its points has changed since");

    std::string text;
    for (const auto& c : clauses) text += (text.empty() ? "" : "; ") + c;
    return text;
}

// The stream's default format keeps six significant digits: a sigma of 0.123456789 is written as
// 0.123457. plan_restart compares lines made here with those on disk, so a change of format or
// spacing would make it refuse older output.
std::string output_line(double w, double sigma)
{
    std::ostringstream s;
    s << w << "    " << sigma;
    return s.str();
}

// Tests go from cheap to detailed: existence, readability, shape of the record, inputs, then each
// line. The plan may be used only when the returned string is empty, since its points may already
// be filled when a later line is refused.
std::string plan_restart(const std::string& dat, const std::string& record, const json& inputs,
                         const d_vector& freqs, RestartPlan& plan)
{
    plan = RestartPlan{};
    const std::string hint =
        ". Set Restart F to start afresh (test.dat is then overwritten), or restore the "
        "inputs of the earlier run.";
    std::error_code ec;
    // symlink_status does not follow a link, so a dangling one counts as existing and is not
    // mistaken for a fresh start.
    if (!fs::exists(fs::symlink_status(dat, ec))) return "";
    if (!fs::exists(fs::symlink_status(record, ec)))
        return "Restart T: " + dat + " exists but its run record " + record +
               " does not, so there is no telling which inputs produced it" + hint;

    // A line of test.dat is "w    sigma", some 30 bytes; a result of the
    // record a few fields.
    const auto lines = static_cast<std::uintmax_t>(freqs.size()) + 1;
    // The limits grow with the grid: 100 frequencies give 101 lines, so 1462272 bytes for the
    // record and 17024 for the output.
    const input_file::Read rin = input_file::read_regular(record, (1u << 20) + 4096 * lines);
    if (!rin.error.empty())
        return "Restart T: the run record " + record + " cannot be read: " + rin.error + hint;
    const input_file::Read din = input_file::read_regular(dat, 4096 + 128 * lines);
    if (!din.error.empty()) return "Restart T: " + dat + " cannot be read: " + din.error + hint;
    // With exceptions off, broken JSON yields a discarded value, which the next test turns into a
    // message.
    const json earlier = json::parse(rin.text, nullptr, false);
    if (earlier.is_discarded() || !earlier.is_object() || !earlier.contains("inputs") ||
        !earlier.contains("results") || !earlier["results"].is_array())
        return "Restart T: " + record + " is not a run record of optcond" + hint;

    const std::string differences = input_differences(earlier["inputs"], inputs);
    if (!differences.empty())
        return "Restart T: the earlier run in this directory had other inputs: " + differences +
               hint;

    const std::string& text = din.text;
    // A scan's lines: those of its finished points, then the point it was on.
    json results = json::array();
    if (earlier.contains("points") && earlier["points"].is_array()) {
        for (const json& point : earlier["points"]) {
            if (!point.is_object() || !point.contains("results") || !point["results"].is_array())
                return "Restart T: " + record + " holds a point without its results" + hint;
            for (const json& r : point["results"]) results.push_back(r);
            json entry = point;
            entry.erase("results");
            plan.points.push_back(std::move(entry));
        }
    }
    for (const json& r : earlier["results"]) results.push_back(r);
    std::size_t pos = 0, line_no = 0, keep_lines = 0;
    std::uintmax_t keep_bytes = 0;
    // Only text ended by a newline is taken as a line. A torn last line never enters the loop, and
    // keep_bytes stops before it.
    for (std::size_t eol; (eol = text.find('\n', pos)) != std::string::npos; pos = eol + 1) {
        const std::string line = text.substr(pos, eol - pos);
        ++line_no;
        // Must come before freqs is indexed with this line's number.
        if (line_no > freqs.size())
            return "Restart T: " + dat + " has more lines than the " +
                   std::to_string(freqs.size()) + " frequencies of this run" + hint;
        const double w = freqs[line_no - 1];
        const std::string w_text = output_line(w, 0).substr(0, output_line(w, 0).find(' '));
        // The two columns, as numbers: a line written as "5e-2" for w = 0.05
        // is for that frequency.
        std::istringstream columns(line);
        std::string w_field, sigma_field, rest;
        columns >> w_field >> sigma_field;
        const bool two_columns = !sigma_field.empty() && !(columns >> rest);
        auto same_number = [](const std::string& a, const std::string& b) {
            double x, y;
            return as_number(a, x) && as_number(b, y) && x == y;
        };
        if (line.compare(0, w_text.size() + 4, w_text + "    ") != 0 &&
            !(two_columns && same_number(w_field, w_text)))
            return "Restart T: line " + std::to_string(line_no) + " of " + dat + " (" +
                   optcond::quoted(line) + ") is not for w = " + w_text + ", frequency " +
                   std::to_string(line_no) + " of this run" + hint;
        // Goes on rather than stops, so that the lines to be dropped are still checked against
        // their frequencies.
        if (line_no > results.size()) continue;  // finished after the record's last update
        const json& r = results[line_no - 1];
        const bool readable = r.is_object() && r.contains("w") && r["w"].is_number() &&
                              r.contains(channel::sigma) && r[channel::sigma].is_number();
        // The line holds a rounded sigma, so the recorded one is rounded the same way before
        // comparing; "1.5e-1" then agrees with 0.15.
        auto agrees = [&](double sigma) {
            const std::string want = output_line(w, sigma);
            return want == line || (two_columns && same_number(sigma_field, want.substr(want.rfind(' ') + 1)));
        };
        // The order matters: readable guards the two conversions to double. The recorded w is
        // unrounded and must equal the grid's value exactly.
        if (!readable || r["w"].get<double>() != w || !agrees(r[channel::sigma].get<double>()))
            return "Restart T: line " + std::to_string(line_no) + " of " + dat + " (" +
                   optcond::quoted(line) + ") does not agree with result " +
                   std::to_string(line_no) + " of " + record + " (" +
                   optcond::shortened(r.dump(), 80) + ")" + hint;
        // A disagreement returns at once, so what is kept is an unbroken run from the first line.
        // After "0.05    1.2" and its newline, keep_bytes is 12.
        keep_lines = line_no;
        keep_bytes = eol + 1;
    }

    plan.earlier_run = true;
    plan.start = static_cast<int>(keep_lines);
    plan.keep_bytes = keep_bytes;
    // Recorded results beyond the last kept line are left out and computed again.
    for (std::size_t i = 0; i < keep_lines; ++i) plan.results.push_back(results[i]);
    // The warnings of the kept lines stay with them.
    if (keep_lines > 0 && earlier.contains("warnings") && earlier["warnings"].is_array())
        for (const json& text : earlier["warnings"])
            if (text.is_string()) plan.warnings.push_back(text.get<std::string>());
    for (const char* key : computed_with)
        if (earlier.contains(key) && earlier[key].is_object()) plan.sections[key] = earlier[key];
    if (earlier.contains("version") && earlier["version"].is_string())
        plan.earlier_version = earlier["version"].get<std::string>();
    return "";
}

// Checks both directions, since kept and new results must carry the same channels. A value that is
// not finite is dumped as null by the JSON library, so it counts as missing here.
std::string kept_channels_problem(const json& results, const Channels& channels, const std::string& record)
{
    for (const json& r : results) {
        for (const std::string& name : channels)
            if (!r.contains(name) || !r[name].is_number())
                return "Restart T: " + record + " holds a kept result without \"" + name +
                       "\"; set Restart F";
        for (const std::string& name : Channels::known())
            if (r.contains(name) && !channels.has(name))
                return "Restart T: " + record + " holds a kept result with \"" + name +
                       "\", which this run does not compute; set Restart F";
    }
    return "";
}

json window_loss_fields(const accuracy::WindowLoss& loss)
{
    // JSON has no NaN; the null is read back as NaN by kept_estimates.
    return {{"grid", std::isnan(loss.grid) ? json(nullptr) : json(loss.grid)},
            {"dropped", loss.dropped},
            {"end", loss.end},
            {"clamp", loss.clamp},
            {"step", loss.step}};
}

// sigma, error and densities get one entry per result, in the same order; losses does so only with
// `window`.
KeptEstimates kept_estimates(const json& results, bool window)
{
    const auto number = [](const json& j, const char* key) {
        return j.contains(key) && j[key].is_number() ? j[key].get<double>() : std::nan("");
    };
    KeptEstimates kept;
    for (const json& r : results) {
        const bool has_parts = r.is_object() && r.contains("window_loss") && r["window_loss"].is_object();
        // One unsuitable result discards what was gathered, so a caller never meets vectors
        // covering only some of the results.
        if (!r.is_object() || (window && !has_parts)) return KeptEstimates{false, {}, {}, {}, {}};
        kept.sigma.push_back(number(r, channel::sigma));
        const bool split = r.contains("error_parts") && r["error_parts"].is_object();
        // A split estimate gives only its energy part here, with the densities' part kept apart.
        // An unsplit one goes in whole, with 0 for the densities, so nothing is counted twice.
        kept.error.push_back(split ? number(r["error_parts"], "energy_integral") : number(r, "error_estimate"));
        const double densities = split ? number(r["error_parts"], "densities") : 0.0;
        kept.densities.push_back(std::isnan(densities) ? 0.0 : densities);
        if (!window) continue;
        const json& parts = r["window_loss"];
        accuracy::WindowLoss loss;
        // These three stay NaN when there is no number, unlike the two below.
        loss.grid = number(parts, "grid");
        loss.dropped = number(parts, "dropped");
        loss.end = number(parts, "end");
        // Absent from a record of an earlier version: that part then counts 0.
        for (const auto& [key, part] : {std::pair{"clamp", &loss.clamp}, std::pair{"step", &loss.step}}) {
            const double v = number(parts, key);
            *part = std::isnan(v) ? 0.0 : v;
        }
        kept.losses.push_back(loss);
    }
    return kept;
}
