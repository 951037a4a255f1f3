#pragma once
// A simulated frame set in a folder of its own, and the repair program run on it as a
// user runs it: the preamble of the tests that check whole runs.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/frame_set.h"
#include "sim/sim_options.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager::testing {

/// The simulator's options with a seed and a number of saturated stars; the rest are
/// the simulator's defaults (a 256 x 256 IRAC channel 1 frame).
inline sim::SimOptions sim_options(std::uint64_t seed, int saturated) {
    sim::SimOptions options;
    options.seed = seed;
    options.saturated = saturated;
    return options;
}

/// A frame set written by the simulator into a new temporary folder.
struct SimulatedFrame {
    TempDir dir;
    sim::FrameSetSummary truth;

    explicit SimulatedFrame(const sim::SimOptions& options)
        : truth(sim::write_frame_set(options, dir.path())) {}

    std::string file(const std::string& name) const { return dir.file(name); }
    /// The BCD image's name without ".fits": the start of every product's name.
    std::string stem() const { return truth.names.bcd.substr(0, truth.names.bcd.size() - 5); }
    /// The repair program run in the folder on the frame set's parameter file, then
    /// `extra`; killed after `timeout_seconds` when not 0.
    ProgramResult run(const std::vector<std::string>& extra = {},
                      unsigned timeout_seconds = 0) const {
        std::vector<std::string> args = {truth.names.param};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program(PIXELSALVAGER_BIN, args, dir.path().string(), timeout_seconds);
    }
};

}  // namespace pixelsalvager::testing
