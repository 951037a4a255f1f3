// The options after the parameter file.

#include "run/run_options.h"

#include <gtest/gtest.h>

namespace pixelsalvager {
namespace {

TEST(RunOptions, PsfCalibrationWithAndWithoutItsTable) {
    const struct {
        std::vector<const char*> args;
        bool calibrate;
        const char* file;
    } cases[] = {
        {{"pixelsalvager", "p.param"}, false, ""},
        {{"pixelsalvager", "p.param", "--psf-calibration"}, true, ""},
        {{"pixelsalvager", "p.param", "--psf-calibration", "c.ecsv"}, true, "c.ecsv"},
        // An option that follows is not taken for the table; others' options are left.
        {{"pixelsalvager", "p.param", "--psf-calibration", "--record", "r"}, true, ""},
        {{"pixelsalvager", "p.param", "--record", "r", "--psf-calibration", "c"}, true, "c"},
        // The parameter file itself is never an option.
        {{"pixelsalvager", "--psf-calibration"}, false, ""},
    };
    for (const auto& c : cases) {
        const RunOptions o = parse_run_options(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(o.psf_calibration, c.calibrate) << c.args.size();
        EXPECT_EQ(o.psf_calibration_file, c.file) << c.args.size();
    }
}

}  // namespace
}  // namespace pixelsalvager
