#include "config.h"

#include "broadening.h"
#include "constants.h"
#include "fermi.h"
#include "input_file.h"
#include "quote.h"
#include "tools.h"
#include "warnings.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// One entry per key: where its value goes and which conversion reads it.
struct Key {
    const char* name;
    double Parameters::*dbl;
    int Parameters::*num;
    bool optional;
    std::string Parameters::*text = nullptr;
};

const Key keys[] = {
    {"emin", &Parameters::emin, nullptr, false},
    {"emax", &Parameters::emax, nullptr, false},
    {"Nw", nullptr, &Parameters::Nw, false},  // not needed by Quadrature adaptive
    {"Ne", nullptr, &Parameters::Ne, false},
    {"Nk", nullptr, &Parameters::Nk, false},  // not needed by Method continuum
    {"beta", &Parameters::beta, nullptr, false},
    {"eta", &Parameters::eta, nullptr, false},
    {"mu", &Parameters::mu, nullptr, false},
    {"q", nullptr, &Parameters::q, true},
    {"Interaction", nullptr, nullptr, false},
    {"Restart", nullptr, nullptr, true},
    {"cut", &Parameters::cut, nullptr, true},
    {"Method", nullptr, nullptr, true, &Parameters::Method},
    {"Nd", nullptr, &Parameters::Nd, true},
    {"Nt", nullptr, &Parameters::Nt, true},
    {"Quadrature", nullptr, nullptr, true, &Parameters::Quadrature},
    {"tol", &Parameters::tol, nullptr, true},
    {"Component", nullptr, nullptr, true, &Parameters::Component},
    {"Bands", nullptr, nullptr, true},
};
constexpr std::size_t n_keys = sizeof(keys) / sizeof(keys[0]);

std::string bad_value(const std::string& key, const std::string& value,
                      const char* conversion, const std::exception& e)
{
    const bool range = dynamic_cast<const std::out_of_range*>(&e) != nullptr;
    return "param.dat: key \"" + key + "\" has value " + optcond::quoted(value) + ", which " +
           (range ? "is out of range" : "is not a number") + " (" + conversion + ")";
}

// The shortest text that reads back as x.
std::string exact(double x)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

// The conversions read the longest leading number and drop the rest: "1e3"
// for an integer key is 1, seldom what was meant, so say so.
void warn_if_cut(const std::string& key, const std::string& value, std::size_t used,
                 const std::string& read_as)
{
    if (used < value.size())
        warn("param.dat: key \"" + key + "\" has value " + optcond::quoted(value) + ", read as " +
             read_as);
}

// An editor's UTF-8 byte-order mark glued to the first key would hide it.
void drop_byte_order_mark(std::string& token)
{
    static const std::string bom = "\xEF\xBB\xBF";
    if (token.compare(0, bom.size(), bom) == 0) token.erase(0, bom.size());
}

bool keys_of_number(const std::string& key)
{
    for (const Key& k : keys)
        if (key == k.name) return k.dbl || k.num;
    return false;
}

}  // namespace

ParamTokens read_param_tokens(std::istream& in)
{
    ParamTokens t;
    std::string line, token, key;
    bool first = true, have_key = false;
    while (std::getline(in, line)) {
        // A comment runs from '#' to the end of its line.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        while (words >> token) {
            if (first) {
                first = false;
                drop_byte_order_mark(token);
                if (token.empty()) continue;
            }
            if (!have_key) {
                key = token;
                have_key = true;
            } else {
                t.pairs.emplace_back(key, token);
                have_key = false;
            }
        }
    }
    if (have_key) t.dangling = key;
    return t;
}

std::vector<std::pair<std::string, std::string>> key_value_tokens(std::istream& in)
{
    return read_param_tokens(in).pairs;
}

std::string nearest_key(const std::string& word)
{
    auto fold = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // One letter inserted, dropped, changed, or two neighbours swapped.
    auto one_edit = [](const std::string& a, const std::string& b) {
        if (a.size() == b.size()) {
            std::size_t i = 0;
            while (i < a.size() && a[i] == b[i]) ++i;
            if (i == a.size()) return true;
            if (a.compare(i + 1, std::string::npos, b, i + 1, std::string::npos) == 0) return true;
            return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
                   a.compare(i + 2, std::string::npos, b, i + 2, std::string::npos) == 0;
        }
        const std::string& longer = a.size() > b.size() ? a : b;
        const std::string& shorter = a.size() > b.size() ? b : a;
        if (longer.size() != shorter.size() + 1) return false;
        std::size_t i = 0;
        while (i < shorter.size() && shorter[i] == longer[i]) ++i;
        return longer.compare(i + 1, std::string::npos, shorter, i, std::string::npos) == 0;
    };
    const std::string w = fold(word);
    for (const Key& k : keys)
        if (fold(k.name) == w) return k.name;
    for (const Key& k : keys)
        if (one_edit(fold(k.name), w)) return k.name;
    return "";
}

std::string parse_params(std::istream& in, Parameters& p)
{
    p = Parameters{0, 0, 0, 0, 0, 0, 0, false, 0, 0};
    bool seen[n_keys] = {};
    const ParamTokens tokens = read_param_tokens(in);
    if (!tokens.dangling.empty())
        return "param.dat: key " + optcond::quoted(tokens.dangling) +
               " at the end of the file has no value";
    for (const auto& [key, value] : tokens.pairs) {
        const bool known = std::any_of(std::begin(keys), std::end(keys),
                                       [&](const Key& k) { return key == k.name; });
        if (!known) {
            const std::string near = nearest_key(key);
            const std::string text = "param.dat: key " + optcond::quoted(key) + " is not known" +
                                     (near.empty() ? "" : "; did you mean \"" + near + "\"?");
            // Taken as unknown, a misspelt Restart would start afresh over
            // the test.dat it was meant to continue.
            if (near == "Restart")
                return text + " (the run would otherwise overwrite test.dat instead of continuing it)";
            warn(text);
            continue;
        }
        if ((keys_of_number(key)) && value.find(',') != std::string::npos)
            return "param.dat: key \"" + key + "\" has value " + optcond::quoted(value) +
                   ", which is not a number: a comma is neither a decimal point nor a separator here";
        for (std::size_t k = 0; k < n_keys; ++k) {
            if (key != keys[k].name) continue;
            seen[k] = true;
            if (keys[k].dbl) {
                try {
                    std::size_t used = 0;
                    p.*keys[k].dbl = std::stod(value, &used);
                    warn_if_cut(key, value, used, exact(p.*keys[k].dbl));
                } catch (const std::exception& e) {
                    return bad_value(key, value, "stod", e);
                }
            } else if (keys[k].num) {
                try {
                    std::size_t used = 0;
                    p.*keys[k].num = std::stoi(value, &used);
                    warn_if_cut(key, value, used, std::to_string(p.*keys[k].num));
                } catch (const std::exception& e) {
                    return bad_value(key, value, "stoi", e);
                }
            } else if (key == "Restart") {
                // Unlike Interaction, no lenient reading: a misspelt T would
                // silently overwrite the results it was meant to continue.
                if (value != "T" && value != "F")
                    return "param.dat: key \"Restart\" has value " + optcond::quoted(value) +
                           "; it must be T (continue the earlier run) or F";
                p.Restart = value == "T";
            } else if (key == "Bands") {
                if (value != "T" && value != "F")
                    return "param.dat: key \"Bands\" has value " + optcond::quoted(value) +
                           "; it must be T (the intraband and interband parts) or F";
                p.Bands = value == "T";
            } else if (keys[k].text) {
                p.*keys[k].text = value;
            } else if (value == "F") {
                p.Interaction = false;
            } else if (value == "T") {
                p.Interaction = true;
            } else {
                std::cout << "Not sure for the option. Non interacting case selected." << std::endl;
                warn("param.dat: key \"Interaction\" has value " + optcond::quoted(value) +
                     ", which is neither T nor F; the run is without interaction");
                p.Interaction = false;
            }
        }
    }
    for (std::size_t k = 0; k < n_keys; ++k)
        if (seen[k]) p.given.push_back(keys[k].name);
    // Nk only sizes the grid of the grid roads; Nw only the window grid; the
    // clean limit has no energy integral at all.
    auto needed = [&](const std::string& key) {
        if (key == "Nk") return !p.continuum();
        // An unknown Quadrature is said as such by check_params.
        const bool window = p.Quadrature == "window" || (p.Quadrature.empty() && !p.continuum());
        if (key == "Nw") return window && !p.clean_limit();
        return true;
    };
    std::string missing;
    for (std::size_t k = 0; k < n_keys; ++k)
        if (!seen[k] && !keys[k].optional && needed(keys[k].name))
            missing += std::string(missing.empty() ? "" : ", ") + keys[k].name;
    if (!missing.empty()) return "param.dat: missing key(s): " + missing;
    return "";
}

std::vector<double> parameter_values(const Parameters& p)
{
    std::vector<double> v;
    for (const Key& k : keys) {
        if (k.dbl) v.push_back(p.*k.dbl);
        else if (k.num) v.push_back(p.*k.num);
    }
    v.push_back(p.Interaction ? 1.0 : 0.0);
    v.push_back(p.Method == "density" ? 1.0 : p.Method == "continuum" ? 2.0 : 0.0);
    v.push_back(p.adaptive() ? 1.0 : 0.0);
    v.push_back(p.component() == Component::xx ? 1.0 : 0.0);
    v.push_back(p.Bands ? 1.0 : 0.0);
    return v;
}

bool Parameters::has(const std::string& key) const
{
    return std::find(given.begin(), given.end(), key) != given.end();
}

// Energies beyond this make the spectral functions' arithmetic overflow
// (from about 5e306 the trace is NaN); no physical run comes near it.
constexpr double largest_energy = 1e300;

std::string check_params(const Parameters& p)
{
    using optcond::shown;
    auto bad = [](const char* key, const std::string& value, const std::string& need) {
        return std::string("param.dat: key \"") + key + "\" has value " + value + "; " + need;
    };
    // The road and the quadrature first: they decide which counts matter.
    if (p.Method != "direct" && p.Method != "density" && p.Method != "continuum")
        return bad("Method", optcond::quoted(p.Method), "it must be direct, density or continuum");
    if (!p.Quadrature.empty() && p.Quadrature != "window" && p.Quadrature != "adaptive")
        return bad("Quadrature", optcond::quoted(p.Quadrature), "it must be window or adaptive");
    if (p.Component != "zz" && p.Component != "xx")
        return bad("Component", optcond::quoted(p.Component), "it must be zz or xx");
    const bool window = !p.adaptive() && !p.clean_limit();
    if (!p.continuum() && p.Nk < 1) return bad("Nk", std::to_string(p.Nk), "it must be at least 1");
    if (window && p.Nw < 3) return bad("Nw", std::to_string(p.Nw), "it must be at least 3");
    if (p.Ne < 0) return bad("Ne", std::to_string(p.Ne), "it must be at least 0");
    if (!(p.beta > 0) || !std::isfinite(p.beta))
        return bad("beta", shown(p.beta), "it must be a positive finite number");
    if (!(p.cut > 0) || !std::isfinite(p.cut))
        return bad("cut", shown(p.cut), "it must be a positive finite number");
    const std::pair<const char*, double> reals[] = {
        {"emin", p.emin}, {"emax", p.emax}, {"eta", p.eta}, {"mu", p.mu}};
    for (const auto& [key, x] : reals)
        if (!std::isfinite(x)) return bad(key, shown(x), "it must be a finite number");
    // Free electrons at eta = 0 have delta-like spectral functions that no
    // grid resolves: sigma comes out 0, or the resolvent is singular. A
    // self-energy with Im Sigma < 0 can supply the whole broadening.
    if (p.eta < 0) return bad("eta", shown(p.eta), "it must not be negative");
    if (p.eta == 0 && !p.Interaction && !p.continuum())
        return bad("eta", shown(p.eta),
                   "it must be positive in a run without interaction (or Method continuum, "
                   "whose eta 0 is the clean limit)");
    if (!(p.tol > 0 && p.tol < 1))
        return bad("tol", shown(p.tol), "it must lie between 0 and 1 (a relative tolerance)");
    if (p.Nd != 0 && p.Nd < 4)
        return bad("Nd", std::to_string(p.Nd),
                   "it must be at least 4 (or 0: nodes chosen from the broadening)");
    // The mesh is cut into octant cubes of two points a side.
    if (p.Nt != 0 && (p.Nt < 4 || p.Nt % 2 != 0))
        return bad("Nt", std::to_string(p.Nt),
                   "it must be even and at least 4 (or 0: the default mesh)");
    // Keys that the run's road or quadrature does not use: given, they were
    // meant for something, so say that they do nothing here.
    auto unused = [&](const char* key, const std::string& why) {
        if (p.has(key))
            warn(std::string("param.dat: key \"") + key + "\" is not used " + why);
    };
    const std::string road = "this run is Method " + p.Method;
    if (p.Method != "density") unused("Nd", "by this road: Nd is used by Method density only; " + road);
    if (!p.continuum()) unused("Nt", "by this road: Nt is used by Method continuum only; " + road);
    if (p.continuum()) unused("Nk", "by Method continuum, which has no momentum grid");
    if (p.clean_limit()) {
        for (const char* key : {"Quadrature", "Nw", "cut", "tol"})
            unused(key, "at eta 0 on Method continuum, which has no energy integral left");
    } else if (p.adaptive()) {
        for (const char* key : {"Nw", "cut"})
            unused(key, "by Quadrature adaptive, which sets its own interval and points");
    } else {
        unused("tol", "by Quadrature window (Nw sets its accuracy)");
    }

    // The frequencies are emin + (emax - emin) i / (Ne - 1): that span must
    // be a number. Each window then spans |w| + 2 cut/beta.
    if (p.Ne > 1 && p.emin != p.emax && !std::isfinite(p.emax - p.emin))
        return "param.dat: keys \"emin\" and \"emax\" have values " + shown(p.emin) + " and " +
               shown(p.emax) + "; the frequency grid between them is not finite";
    // The widest windows are at the ends of the grid (emin alone for one point).
    // The adaptive interval reaches thermal::reach(tol)/beta beyond the steps.
    const int ends = p.Ne == 0 ? 0 : (p.Ne == 1 || p.emin == p.emax ? 1 : 2);
    const double cut = p.adaptive() ? thermal::reach(p.tol) : p.cut;
    for (int i = 0; i < ends; ++i) {
        const double w = i == 0 ? p.emin : p.emax;
        double lower = 0, upper = 0;
        get_boundary(p.beta, w, lower, upper, cut);
        const char* key = w == p.emin ? "emin" : "emax";
        if (!std::isfinite(upper - lower))
            return !std::isfinite(cut / p.beta)
                       ? bad("beta", shown(p.beta),
                             "the energy window +-" + shown(cut) + "/beta is not finite")
                       : bad(key, shown(w), "the energy window at this frequency is not finite");
        // The window meets the energies e and e + w: |w| + cut/beta at most.
        const double reach = std::abs(w) + cut / p.beta;
        if (reach > largest_energy) {
            const bool by_beta = cut / p.beta > largest_energy / 2;
            const std::string beyond = ", beyond " + shown(largest_energy) +
                                       ", where the spectral functions overflow";
            return by_beta ? bad("beta", shown(p.beta),
                                 "the energy window +-" + shown(cut) + "/beta reaches " +
                                     shown(cut / p.beta) + beyond)
                           : bad(key, shown(w),
                                 "the energies of its window reach " + shown(reach) + beyond);
        }
    }
    // Narrower than the floor, the spectral functions' arithmetic fails, or
    // on the continuum road the doubles cannot place the peaks (broadening.h).
    if (!p.Interaction && !p.clean_limit()) {
        const BroadeningFloor f = broadening_floor(p);
        if (p.eta < f.q)
            return bad("eta", shown(p.eta),
                       "it is below " + shown(f.q) + ", " + floor_reason(f) + "; use eta >= " +
                           shown(f.q) +
                           (p.continuum() ? ", or eta 0 for the clean limit eta -> 0, which this road "
                                            "computes exactly"
                                          : " (a momentum grid resolves a broadening q only with Nk "
                                            "of about 10/q)"));
    }
    return "";
}

Parameters read_params(std::string& error)
{
    const input_file::Read file = input_file::read_regular(optcond::param_file, input_file::param_cap);
    if (!file.error.empty()) {
        std::cout << "param.dat file not found" << std::endl;
        // Beyond a plain absence, the reason is not obvious.
        if (!file.missing)
            std::cerr << std::string(optcond::param_file) + ": cannot be read: " + file.error + "\n"
                      << std::flush;
        std::exit(1);
    }
    std::cout << "param.dat file found" << std::endl;
    Parameters p;
    std::istringstream in(file.text);
    error = parse_params(in, p);
    if (error.empty()) error = check_params(p);
    return p;
}

Parameters get_params()
{
    std::string error;
    const Parameters p = read_params(error);
    if (!error.empty()) {
        // One write: the same line from every process must not run together.
        std::cerr << error + "\n" << std::flush;
        std::exit(1);
    }
    return p;
}
