/*
 * Sorts a lattice into one of four phases and writes it with its nodes, lines or gap as JSON;
 * model_record() repeats the tests of phase_name(), so the two must change together.
 */
#include "phase.h"

std::string phase_name(const Lattice& L)
{
    // Asked before tz: a gapped lattice with tz 0 is an insulator, not nodal lines.
    if (!L.has_nodes()) return "insulator";
    if (L.tz() == 0) return "nodal lines";
    return L.merging() ? "merging nodes" : "Weyl semimetal";
}

nlohmann::ordered_json model_record(const Lattice& L)
{
    nlohmann::ordered_json r = {{"mass", L.mass()}, {"tz", L.tz()}, {"phase", phase_name(L)},
                                {"d_max", L.d_max()}};
    // Merging nodes take the next branch, listed like those of a Weyl semimetal.
    if (L.tz() == 0 && L.has_nodes()) {
        nlohmann::ordered_json lines = nlohmann::ordered_json::array();
        for (const auto& [kx, ky] : L.node_lines()) lines.push_back({kx, ky});
        r["node_lines"] = lines;
        r["node_lines_meaning"] = "(kx, ky) of the lines d = 0 along the whole kz axis";
    } else if (L.has_nodes()) {
        nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
        for (const WeylNode& n : L.nodes())
            nodes.push_back({{"k", {n.kx, n.ky, n.kz}},
                             {"chirality", n.chirality},
                             {"velocity", {n.vx, n.vy, n.vz}}});
        r["nodes"] = nodes;
    } else {
        r["gap"] = L.gap();
        r["gap_meaning"] = "optical gap 2 min|d|: the interband part of sigma vanishes below it at eta 0";
    }
    r["van_hove"] = L.van_hove();
    return r;
}
