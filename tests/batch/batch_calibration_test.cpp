// pixelsalvager-batch --psf-calibration over simulated frames that hold too few
// calibration stars each: their stars pooled make one curve, every frame's run uses
// it, a batch run again keeps what is complete only while the curve is the same, and a
// frame that cannot be pooled says why.

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "batch/batch_record.h"
#include "calibration/calibration_profiles.h"
#include "calibration/psf_calibration.h"
#include "sim/frame_set.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager::batch {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

/// Frames F0 ... in frames/ (256 x 256, `stars` stars drawn with heavier wings than
/// the PSF file unless `psf_radial` is 0, one saturated star, quiet runs), a template reading each
/// frame's own star list, and the list of the frames.
class CalibrationFolder {
public:
    explicit CalibrationFolder(int frames, double psf_radial = 1.0, int stars = 60) {
        for (int k = 0; k < frames; ++k) {
            sim::SimOptions options;
            options.seed = k + 1;
            options.stars = stars;
            options.psf_radial = psf_radial;
            options.saturated = 1;
            options.quiet_repair = true;
            options.name = "F" + std::to_string(k);
            const sim::FrameSetSummary s = sim::write_frame_set(options, dir_.path() / "frames");
            frames_.push_back("frames/" + s.names.bcd);
            if (k == 0) param_ = read_text(dir_.file("frames/" + s.names.param));
        }
        std::string text;
        int line = 0;
        for (std::size_t start = 0; start < param_.size();) {
            const std::size_t end = param_.find('\n', start);
            std::string l = param_.substr(start, end - start);
            start = end + 1;
            ++line;
            if (line == 15) l = "frames/{stem}_2mass.tbl";
            if (line == 19 || line == 20) l = "frames/";
            text += l + '\n';
        }
        write_text(dir_.file("template.param"), text);
        write_list(frames_);
    }
    void write_list(const std::vector<std::string>& frames) const {
        std::string list;
        for (const std::string& f : frames) list += f + '\n';
        write_text(dir_.file("list"), list);
    }
    testing::ProgramResult batch(std::vector<std::string> options) const {
        std::vector<std::string> args{"template.param", "--list", "list", "--out", "out"};
        args.insert(args.end(), options.begin(), options.end());
        return testing::run_program(PIXELSALVAGER_BATCH_BIN, args, dir_.path().string(), 600);
    }
    fs::path out() const { return dir_.path() / "out"; }
    Record record() const { return read_record(out() / kRecordName); }
    const testing::TempDir& dir() const { return dir_; }

private:
    testing::TempDir dir_;
    std::vector<std::string> frames_;
    std::string param_;
};

TEST(BatchCalibration, PoolsFramesTooPoorAloneIntoOneCurveThatEveryRunUses) {
    const CalibrationFolder folder(6);
    const testing::ProgramResult run = folder.batch({"--psf-calibration", "--jobs", "2"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // Each frame's stars are too few for a curve; pooled they make one.
    const fs::path curve = folder.out() / "psfcal_ch1_10.4s.ecsv";
    ASSERT_TRUE(fs::exists(curve)) << run.out;
    std::vector<int> stars;
    for (int k = 0; k < 6; ++k) {
        const std::string stem = "F" + std::to_string(k);
        const StarProfileTable t =
            read_star_profiles((folder.out() / stem / (stem + ".psfstars.ecsv")).string());
        // The tables also hold the saturated stars measured on their wings, which are
        // not calibration stars.
        EXPECT_LT(calibration_star_count(t.profiles), kMinCalibrationStars) << stem;
        stars.push_back(calibration_star_count(t.profiles));
    }
    const int pooled = std::accumulate(stars.begin(), stars.end(), 0);
    const PsfCalibration cal = read_calibration_ecsv(curve.string());
    // The curve counts the stars whose level could be measured: all or nearly all.
    EXPECT_LE(cal.n_stars, pooled);
    EXPECT_GE(cal.n_stars, kMinCalibrationStars);
    EXPECT_TRUE(cal.usable());
    // One count everywhere: the stars the curve was combined from.
    EXPECT_NE(run.out.find("PSF calibration psfcal_ch1_10.4s.ecsv: " + std::to_string(cal.n_stars) +
                           " calibration stars from 6 frame(s)\n"),
              std::string::npos)
        << run.out;

    // Every frame's run corrected its PSF with that curve.
    const std::string used =
        "PSF calibration read from " + curve.string() + " (" + std::to_string(cal.n_stars) + " ";
    for (int k = 0; k < 6; ++k) {
        const fs::path console =
            folder.out() / ("F" + std::to_string(k)) / "pixelsalvager-batch.out";
        EXPECT_NE(read_text(console.string()).find(used), std::string::npos) << k;
    }
    // Each frame's stamp names the curve by its file name and holds its text, not the
    // output folder's path: a folder moved elsewhere is not redone.
    const std::string stamp =
        read_text((folder.out() / "F0" / "pixelsalvager-batch.psfcal").string());
    EXPECT_EQ(stamp.rfind("pooled psfcal_ch1_10.4s.ecsv\n# %ECSV 1.0\n", 0), 0u) << stamp;
    EXPECT_EQ(stamp.find(folder.out().string()), std::string::npos) << stamp;
    // Each frame's record names the curve it was repaired with.
    for (const FrameRecord& row : folder.record().rows) {
        EXPECT_EQ(row.status, kStatusOk) << row.frame;
        EXPECT_EQ(row.message, "PSF calibration pooled (" + std::to_string(cal.n_stars) +
                                   " calibration stars): psfcal_ch1_10.4s.ecsv")
            << row.frame;
    }

    // Run again: the tables are kept, the curve comes out the same, every frame is
    // complete.
    const std::string curve_text = read_text(curve.string());
    const testing::ProgramResult again = folder.batch({"--psf-calibration", "--jobs", "2"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err.find("measuring the calibration stars"), std::string::npos) << again.err;
    EXPECT_EQ(read_text(curve.string()), curve_text);
    for (const FrameRecord& row : folder.record().rows)
        EXPECT_EQ(row.message, "complete from an earlier batch") << row.frame;

    // Without the option, frames repaired with the curve are not what is asked: each
    // runs again, uncalibrated.
    const testing::ProgramResult plain = folder.batch({"--jobs", "2"});
    EXPECT_EQ(plain.status, 0);
    for (const FrameRecord& row : folder.record().rows) EXPECT_EQ(row.message, "") << row.frame;
    const std::string console =
        read_text((folder.out() / "F0" / "pixelsalvager-batch.out").string());
    EXPECT_EQ(console.find("PSF calibration"), std::string::npos);
}

TEST(BatchCalibration, PooledStarsConsistentWithThePsfFileLeaveEveryFrameUncorrected) {
    // Stars drawn with the PSF file itself: pooled, they are found consistent with it,
    // and every frame is repaired with the PSF file as it is (not on its own few stars,
    // which could only add their noise), its record row saying why. (250 stars a frame:
    // the faint calibration stars of 60-star frames read their wings a few per cent low
    // together, which the pooled contrast finds.)
    const CalibrationFolder folder(6, 0.0, 250);
    const testing::ProgramResult run = folder.batch({"--psf-calibration", "--jobs", "2"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(folder.out() / "psfcal_ch1_10.4s.ecsv"));
    EXPECT_NE(run.out.find(std::string("calibration stars from 6 tables, ") + kPooledConsistent),
              std::string::npos)
        << run.out;
    for (const FrameRecord& row : folder.record().rows) {
        EXPECT_EQ(row.status, kStatusOk) << row.frame;
        EXPECT_NE(row.message.find("consistent with the PSF file, not corrected"),
                  std::string::npos)
            << row.frame << ": " << row.message;
    }
    for (int k = 0; k < 6; ++k) {
        const fs::path console =
            folder.out() / ("F" + std::to_string(k)) / "pixelsalvager-batch.out";
        EXPECT_EQ(read_text(console.string()).find("PSF calibration"), std::string::npos) << k;
    }
    // Run again: every frame is complete with the same verdict.
    const testing::ProgramResult again = folder.batch({"--psf-calibration", "--jobs", "2"});
    EXPECT_EQ(again.status, 0);
    for (const FrameRecord& row : folder.record().rows)
        EXPECT_EQ(row.message, "complete from an earlier batch") << row.frame;
}

TEST(BatchCalibration, AFrameThatCannotBePooledSaysWhy) {
    // One good frame (too few stars alone) and one that is no image: neither is pooled.
    const CalibrationFolder folder(1);
    write_text(folder.dir().file("frames/BROKEN_bcd.fits"), "this is not a FITS file\n");
    folder.write_list({"frames/F0_bcd.fits", "frames/BROKEN_bcd.fits"});
    const testing::ProgramResult run = folder.batch({"--psf-calibration"});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(folder.out() / "psfcal_ch1_10.4s.ecsv"));
    EXPECT_NE(run.out.find("PSF calibration psfcal_ch1_10.4s.ecsv: not made (PSF calibration "
                           "pooled: "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("frames/BROKEN_bcd.fits: PSF calibration not pooled (BROKEN_bcd.fits: "),
              std::string::npos)
        << run.err;
    const Record record = folder.record();
    ASSERT_EQ(record.rows.size(), 2u);
    EXPECT_EQ(record.rows[0].status, kStatusOk);
    EXPECT_EQ(record.rows[0].message,
              "PSF calibration not pooled (the pooled curve psfcal_ch1_10.4s.ecsv was not made): "
              "calibrated on the frame's own stars");
    EXPECT_EQ(record.rows[1].status, kStatusFailed);
    // The good frame calibrated on its own stars, which are too few.
    EXPECT_NE(read_text((folder.out() / "F0" / "pixelsalvager-batch.out").string())
                  .find("needed: the PSF is used uncorrected\n"),
              std::string::npos);
}

}  // namespace
}  // namespace pixelsalvager::batch
