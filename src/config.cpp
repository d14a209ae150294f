#include "config.h"

#include "constants.h"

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
};

const Key keys[] = {
    {"emin", &Parameters::emin, nullptr, false},
    {"emax", &Parameters::emax, nullptr, false},
    {"Nw", nullptr, &Parameters::Nw, false},
    {"Ne", nullptr, &Parameters::Ne, false},
    {"Nk", nullptr, &Parameters::Nk, false},
    {"beta", &Parameters::beta, nullptr, false},
    {"eta", &Parameters::eta, nullptr, false},
    {"mu", &Parameters::mu, nullptr, false},
    {"q", nullptr, &Parameters::q, true},
    {"Interaction", nullptr, nullptr, false},
};
constexpr std::size_t n_keys = sizeof(keys) / sizeof(keys[0]);

std::string bad_value(const std::string& key, const std::string& value,
                      const char* conversion, const std::exception& e)
{
    const bool range = dynamic_cast<const std::out_of_range*>(&e) != nullptr;
    return "param.dat: key \"" + key + "\" has value \"" + value + "\", which " +
           (range ? "is out of range" : "is not a number") + " (" + conversion + ")";
}

}  // namespace

std::string parse_params(std::istream& in, Parameters& p)
{
    p = Parameters{0, 0, 0, 0, 0, 0, 0, false, 0, 0};
    bool seen[n_keys] = {};
    std::string key, value;
    while (in >> key && in >> value) {
        for (std::size_t k = 0; k < n_keys; ++k) {
            if (key != keys[k].name) continue;
            seen[k] = true;
            if (keys[k].dbl) {
                try {
                    p.*keys[k].dbl = std::stod(value);
                } catch (const std::exception& e) {
                    return bad_value(key, value, "stod", e);
                }
            } else if (keys[k].num) {
                try {
                    p.*keys[k].num = std::stoi(value);
                } catch (const std::exception& e) {
                    return bad_value(key, value, "stoi", e);
                }
            } else if (value == "F") {
                p.Interaction = false;
            } else if (value == "T") {
                p.Interaction = true;
            } else {
                std::cout << "Not sure for the option. Non interacting case selected." << std::endl;
                p.Interaction = false;
            }
        }
    }
    std::string missing;
    for (std::size_t k = 0; k < n_keys; ++k)
        if (!seen[k] && !keys[k].optional) missing += std::string(missing.empty() ? "" : ", ") + keys[k].name;
    if (!missing.empty()) return "param.dat: missing key(s): " + missing;
    return "";
}

std::string check_params(const Parameters& p)
{
    auto bad = [](const char* key, const std::string& value, const char* need) {
        return std::string("param.dat: key \"") + key + "\" has value " + value + "; " + need;
    };
    if (p.Nk < 1) return bad("Nk", std::to_string(p.Nk), "it must be at least 1");
    if (p.Nw < 3) return bad("Nw", std::to_string(p.Nw), "it must be at least 3");
    if (p.Ne < 0) return bad("Ne", std::to_string(p.Ne), "it must be at least 0");
    if (!(p.beta > 0) || !std::isfinite(p.beta)) {
        std::ostringstream v;
        v << p.beta;
        return bad("beta", v.str(), "it must be a positive finite number");
    }
    return "";
}

Parameters get_params()
{
    std::ifstream file(optcond::param_file);
    if (!file) {
        std::cout << "param.dat file not found" << std::endl;
        std::exit(1);
    }
    std::cout << "param.dat file found" << std::endl;
    Parameters p;
    std::string error = parse_params(file, p);
    if (error.empty()) error = check_params(p);
    if (!error.empty()) {
        std::cerr << error << std::endl;
        std::exit(1);
    }
    return p;
}
