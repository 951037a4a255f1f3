// Bad input, as a hostile but realistic user gives it: each row corrupts one thing in
// a simulated frame set that an earlier run has already repaired, runs the program,
// and checks the outcome: the exit status, a word of the message, and that no input
// and no earlier product changed and no temporary file was left behind (for a run that
// stops), or that the inputs are untouched (for a run that goes on with a caution).

#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/frame_set.h"
#include "support/fits_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::TempDir;

/// Every regular file of a folder (and its subfolders) with its content. FIFOs,
/// devices, links and folders stand with their kind (and a link with its target):
/// reading them would block or never end, and one replaced by a plain file must show.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const fs::file_status status = fs::symlink_status(entry.path());
        const std::string name = fs::relative(entry.path(), dir).string();
        if (fs::is_regular_file(status))
            files[name] = testing::read_text(entry.path().string());
        else if (fs::is_symlink(status))
            files[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
        else
            files[name] = "<kind " + std::to_string(static_cast<int>(status.type())) + ">";
    }
    return files;
}

/// The channel-1 PSF of the frame set with `change` applied to its pixels (NaN for
/// the undefined ones), written back in its place.
void change_psf(const fs::path& path,
                const std::function<void(std::vector<float>&, long)>& change) {
    testing::FitsImageContent psf = testing::read_fits_image(path.string());
    change(psf.values, psf.axes[0]);
    testing::write_fits_image(path.string(), static_cast<int>(psf.axes[0]),
                              static_cast<int>(psf.axes[1]), psf.values);
}

std::vector<std::string> temporary_files(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

/// Changes header keywords of a FITS file in place: a value, or (nullptr) removal.
void set_key(const std::string& path, const char* keyword, const char* value) {
    fitsfile* f = nullptr;
    int status = 0;
    fits_open_file(&f, path.c_str(), READWRITE, &status);
    if (value == nullptr) {
        fits_delete_key(f, keyword, &status);
        if (status == KEY_NO_EXIST) status = 0;
    } else {
        // A value that is no number is written as a string ('text'), as a broken
        // header would hold it.
        char* end = nullptr;
        const double number = std::strtod(value, &end);
        if (end != value && *end == '\0')
            fits_update_key_dbl(f, keyword, number, 10, nullptr, &status);
        else
            fits_update_key_str(f, keyword, value, nullptr, &status);
    }
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << path << " " << keyword;
}

/// Replaces line `line` (1-based) of a text file.
void set_line(const std::string& path, int line, const std::string& text) {
    std::string content = testing::read_text(path);
    std::size_t begin = 0;
    for (int k = 1; k < line; ++k) begin = content.find('\n', begin) + 1;
    const std::size_t end = content.find('\n', begin);
    content.replace(begin, end - begin, text);
    testing::write_text(path, content);
}

/// The simulated frame set, already repaired once in verbose mode: every product of
/// that earlier run is in the folder.
class BadInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base_ = new TempDir;
        sim::SimOptions options;
        options.size = kSize;
        options.seed = 11;
        names_ = new sim::FrameSetSummary(sim::write_frame_set(options, base_->path()));
        const ProgramResult first =
            testing::run_program(PIXELSALVAGER_BIN, {names_->names.param}, base_->path().string());
        ASSERT_EQ(first.status, 0) << first.err;
    }
    static void TearDownTestSuite() {
        delete names_;
        delete base_;
    }

    static constexpr int kSize = 128;
    static TempDir* base_;
    static sim::FrameSetSummary* names_;
};
TempDir* BadInput::base_ = nullptr;
sim::FrameSetSummary* BadInput::names_ = nullptr;

struct Row {
    const char* name;
    std::function<void(const fs::path& dir, const sim::FrameSetNames& n)> corrupt;
    int status;
    std::string word;                    ///< expected in the program's output or error lines
    std::vector<std::string> args = {};  ///< default: the frame set's parameter file
    bool needs_non_root = false;         ///< file permissions do not stop root
};

void make_fifo(const fs::path& path) {
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
}

void write_image_of_size(const fs::path& path, int n, float value) {
    testing::write_fits_image(path.string(), n, n,
                              std::vector<float>(static_cast<std::size_t>(n) * n, value));
}

TEST_F(BadInput, EachCorruptionEndsAsPromisedAndChangesNothingItShouldNot) {
    const std::string big_line(5000, 'x');
    const std::string& star_list = names_->names.star_list;
    const std::string star_list_text = testing::read_text((base_->path() / star_list).string());
    const auto star_list_lines = std::count(star_list_text.begin(), star_list_text.end(), '\n');
    const std::vector<Row> rows = {
        {"no argument", [](auto&, auto&) {}, 1, "no parameter file", {""}},
        {"missing parameter file", [](auto&, auto&) {}, 1, "No such file", {"absent.param"}},
        {"parameter file is a directory",
         [](const fs::path& d, auto&) { fs::create_directory(d / "p.param"); },
         1,
         "directory",
         {"p.param"}},
        {"parameter file is a FIFO",
         [](const fs::path& d, auto&) { make_fifo(d / "p.param"); },
         1,
         "FIFO",
         {"p.param"}},
        {"parameter file is /dev/zero", [](auto&, auto&) {}, 1, "device", {"/dev/zero"}},
        {"parameter line without an end",
         [&](const fs::path& d, auto& n) { set_line((d / n.param).string(), 4, big_line); }, 1,
         "longer than 4096"},
        {"parameter file unreadable",
         [](const fs::path& d, auto& n) { fs::permissions(d / n.param, fs::perms::none); },
         1,
         "Permission denied",
         {},
         true},
        {"BCD name longer than its field",
         [](const fs::path& d, auto& n) {
             set_line((d / n.param).string(), 1, std::string(150, 'a') + "_bcd.fits");
         },
         1, "limited to 152"},
        {"BCD image missing", [](const fs::path& d, auto& n) { fs::remove(d / n.bcd); }, 1,
         "No such file"},
        // Every product name is the BCD name before ".fits" and a suffix of at most 15
        // more characters (stem + "bunc_SatFixed.fits"): 137 characters before ".fits"
        // give names of 152 at most, one more would cut the repaired uncertainty image's
        // name to another name.
        {"BCD name too long for its product names",
         [](const fs::path& d, auto& n) {
             const std::string name = std::string(134, 'a') + "_bcd.fits";
             fs::copy_file(d / n.bcd, d / name);
             set_line((d / n.param).string(), 1, name);
         },
         1, "line 1: the BCD image name gives product names longer than 152 characters"},
        {"BCD image folder missing",
         [](const fs::path& d, auto& n) { set_line((d / n.param).string(), 1, "nodir/" + n.bcd); },
         1, "No such file"},
        {"BCD image is a FIFO", [](const fs::path& d, auto& n) { make_fifo(d / n.bcd); }, 1,
         "FIFO"},
        {"BCD image unreadable",
         [](const fs::path& d, auto& n) { fs::permissions(d / n.bcd, fs::perms::none); },
         1,
         "Permission denied",
         {},
         true},
        {"BCD image truncated",
         [](const fs::path& d, auto& n) { fs::resize_file(d / n.bcd, 2880); }, 1, "cannot read"},
        {"EXPTIME zero",
         [](const fs::path& d, auto& n) { set_key((d / n.bcd).string(), "EXPTIME", "0"); }, 1,
         "EXPTIME"},
        {"EXPTIME negative",
         [](const fs::path& d, auto& n) { set_key((d / n.bcd).string(), "EXPTIME", "-12"); }, 1,
         "EXPTIME"},
        {"EXPTIME text",
         [](const fs::path& d, auto& n) { set_key((d / n.bcd).string(), "EXPTIME", "long"); }, 1,
         "EXPTIME"},
        // A value beyond a 32-bit float reads as 0: the message says what the header holds.
        {"EXPTIME 1e300",
         [](const fs::path& d, auto& n) { set_key((d / n.bcd).string(), "EXPTIME", "1e300"); }, 1,
         "EXPTIME = 1.0000000000E+300 in the header (read as 0: not a number a 32-bit float "
         "holds) is not an exposure time"},
        {"GAIN 1e300",
         [](const fs::path& d, auto& n) { set_key((d / n.bcd).string(), "GAIN", "1e300"); }, 1,
         "GAIN = 1.0000000000E+300 in the header (read as 0"},
        {"GAIN zero",
         [](const fs::path& d, auto& n) { set_key((d / n.bcd).string(), "GAIN", "0"); }, 1, "GAIN"},
        {"FLUXCONV zero",
         [](const fs::path& d, auto& n) { set_key((d / n.bcd).string(), "FLUXCONV", "0"); }, 1,
         "FLUXCONV"},
        {"no pixel scale",
         [](const fs::path& d, auto& n) {
             for (const char* key : {"CD1_1", "CD1_2", "CD2_1", "CD2_2", "CDELT1", "CDELT2"})
                 set_key((d / n.bcd).string(), key, nullptr);
         },
         1, "CDELT2"},
        {"channel outside 1 to 4",
         [](const fs::path& d, auto& n) { set_key((d / n.bcd).string(), "CHNLNUM", "7"); }, 1,
         "CHNLNUM"},
        {"aperture radius zero",
         [](const fs::path& d, auto& n) { set_line((d / n.param).string(), 4, "0"); }, 1, "line 4"},
        {"sky width negative",
         [](const fs::path& d, auto& n) { set_line((d / n.param).string(), 6, "-2"); }, 1,
         "line 6"},
        {"cut-out radius 1e30",
         [](const fs::path& d, auto& n) { set_line((d / n.param).string(), 10, "1e30"); }, 1,
         "line 10"},
        {"replacement factor zero",
         [](const fs::path& d, auto& n) { set_line((d / n.param).string(), 12, "0 0"); }, 1,
         "line 12"},
        {"PSF scale zero",
         [](const fs::path& d, auto& n) { set_line((d / n.param).string(), 21, "0"); }, 1,
         "line 21"},
        {"star list is a FIFO", [](const fs::path& d, auto& n) { make_fifo(d / n.star_list); }, 1,
         "FIFO"},
        // A star table without line ends (a binary file, zeros) is not read whole into
        // memory: the first line past the bound stops the run, naming table and line.
        {"star list line without an end",
         [&](const fs::path& d, auto& n) {
             const std::string path = (d / n.star_list).string();
             testing::write_text(path, testing::read_text(path) + big_line);
         },
         1,
         star_list + " line " + std::to_string(star_list_lines + 1) +
             ": the line is longer than 4096 characters"},
        {"star list of zeros",
         [](const fs::path& d, auto& n) {
             testing::write_text((d / n.star_list).string(), std::string(1 << 20, '\0'));
         },
         1, star_list + " line 1: the line is longer than 4096 characters"},
        {"user table of zeros",
         [](const fs::path& d, auto& n) {
             testing::write_text((d / "zeros.tbl").string(), std::string(1 << 20, '\0'));
             set_line((d / n.param).string(), 2, "zeros.tbl");
         },
         1, "zeros.tbl line 1: the line is longer than 4096 characters"},
        {"PSF image is a FIFO", [](const fs::path& d, auto& n) { make_fifo(d / n.psf[0]); }, 1,
         "FIFO"},
        // Ordinary mistakes that once gave a wrong image and status 0.
        {"PSF of another channel",
         [](const fs::path& d, auto& n) { set_line((d / n.param).string(), 22, n.psf[2]); }, 1,
         "sim_psf_ch3.fits: the PSF image of parameter line 22 is for channel 3 (CHNLNUM = 3), "
         "but the BCD image "},
        {"PSF header naming another channel by its wavelength",
         [](const fs::path& d, auto& n) {
             set_key((d / n.psf[0]).string(), "CHNLNUM", nullptr);
             set_key((d / n.psf[0]).string(), "WAVELENG", "8.0");
         },
         1, "is for channel 4 (WAVELENG = 8)"},
        {"PSF folder without its trailing slash",
         [](const fs::path& d, auto& n) { set_line((d / n.param).string(), 19, "."); }, 1,
         ".sim_psf_ch1.fits: no such file (the PSF image of parameter line 22, after the prefix "
         "'.' of parameter line 19; line 19 is joined to the name as text: end it in '/'"},
        {"IRAC frame without CHNLNUM",
         [](const fs::path& d, auto& n) { set_key((d / n.bcd).string(), "CHNLNUM", nullptr); }, 1,
         "_bcd.fits: CHNLNUM = 0 in the header"},
        {"star list missing", [](const fs::path& d, auto& n) { fs::remove(d / n.star_list); }, 1,
         "no such star table (the star list of parameter line 15)"},
        {"star list without k_m",
         [](const fs::path& d, auto& n) {
             const std::string path = (d / n.star_list).string();
             std::string text = testing::read_text(path);
             // The name in the header line (the keyword lines above it name k_m too).
             const std::size_t at = text.find("k_m|", text.find("\n|"));
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 3, "k_x");
             testing::write_text(path, text);
         },
         1,
         "the header line names no k_m column (the star list of parameter line 15 needs ra, "
         "dec, j_m and k_m; found "},
        // A PSF that cannot describe a star, refused with the file and its parameter line.
        {"PSF with NaN in its core",
         [](const fs::path& d, auto& n) {
             change_psf(d / n.psf[0], [](std::vector<float>& v, long nx) {
                 for (long j = nx / 2 - 3; j <= nx / 2 + 3; ++j)
                     for (long i = nx / 2 - 3; i <= nx / 2 + 3; ++i)
                         v[j * nx + i] = std::numeric_limits<float>::quiet_NaN();
             });
         },
         1, "undefined pixels (NaN, infinite or blank)"},
        {"PSF with 1 % scattered NaNs",
         [](const fs::path& d, auto& n) {
             change_psf(d / n.psf[0], [](std::vector<float>& v, long) {
                 for (std::size_t k = 0; k < v.size(); k += 100)
                     v[k] = std::numeric_limits<float>::quiet_NaN();
             });
         },
         1, "(parameter line 22 of "},
        {"PSF all NaN",
         [](const fs::path& d, auto& n) {
             change_psf(d / n.psf[0], [](std::vector<float>& v, long) {
                 std::fill(v.begin(), v.end(), std::numeric_limits<float>::quiet_NaN());
             });
         },
         1, "undefined pixels"},
        {"PSF all zero",
         [](const fs::path& d, auto& n) {
             change_psf(d / n.psf[0],
                        [](std::vector<float>& v, long) { std::fill(v.begin(), v.end(), 0.0f); });
         },
         1, "the PSF image adds up to 0: a PSF's pixels must add up to a positive total"},
        {"PSF of negative total",
         [](const fs::path& d, auto& n) {
             change_psf(d / n.psf[0], [](std::vector<float>& v, long) {
                 for (float& x : v) x = -x;
             });
         },
         1, "must add up to a positive total"},
        {"PSF of 1 x 1 pixels",
         [](const fs::path& d, auto& n) { write_image_of_size(d / n.psf[0], 1, 1.0f); }, 1,
         "of 1 x 1 pixels does not cover the cut-out"},
        {"PSF peaking off its centre",
         [](const fs::path& d, auto& n) {
             change_psf(d / n.psf[0], [](std::vector<float>& v, long nx) {
                 // The star moved by a quarter of the image: rows rotated down.
                 std::rotate(v.begin(), v.begin() + (nx / 4) * nx, v.end());
             });
         },
         1, "more than 11 PSF pixels from its centre"},
        // Products named like inputs, like each other, or like device nodes.
        {"--record on the BCD image",
         [](auto&, auto&) {},
         1,
         "would replace the BCD image",
         {"PARAM", "--record", "BCD"}},
        {"--report on the parameter file",
         [](auto&, auto&) {},
         1,
         "would replace the parameter file",
         {"PARAM", "--report", "./PARAM"}},
        {"--record on the star list",
         [](auto&, auto&) {},
         1,
         "would replace the star list",
         {"PARAM", "--record", "STARS"}},
        {"--record on the PSF calibration curve read",
         [](auto&, auto&) {},
         1,
         "would replace the PSF calibration curve read",
         {"PARAM", "--psf-calibration", "curve.ecsv", "--record", "curve.ecsv"}},
        {"--record and --report one file",
         [](auto&, auto&) {},
         1,
         "the report and the record (r.ecsv) would be one file",
         {"PARAM", "--record", "r.ecsv", "--report", "sub/../r.ecsv"}},
        {"--record on the modified-pixel table",
         [](auto&, auto&) {},
         1,
         "the record and the modified-pixel table",
         {"PARAM", "--record", "MODPIX"}},
        {"--record on a FIFO",
         [](const fs::path& d, auto&) { make_fifo(d / "r.ecsv"); },
         1,
         "r.ecsv: is a FIFO, not a regular file",
         {"PARAM", "--record", "r.ecsv"}},
        {"--record /dev/null",
         [](auto&, auto&) {},
         1,
         "/dev/null: is a character device",
         {"PARAM", "--record", "/dev/null"}},
        {"--report /dev/null",
         [](auto&, auto&) {},
         1,
         "/dev/null: is a character device",
         {"PARAM", "--report", "/dev/null"}},
        {"star list named like the photometry table",
         [](const fs::path& d, auto& n) {
             const std::string stem = n.bcd.substr(0, n.bcd.size() - 5);
             fs::copy_file(d / n.star_list, d / (stem + ".phot.tbl"),
                           fs::copy_options::overwrite_existing);
             set_line((d / n.param).string(), 15, stem + ".phot.tbl");
         },
         1, "would replace"},
        {"user table named log",
         [](const fs::path& d, auto& n) {
             fs::copy_file(d / n.star_list, d / "log", fs::copy_options::overwrite_existing);
             set_line((d / n.param).string(), 2, "log");
         },
         1, "would replace"},
        {"a product is a link to the parameter file",
         [](const fs::path& d, auto& n) {
             const std::string stem = n.bcd.substr(0, n.bcd.size() - 5);
             fs::remove(d / (stem + ".modpix.tbl"));
             fs::create_symlink(n.param, d / (stem + ".modpix.tbl"));
         },
         1, "would replace"},
        {"log is a directory",
         [](const fs::path& d, auto&) {
             fs::remove(d / "log");
             fs::create_directory(d / "log");
         },
         2, "no product was put in place"},
        {"summary table is a directory",
         [](const fs::path& d, auto&) {
             fs::remove(d / "Pixelsalvager.meta.tbl");
             fs::create_directory(d / "Pixelsalvager.meta.tbl");
         },
         2, "Pixelsalvager.meta.tbl"},
        // Rows the run survives: a caution line, the input left as it was.
        {"parameter file with a byte-order mark",
         [](const fs::path& d, auto& n) {
             testing::write_text((d / n.param).string(),
                                 "\xEF\xBB\xBF" + testing::read_text((d / n.param).string()));
         },
         0, "display"},
        {"uncertainty image is a FIFO",
         [](const fs::path& d, auto& n) { make_fifo(d / n.uncertainty); }, 0, "FIFO"},
        {"uncertainty image of another size",
         [](const fs::path& d, auto& n) { write_image_of_size(d / n.uncertainty, 300, 0.1f); }, 0,
         "does not match"},
        {"colour correction of another size",
         [](const fs::path& d, auto& n) { write_image_of_size(d / n.photcorr[0], 64, 1.0f); }, 0,
         "does not match"},
        {"colour correction with undefined pixels",
         [](const fs::path& d, auto& n) {
             std::vector<float> values(kSize * kSize, 1.0f);
             for (int k = 0; k < 100; ++k) values[k * 7] = std::numeric_limits<float>::quiet_NaN();
             testing::write_fits_image((d / n.photcorr[0]).string(), kSize, kSize, values);
         },
         0, "100 pixels of undefined colour correction"},
        {"colour-correction folder missing",
         [](const fs::path& d, auto& n) { set_line((d / n.param).string(), 20, "nodir/"); }, 0,
         "** caution: nodir/ch1_photcorr_rj.fits: no such file (the colour-correction image, "
         "after the prefix 'nodir/' of parameter line 20); no colour correction is applied"},
        {"uncertainty image not FITS",
         [](const fs::path& d, auto& n) {
             testing::write_text((d / n.uncertainty).string(), "not an image\n");
         },
         0,
         "(the uncertainty image of the BCD image of parameter line 1); the repaired "
         "uncertainty image is not written"},
        {"colour correction is a directory",
         [](const fs::path& d, auto& n) {
             fs::remove(d / n.photcorr[0]);
             fs::create_directory(d / n.photcorr[0]);
         },
         0, "directory"},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_non_root && ::geteuid() == 0) continue;
        TempDir dir;
        fs::copy(base_->path(), dir.path(), fs::copy_options::recursive);
        fs::create_directories(dir.path() / "sub");  // for names that pass through it
        row.corrupt(dir.path(), names_->names);
        const auto before = snapshot(dir.path());

        std::vector<std::string> args =
            row.args.empty()
                ? std::vector<std::string>{names_->names.param}
                : (row.args == std::vector<std::string>{""} ? std::vector<std::string>{}
                                                            : row.args);
        // The frame set's own names, spelled in capitals in the rows.
        const std::string stem = names_->names.bcd.substr(0, names_->names.bcd.size() - 5);
        const std::map<std::string, std::string> spelled = {{"PARAM", names_->names.param},
                                                            {"./PARAM", "./" + names_->names.param},
                                                            {"BCD", names_->names.bcd},
                                                            {"STARS", names_->names.star_list},
                                                            {"MODPIX", stem + ".modpix.tbl"}};
        for (std::string& arg : args)
            if (const auto it = spelled.find(arg); it != spelled.end()) arg = it->second;
        const ProgramResult r =
            testing::run_program(PIXELSALVAGER_BIN, args, dir.path().string(), 120);
        EXPECT_EQ(r.status, row.status) << r.err;
        // A run stopped by bad input says why in one line.
        if (row.status == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find(row.word), std::string::npos) << r.out << r.err;
        }
        EXPECT_NE((r.out + r.err).find(row.word), std::string::npos) << r.out << r.err;
        EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
        // A device node given as a product stays the device it was.
        EXPECT_TRUE(fs::is_character_file("/dev/null"));

        const auto after = snapshot(dir.path());
        if (row.status != 0) {
            // Nothing written: every file as it was, and no new one.
            EXPECT_EQ(after.size(), before.size());
            for (const auto& [name, content] : before) {
                const auto it = after.find(name);
                ASSERT_NE(it, after.end()) << name << " vanished";
                EXPECT_TRUE(it->second == content) << name << " changed";
            }
        } else {
            // The inputs stay as they were (the products are this run's).
            for (const std::string& input :
                 {names_->names.bcd, names_->names.param, names_->names.star_list,
                  names_->names.psf[0], names_->names.uncertainty, names_->names.photcorr[0]}) {
                if (!before.count(input)) continue;
                EXPECT_TRUE(after.at(input) == before.at(input)) << input << " changed";
            }
        }
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path(), ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
}

// The longest BCD name the run takes, 137 characters before ".fits": every product
// name, the repaired uncertainty image's (152 characters) the longest, comes out whole.
TEST_F(BadInput, LongestBcdNameGivesEveryProductItsWholeName) {
    TempDir dir;
    fs::copy(base_->path(), dir.path(), fs::copy_options::recursive);
    const sim::FrameSetNames& n = names_->names;
    const std::string base = std::string(133, 'a') + "_bcd";
    const std::string unc_stem = std::string(133, 'a') + "_bunc";
    fs::copy_file(dir.path() / n.bcd, dir.path() / (base + ".fits"));
    fs::copy_file(dir.path() / n.uncertainty, dir.path() / (unc_stem + ".fits"));
    set_line((dir.path() / n.param).string(), 1, base + ".fits");

    const ProgramResult r =
        testing::run_program(PIXELSALVAGER_BIN, {n.param}, dir.path().string(), 120);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ((unc_stem + "_SatFixed.fits").size(), 152u);
    for (const std::string& product :
         {base + "_SatFixed.fits", unc_stem + "_SatFixed.fits", base + ".modpix.tbl",
          base + ".phot.tbl", base + ".phot.log"})
        EXPECT_TRUE(fs::is_regular_file(dir.path() / product)) << product;
    EXPECT_NE(r.out.find("display " + base + "_SatFixed  2\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace pixelsalvager
