// What a run's results depend on, and the continuation of an interrupted
// run: the finished lines of "test.dat" are kept when its record shows the
// same inputs, and the run computes the rest.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "accuracy.h"
#include "channels.h"
#include "types.h"

// The key/value pairs of a parameter file as written (the last value of a
// key that occurs twice; a key without a value ignored), unconverted; a
// byte-order mark dropped, bytes that are not UTF-8 made U+FFFD.
std::map<std::string, std::string> read_parameter_tokens(std::istream& in);

// The self-energy table file as a run depends on it: its absolute path, its
// size in bytes and the CRC-32 of its contents; null when it cannot be read.
nlohmann::ordered_json file_identity(const std::string& path);

// The inputs that decide the numbers in "test.dat": the parameters as read
// (Restart, which only says how to start, left out), the method of the
// momentum sum and, when given, the identity of the self-energy table.
nlohmann::ordered_json run_inputs(const std::map<std::string, std::string>& parameters,
                          const std::string& method, const nlohmann::ordered_json& table);

// The differences between two run_inputs, one clause each; empty when the
// inputs are the same. Values are the same when their texts are, or when
// both read as the same number ("0.50" and "0.5").
std::string input_differences(const nlohmann::ordered_json& earlier, const nlohmann::ordered_json& now);

// One line of "test.dat" as the run writes it, without the newline.
std::string output_line(double w, double sigma);

struct RestartPlan {
    int start = 0;                 // first frequency to compute
    bool earlier_run = false;      // an earlier run was found and is continued
    std::uintmax_t keep_bytes = 0; // length of "test.dat" to keep
    nlohmann::ordered_json results = nlohmann::ordered_json::array();  // its kept results
    std::string earlier_version;
    std::vector<std::string> warnings;  // the earlier record's, kept with its lines
    // The earlier record's sections that say how its lines were computed
    // (the road's lattice, the f-sum rule's right side): a restart that
    // computes nothing builds no lattice and keeps them.
    nlohmann::ordered_json sections = nlohmann::ordered_json::object();
    // A scan: the earlier record's finished points, their entries without
    // their results (which are in `results`, the points' lines in order).
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
};

// Decides how a run with Restart T begins, from "test.dat" (`dat`) and its
// record (`record`). No "test.dat": from the start. Otherwise the record must
// show the same `inputs`, and every complete line of "test.dat" must be the
// line this run writes for the frequency of its grid `freqs` at that place;
// the run keeps the lines that its record also holds, drops the rest (an
// incomplete last line among them), and begins after them. A scan's record
// holds its lines in its finished "points", then in "results". Returns an empty
// string and fills `plan`, or returns a message saying what differs.
std::string plan_restart(const std::string& dat, const std::string& record,
                         const nlohmann::ordered_json& inputs, const d_vector& freqs, RestartPlan& plan);

// Why the results a restart keeps cannot go on into a run of the channels
// `channels`: a result without one of them as a number, or holding a
// channel the run does not compute (empty when they can). `record` names
// the record in the message.
std::string kept_channels_problem(const nlohmann::ordered_json& results, const Channels& channels,
                                  const std::string& record);

// The parts of a window integral's estimated error as a result of the record
// holds them, unrounded: {"grid", "dropped", "end"}, grid null where there
// is no Richardson estimate.
nlohmann::ordered_json window_loss_fields(const accuracy::WindowLoss& loss);

// What the end-of-run accuracy warning needs of the results a restart keeps,
// read back from the earlier record: sigma, the estimated error (NaN where
// the record has none) and, with the window quadrature, its parts. When a
// kept result lacks the parts (a record of an earlier version), `complete`
// is false and the vectors are empty.
// `error` is the energy integral's part where the record splits the estimate
// ("error_parts"), and `densities` the densities' part (0 where it has none).
struct KeptEstimates {
    bool complete = true;
    d_vector sigma, error, densities;
    std::vector<accuracy::WindowLoss> losses;
};
KeptEstimates kept_estimates(const nlohmann::ordered_json& results, bool window);
