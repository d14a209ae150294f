#include "config.h"

#include "broadening.h"
#include "constants.h"
#include "fermi.h"
#include "input_file.h"
#include "quote.h"
#include "road_keys.h"
#include "tools.h"
#include "warnings.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// One entry per key: where its value goes, which conversion reads it, and
// what --help says of it (its meaning, the values it takes; the default is
// read off a default Parameters record, so that the two cannot differ).
struct Key {
    const char* name = "";
    double Parameters::*dbl = nullptr;
    int Parameters::*num = nullptr;
    std::string Parameters::*text = nullptr;
    bool Parameters::*flag = nullptr;
    bool optional = false;
    const char* meaning = "";
    std::string values;         // what it accepts
    const char* needed = "";    // a required key's condition ("with Quadrature window")
    const char* fallback = "";  // beside the default: what it stands for
    // A key that chooses what is computed: what a run that missed it would
    // do instead. A near miss of it is an error, not a warning.
    const char* unread = nullptr;
};

Key real(const char* name, double Parameters::*field, bool optional, const char* meaning,
         const std::string& values)
{
    Key k;
    k.name = name;
    k.dbl = field;
    k.optional = optional;
    k.meaning = meaning;
    k.values = values;
    return k;
}

Key integer(const char* name, int Parameters::*field, bool optional, const char* meaning,
            const std::string& values)
{
    Key k = real(name, nullptr, optional, meaning, values);
    k.num = field;
    return k;
}

Key word(const char* name, std::string Parameters::*field, const char* meaning,
         const std::string& values)
{
    Key k = real(name, nullptr, true, meaning, values);
    k.text = field;
    return k;
}

Key flag(const char* name, bool Parameters::*field, bool optional, const char* meaning)
{
    Key k = real(name, nullptr, optional, meaning, "T or F");
    k.flag = field;
    return k;
}

Key needed_when(Key k, const char* condition)
{
    k.needed = condition;
    return k;
}

Key standing_for(Key k, const char* fallback)
{
    k.fallback = fallback;
    return k;
}

Key deciding(Key k, const char* unread)
{
    k.unread = unread;
    return k;
}

const Key keys[] = {
    real("emin", &Parameters::emin, false, "first frequency w of the spectrum", "finite"),
    real("emax", &Parameters::emax, false, "last frequency (included)", "finite"),
    needed_when(integer("Nw", &Parameters::Nw, false, "energy points per window", ">= 3"),
                "with Quadrature window"),
    integer("Ne", &Parameters::Ne, false, "number of frequencies, the lines of test.dat", ">= 0"),
    needed_when(integer("Nk", &Parameters::Nk, false, "momentum points per axis", ">= 1"),
                "on Method direct and density"),
    real("beta", &Parameters::beta, false, "inverse temperature 1/T", "> 0, finite"),
    real("eta", &Parameters::eta, false, "constant broadening",
         ">= 0; > 0 without interaction but on Method continuum"),
    needed_when(real("mu", &Parameters::mu, false, "chemical potential", "finite"),
                "unless filling is given"),
    standing_for(real("filling", &Parameters::filling, true,
                      "electrons per cell in the two bands minus one (half filling 0), instead of mu",
                      "-1 < filling < 1"),
                 "unset: the run is at mu"),
    integer("q", &Parameters::q, true, "read and unused", "an integer"),
    deciding(flag("Interaction", &Parameters::Interaction, false,
                  "T: the electrons dressed by the self-energy table"),
             "it decides whether the self-energy table dresses the electrons"),
    deciding(flag("Restart", &Parameters::Restart, true, "T: continue the earlier run's test.dat"),
             "the run would otherwise overwrite test.dat instead of continuing it"),
    real("cut", &Parameters::cut, true, "half-width of every energy window, in units of 1/beta",
         "> 0, finite"),
    deciding(word("Method", &Parameters::Method, "road of the momentum sum",
                  "direct, density or continuum"),
             "the run would otherwise take Method direct"),
    standing_for(integer("Nd", &Parameters::Nd, true, "density nodes on [0, |d|max] (Method density)",
                         "0, or >= 4"),
                 "from the broadening"),
    standing_for(integer("Nt", &Parameters::Nt, true,
                         "mesh points per axis (Method continuum)",
                         "0, or even >= 8"),
                 "chosen for the run"),
    deciding(standing_for(word("Quadrature", &Parameters::Quadrature,
                               "energy integral, window or adaptive (to tol)", ""),
                          "window (adaptive on continuum)"),
             "the run would otherwise take its road's default"),
    real("tol", &Parameters::tol, true, "relative tolerance of Quadrature adaptive",
         ">= " + optcond::shown(optcond::smallest_tol) + ", < 1"),
    deciding(word("Component", &Parameters::Component, "tensor component of sigma",
                  "zz or xx (= yy)"),
             "the run would otherwise compute sigma_zz"),
    deciding(flag("Bands", &Parameters::Bands, true,
                  "T: also the intraband and interband parts, in bands.dat"),
             "the run would otherwise leave out the intraband and interband parts"),
    real("mass", &Parameters::mass, true,
         "mass of the model, d_z = -2 (cos kx + cos ky + tz cos kz - mass)",
         "finite, |mass| <= " + optcond::shown(optcond::largest_model_term)),
    real("tz", &Parameters::tz, true, "hopping along z, v_z = 2 tz sin kz s_z",
         "finite, |tz| <= " + optcond::shown(optcond::largest_model_term) + "; not 0 with Component zz"),
    deciding(flag("Scan", &Parameters::Scan, true,
                  "T: the spectrum at every point of scan.dat (mu, beta, eta, table)"),
             "the run would otherwise compute the one spectrum of param.dat"),
    // The dc transport and the physical units of its outputs.
    deciding(flag("Transport", &Parameters::Transport, true,
                  "T: also the dc kinetic coefficients, in transport.dat"),
             "the run would otherwise leave out the dc transport"),
    standing_for(real("lattice_constant", &Parameters::lattice_constant, true,
                      "lattice constant a in Angstrom (transport.dat's S/cm, W/(m K); optics.dat's "
                      "S/cm, eps)",
                      "> 0, finite"),
                 "unset"),
    standing_for(real("energy_unit", &Parameters::energy_unit, true,
                      "the model's energy unit in eV (transport.dat's K, W/(m K); optics.dat's eV, "
                      "eps)",
                      "> 0, finite"),
                 "unset"),
    real("spin_factor", &Parameters::spin_factor, true,
         "spin degeneracy of the physical units of transport.dat and optics.dat", "> 0, finite"),
    deciding(word("Grid", &Parameters::Grid, "spacing of the frequencies from emin to emax",
                  "linear or log (0 < emin < emax)"),
             "the run would otherwise take equally spaced frequencies"),
    deciding(flag("Optics", &Parameters::Optics, true,
                  "T: also Im sigma (Kramers-Kronig), eps, n + i kappa, R and the loss, in optics.dat"),
             "the run would otherwise leave out the optical constants"),
    real("eps_inf", &Parameters::eps_inf, true,
         "dielectric constant of the bands the model leaves out (Optics T)", "> 0, finite"),
    flag("Cache", &Parameters::Cache, true,
         "T: Method continuum keeps its densities between runs, in $OPTCOND_CACHE (off: none), else "
         "$XDG_CACHE_HOME/optcond, else ~/.cache/optcond"),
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

// A word processor's non-breaking space (U+00A0, UTF-8 C2 A0) looks like a
// space but is none to the reader: it glues a key to its value, and every
// pair after it is read shifted by one. Said where it stands: the key it
// follows (or precedes) and its line. `key` is the key whose value `token`
// is, empty when the token is itself in a key's place.
std::string glued_by_no_break_space(const std::string& token, const std::string& key, int line)
{
    static const std::string nbsp = "\xC2\xA0";
    const auto at = token.find(nbsp);
    if (at == std::string::npos) return "";
    const std::string before = token.substr(0, at);
    std::string after = token.substr(at + nbsp.size());
    after = after.substr(0, after.find(nbsp));
    std::string where;
    if (key.empty())
        where = !before.empty() ? "after key " + optcond::quoted(before)
                : !after.empty() ? "before key " + optcond::quoted(after)
                                 : "between two pairs";
    else
        where = before.empty() ? "after key " + optcond::quoted(key)
                               : "in the value of key " + optcond::quoted(key) + ", after " +
                                     optcond::quoted(before);
    return "param.dat: line " + std::to_string(line) + ": a non-breaking space (U+00A0) " + where +
           "; only ordinary spaces, tabs and line ends separate keys and values: retype it as an "
           "ordinary space";
}

// Two words (folded to lower case) alike enough for a hint: the same, or one
// letter inserted, dropped, changed or swapped with its neighbour, with at
// least two letters in common beside it: "t" is one letter from "q", but
// nothing like it.
bool alike(const std::string& a, const std::string& b)
{
    if (a == b) return true;
    if (a.size() == b.size()) {
        std::size_t i = 0;
        while (a[i] == b[i]) ++i;
        const bool changed = a.compare(i + 1, std::string::npos, b, i + 1, std::string::npos) == 0;
        const bool swapped = i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
                             a.compare(i + 2, std::string::npos, b, i + 2, std::string::npos) == 0;
        return (changed && a.size() >= 3) || (swapped && a.size() >= 2);
    }
    const std::string& longer = a.size() > b.size() ? a : b;
    const std::string& shorter = a.size() > b.size() ? b : a;
    if (longer.size() != shorter.size() + 1 || shorter.size() < 2) return false;
    std::size_t i = 0;
    while (i < shorter.size() && shorter[i] == longer[i]) ++i;
    return longer.compare(i + 1, std::string::npos, shorter, i, std::string::npos) == 0;
}

std::string folded(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const Key* key_named(const std::string& name)
{
    for (const Key& k : keys)
        if (name == k.name) return &k;
    return nullptr;
}

// Whether a run of p's road and quadrature needs the key: Nk only sizes the
// grid of the roads that have one, Nw only the window grid; the clean limit
// has no energy integral at all. An unknown Method (said as such by
// check_params) is taken as the first road.
bool needs(const Parameters& p, const Key& k)
{
    const std::string key = k.name;
    const RoadKeys* road = road_keys(p.Method);
    if (!road) road = road_list().front();
    if (key == "Nk") return road->momentum_grid;
    // An unknown Quadrature is said as such by check_params.
    const bool window = p.Quadrature == "window" || (p.Quadrature.empty() && !road->adaptive_default);
    if (key == "Nw") return window && !p.clean_limit();
    if (key == "mu") return !p.fixed_filling();
    return !k.optional;
}

// What the missing-keys message adds when grid keys are missing: the roads
// and quadratures that need none of them, found by asking needs() of each.
std::string roads_without(const Parameters& p, const std::vector<const Key*>& missing)
{
    struct Road {
        const char* key;
        std::string value;
    };
    // Every other road, then the adaptive quadrature.
    std::vector<Road> roads;
    for (const RoadKeys* r : road_list()) roads.push_back({"Method", r->method});
    roads.push_back({"Quadrature", "adaptive"});
    // Each road that spares some of them, with those it spares; roads that
    // spare the same keys are named together.
    std::vector<std::pair<std::string, std::vector<std::string>>> spares;
    for (const Road& r : roads) {
        std::string Parameters::*field = key_named(r.key)->text;
        if (p.*field == r.value) continue;
        Parameters other = p;
        other.*field = r.value;
        std::vector<std::string> spared;
        for (const Key* k : missing)
            if (!needs(other, *k)) spared.push_back(k->name);
        if (spared.empty()) continue;
        const std::string road = std::string(r.key) + " " + r.value;
        if (!spares.empty() && spares.back().second == spared) spares.back().first += " or " + road;
        else spares.emplace_back(road, spared);
    }
    std::string hints;
    for (const auto& [road, spared] : spares)
        hints += (hints.empty() ? "" : "; ") + road + " needs " +
                 (spared.size() == 1 ? "no " + spared[0] : "neither " + spared[0] + " nor " + spared[1]);
    return hints.empty() ? "" : " (" + hints + ")";
}

}  // namespace

ParamTokens read_param_tokens(std::istream& in)
{
    ParamTokens t;
    std::string line, token, key;
    bool first = true, have_key = false;
    for (int number = 1; std::getline(in, line); ++number) {
        // A comment runs from '#' to the end of its line.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        while (words >> token) {
            if (first) {
                first = false;
                drop_byte_order_mark(token);
                if (token.empty()) continue;
            }
            if (t.error.empty())
                t.error = glued_by_no_break_space(token, have_key ? key : "", number);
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
    const std::string w = folded(word);
    for (const Key& k : keys)
        if (folded(k.name) == w) return k.name;
    for (const Key& k : keys)
        if (alike(folded(k.name), w)) return k.name;
    return "";
}

namespace {

// The message of a key not in the table; `fatal` when it is a near miss of
// a key that chooses what is computed.
std::string unknown_key(const std::string& key, bool& fatal)
{
    const std::string text = "param.dat: key " + optcond::quoted(key) + " is not known";
    fatal = false;
    // The temperature is given as its inverse.
    const std::string w = folded(key);
    if (w == "t" || w == "temperature" || w == "temp")
        return text + "; \"beta\" is the inverse temperature: give beta = 1/T (beta 20 for T = 0.05)";
    const std::string near = nearest_key(key);
    if (near.empty()) return text;
    // Taken as unknown, a misspelt key that chooses what is computed would
    // leave the run on its default: a spectrum of something else, or a
    // test.dat overwritten that was meant to be continued.
    const Key* k = key_named(near);
    fatal = k->unread != nullptr;
    return text + "; did you mean \"" + near + "\"?" + (fatal ? std::string(" (") + k->unread + ")" : "");
}

}  // namespace

namespace {

// The flags read strictly, unlike Interaction: a misspelt T would silently
// leave out what the run was asked for (with Restart, overwrite the results
// it was meant to continue).
struct StrictFlag {
    const char* key;
    bool Parameters::*member;
    const char* meaning;
};

const StrictFlag* strict_flag(const std::string& key)
{
    static const StrictFlag flags[] = {
        {"Restart", &Parameters::Restart, "continue the earlier run"},
        {"Bands", &Parameters::Bands, "the intraband and interband parts"},
        {"Scan", &Parameters::Scan, "the spectra at the points of scan.dat"},
        {"Transport", &Parameters::Transport, "the dc kinetic coefficients"},
        {"Optics", &Parameters::Optics, "the optical constants"},
        {"Cache", &Parameters::Cache, "the continuum densities kept between runs"},
    };
    for (const StrictFlag& f : flags)
        if (key == f.key) return &f;
    return nullptr;
}

}  // namespace

std::string parse_params(std::istream& in, Parameters& p)
{
    p = Parameters{0, 0, 0, 0, 0, 0, 0, false, 0, 0};
    bool seen[n_keys] = {};
    const ParamTokens tokens = read_param_tokens(in);
    if (!tokens.error.empty()) return tokens.error;
    if (!tokens.dangling.empty())
        return "param.dat: key " + optcond::quoted(tokens.dangling) +
               " at the end of the file has no value";
    for (const auto& [key, value] : tokens.pairs) {
        if (!key_named(key)) {
            bool fatal = false;
            const std::string text = unknown_key(key, fatal);
            if (fatal) return text;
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
            } else if (const StrictFlag* f = strict_flag(key)) {
                if (value != "T" && value != "F")
                    return "param.dat: key \"" + key + "\" has value " + optcond::quoted(value) +
                           "; it must be T (" + f->meaning + ") or F";
                p.*f->member = value == "T";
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
    std::vector<const Key*> missing;
    for (std::size_t k = 0; k < n_keys; ++k)
        if (!seen[k] && needs(p, keys[k])) missing.push_back(&keys[k]);
    if (!missing.empty()) {
        std::string names;
        std::vector<const Key*> grid;
        for (const Key* k : missing) {
            const bool mu = std::string(k->name) == "mu";
            names += std::string(names.empty() ? "" : ", ") + k->name + (mu ? " (or filling)" : "");
            if (*k->needed && !mu) grid.push_back(k);
        }
        return "param.dat: missing key(s): " + names + roads_without(p, grid);
    }
    if (p.fixed_filling() && !p.has("mu")) p.mu = 0;  // until it is solved for
    return "";
}

std::string key_reference()
{
    const Parameters defaults{};
    std::string out;
    for (const Key& k : keys) {
        std::string use;
        if (!k.optional) {
            use = *k.needed ? std::string("required ") + k.needed : "required";
        } else {
            std::string value = k.dbl    ? optcond::shown(defaults.*k.dbl)
                                : k.num  ? std::to_string(defaults.*k.num)
                                : k.flag ? (defaults.*k.flag ? "T" : "F")
                                         : defaults.*k.text;
            if (value.empty()) value = k.fallback;
            else if (*k.fallback) value += std::string(" (") + k.fallback + ")";
            use = "default " + value;
        }
        std::string name = std::string(k.name) + "  ";
        name.resize(std::max<std::size_t>(name.size(), 13), ' ');
        out += "  " + name + k.meaning + "; " + use + (k.values.empty() ? "" : "; " + k.values) + "\n";
    }
    return out;
}

std::vector<double> parameter_values(const Parameters& p)
{
    std::vector<double> v;
    for (const Key& k : keys) {
        if (k.dbl) v.push_back(p.*k.dbl);
        else if (k.num) v.push_back(p.*k.num);
    }
    v.push_back(p.Interaction ? 1.0 : 0.0);
    const RoadKeys* road = road_keys(p.Method);
    v.push_back(road ? road->value : 0.0);
    v.push_back(p.adaptive() ? 1.0 : 0.0);
    v.push_back(p.component() == Component::xx ? 1.0 : 0.0);
    v.push_back(p.Bands ? 1.0 : 0.0);
    v.push_back(p.Scan ? 1.0 : 0.0);
    v.push_back(p.Transport ? 1.0 : 0.0);
    v.push_back(p.Grid == "log" ? 1.0 : 0.0);
    v.push_back(p.Optics ? 1.0 : 0.0);
    return v;
}

bool Parameters::has(const std::string& key) const
{
    return std::find(given.begin(), given.end(), key) != given.end();
}

bool Parameters::adaptive() const
{
    const RoadKeys* road = road_keys(Method);
    return Quadrature == "adaptive" || (Quadrature.empty() && road && road->adaptive_default);
}

bool Parameters::clean_limit() const
{
    const RoadKeys* road = road_keys(Method);
    return road && road->clean_limit && !Interaction && eta == 0;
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
    const RoadKeys* road = road_keys(p.Method);
    if (!road) return bad("Method", optcond::quoted(p.Method), "it must be " + road_names());
    if (!p.Quadrature.empty() && p.Quadrature != "window" && p.Quadrature != "adaptive")
        return bad("Quadrature", optcond::quoted(p.Quadrature), "it must be window or adaptive");
    if (p.Component != "zz" && p.Component != "xx")
        return bad("Component", optcond::quoted(p.Component), "it must be zz or xx");
    const bool window = !p.adaptive() && !p.clean_limit();
    if (road->momentum_grid && p.Nk < 1) return bad("Nk", std::to_string(p.Nk), "it must be at least 1");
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
    if (p.eta == 0 && !p.Interaction && !road->clean_limit) {
        std::string clean;
        for (const RoadKeys* r : road_list())
            if (r->clean_limit) clean += std::string(clean.empty() ? "" : ", ") + "Method " + r->method;
        return bad("eta", shown(p.eta),
                   "it must be positive in a run without interaction (or " + clean +
                       ", whose eta 0 is the clean limit)");
    }
    if (p.fixed_filling()) {
        if (p.has("mu"))
            return "param.dat: keys \"mu\" and \"filling\" are both given; a run is at a given mu or "
                   "at a given filling, whose mu is solved for: give one of them";
        if (!(std::abs(p.filling) < 1))
            return bad("filling", shown(p.filling),
                       "it must lie strictly between -1 and 1: the two bands hold between 0 and 2 "
                       "electrons per cell, and the filling is their number minus one");
    }
    if (p.tol >= 1) return bad("tol", shown(p.tol), "it must be below 1 (a relative tolerance)");
    if (!(p.tol >= optcond::smallest_tol))
        return bad("tol", shown(p.tol),
                   "it must be at least " + shown(optcond::smallest_tol) +
                       ", the smallest tolerance the energy integral meets in double precision "
                       "with room to spare (its rounding alone reaches 6e-15 of sigma)");
    // A zero broadening makes L_0 infinite (T(e, 0) is a delta function at
    // the bands); a set units key must be a usable scale.
    if (p.Transport && p.clean_limit())
        return bad("eta", shown(p.eta),
                   "Transport T needs eta > 0 without interaction: in the clean limit sigma_dc is "
                   "infinite (a Drude peak of zero width)");
    for (const auto& [key, x] : {std::pair<const char*, double>{"lattice_constant", p.lattice_constant},
                                 {"energy_unit", p.energy_unit},
                                 {"spin_factor", p.spin_factor}})
        if (p.has(key) && !(x > 0 && std::isfinite(x)))
            return bad(key, shown(x), "it must be a positive finite number");
    if (p.Grid != "linear" && p.Grid != "log")
        return bad("Grid", optcond::quoted(p.Grid), "it must be linear or log");
    if (p.Grid == "log" && p.Ne > 0 && !(p.emin > 0 && (p.Ne == 1 || p.emax > p.emin)))
        return "param.dat: keys \"emin\" and \"emax\" have values " + shown(p.emin) + " and " +
               shown(p.emax) + "; Grid log needs 0 < emin < emax (a logarithmic spacing has no "
               "point at or below 0)";
    if (p.has("eps_inf") && !(p.eps_inf > 0 && std::isfinite(p.eps_inf)))
        return bad("eps_inf", shown(p.eps_inf), "it must be a positive finite number");
    if (p.Optics) {
        // eps = eps_inf + 4 pi i sigma / w needs sigma's scale e^2/(hbar a)
        // against the energy unit's: the model alone has no eps.
        std::string missing;
        for (const char* key : {"lattice_constant", "energy_unit"})
            if (!p.has(key)) missing += std::string(missing.empty() ? "" : " and ") + key;
        if (!missing.empty())
            return "param.dat: Optics T needs the key(s) " + missing +
                   ": eps(w) = eps_inf + 4 pi i sigma/w holds sigma/w times 4 pi e^2/(a E), a the "
                   "lattice constant in Angstrom, E the model's energy unit in eV";
    }
    if (p.Nd != 0 && p.Nd < 4)
        return bad("Nd", std::to_string(p.Nd),
                   "it must be at least 4 (or 0: nodes chosen from the broadening)");
    // The mesh is cut into octant cubes of two points a side. Its error is
    // estimated against a check mesh of about half its points, at least 4:
    // below 8 that is no coarser mesh at all (Nt 4 was 160 % off with an
    // estimate of 2e-10) or one as coarse as the mesh itself.
    constexpr int smallest_mesh = 8;
    if (p.Nt != 0 && (p.Nt < smallest_mesh || p.Nt % 2 != 0))
        return bad("Nt", std::to_string(p.Nt),
                   "it must be even and at least " + std::to_string(smallest_mesh) +
                       " (or 0: the default mesh), the smallest mesh whose error its check mesh "
                       "of half the points can estimate");
    // The model: a term far beyond the hoppings (1) makes a band so wide
    // that no grid or density resolves a broadening of the hoppings' scale,
    // and is most likely a typing error.
    const std::pair<const char*, double> terms[] = {{"mass", p.mass}, {"tz", p.tz}};
    for (const auto& [key, x] : terms) {
        if (!std::isfinite(x)) return bad(key, shown(x), "it must be a finite number");
        if (std::abs(x) > optcond::largest_model_term)
            return bad(key, shown(x),
                       "it must be within +-" + shown(optcond::largest_model_term) +
                           " (in units of the in-plane hopping, 1): its band would be " +
                           shown(2 * std::abs(x)) + " wide");
    }
    if (p.tz == 0 && p.component() == Component::zz)
        return bad("tz", shown(p.tz),
                   "at tz 0 the bands do not disperse along z, v_z = 2 tz sin kz vanishes and "
                   "sigma_zz is 0 at every frequency; give a nonzero tz, or Component xx for the "
                   "in-plane response of the decoupled layers");
    // Keys that the run's road or quadrature does not use: given, they were
    // meant for something, so say that they do nothing here.
    auto unused = [&](const char* key, const std::string& why) {
        if (p.has(key))
            warn(std::string("param.dat: key \"") + key + "\" is not used " + why);
    };
    const std::string this_run = "this run is Method " + p.Method;
    for (const RoadKeys* r : road_list())
        if (r != road && *r->own_key)
            unused(r->own_key, std::string("by this road: ") + r->own_key + " is used by Method " +
                                   r->method + " only; " + this_run);
    if (!p.Transport && !p.Optics)
        for (const char* key : {"lattice_constant", "energy_unit", "spin_factor"})
            unused(key, "without Transport T or Optics T: only their outputs carry physical units");
    if (!p.Optics) unused("eps_inf", "without Optics T, which alone computes eps");
    if (!road->momentum_grid) unused("Nk", "by Method " + p.Method + ", which has no momentum grid");
    if (p.clean_limit()) {
        for (const char* key : {"Quadrature", "Nw", "cut", "tol"})
            unused(key, "at eta 0 on Method " + p.Method + ", which has no energy integral left");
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
                           (road->clean_limit ? ", or eta 0 for the clean limit eta -> 0, which this road "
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
        // A process started elsewhere than the user thinks (a launcher's
        // working directory on another node) is found by the directory.
        std::string where;
        if (file.missing) {
            std::error_code ec;
            const std::string cwd = std::filesystem::current_path(ec).string();
            where = (ec ? std::string(" in the working directory") : " in the working directory " +
                                                                          optcond::quoted(cwd, 4096)) +
                    "; start optcond in the run directory that holds param.dat";
        }
        std::cerr << std::string(optcond::param_file) + ": cannot be read: " + file.error + where + "\n"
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
