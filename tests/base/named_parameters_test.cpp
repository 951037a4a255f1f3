// The parameters by name: keyword files, their checks, and the positional file's
// entries carried over to the named form and back.

#include "base/named_parameters.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "support/param_file.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

// Every entry of two parameter sets, for a failure message that names the first that
// differs.
std::string difference(const ParameterSet& a, const ParameterSet& b) {
    // Each field is compared exactly, so a float that reads back one step off counts as a
    // difference; verbose_switch is compared only on whether each begins with "-v", so two
    // spellings of the same switch count as equal.
    const struct {
        const char* name;
        bool same;
    } fields[] = {
        {"bcd_file", a.bcd_file == b.bcd_file},
        {"user_table", a.user_table == b.user_table},
        {"verbose_switch", (a.verbose_switch.compare(0, 2, "-v") == 0) ==
                               (b.verbose_switch.compare(0, 2, "-v") == 0)},
        {"irac_aperture_radius", a.irac_aperture_radius == b.irac_aperture_radius},
        {"irac_sky_inner_radius", a.irac_sky_inner_radius == b.irac_sky_inner_radius},
        {"irac_sky_width", a.irac_sky_width == b.irac_sky_width},
        {"other_aperture_radius", a.other_aperture_radius == b.other_aperture_radius},
        {"other_sky_inner_radius", a.other_sky_inner_radius == b.other_sky_inner_radius},
        {"other_sky_width", a.other_sky_width == b.other_sky_width},
        {"cutout_radius", a.cutout_radius == b.cutout_radius},
        {"fit_min_snr", a.fit_min_snr == b.fit_min_snr},
        {"fit_spare", a.fit_spare == b.fit_spare},
        {"replace_radius_factor", a.replace_radius_factor == b.replace_radius_factor},
        {"ratio_limit", a.ratio_limit == b.ratio_limit},
        {"spare_value", a.spare_value == b.spare_value},
        {"star_file", a.star_file == b.star_file},
        {"kmag_limit", a.kmag_limit == b.kmag_limit},
        {"sat_kmag", a.sat_kmag == b.sat_kmag},
        {"color_ref", a.color_ref == b.color_ref},
        {"psf_dir", a.psf_dir == b.psf_dir},
        {"colorcorr_dir", a.colorcorr_dir == b.colorcorr_dir},
        {"irac_psf_scale", a.irac_psf_scale == b.irac_psf_scale},
        {"irac_psf_file",
         a.irac_psf_file[0] == b.irac_psf_file[0] && a.irac_psf_file[1] == b.irac_psf_file[1] &&
             a.irac_psf_file[2] == b.irac_psf_file[2] && a.irac_psf_file[3] == b.irac_psf_file[3]},
        {"other_psf_scale", a.other_psf_scale == b.other_psf_scale},
        {"other_psf_file", a.other_psf_file == b.other_psf_file},
        {"fit_sig_threshold", a.fit_sig_threshold == b.fit_sig_threshold},
    };
    // Fields are checked in the order listed and the first mismatch is returned, so EXPECT_EQ
    // against "" prints its name.
    for (const auto& f : fields)
        if (!f.same) return f.name;
    // An empty string means every field agreed.
    return "";
}

// A positional file's entries, carried to the named form and read back, are the same
// 32-bit values and names: the named form runs the same repair.
TEST(NamedParameters, PositionalEntriesCarryOverExactly) {
    using testing::ParamFileLayout;
    ParamFileLayout awkward;  // numbers that no short decimal gives exactly
    awkward.lines[4] = "6.1234567  radius";
    awkward.lines[12] = "0.1 1.2345678";
    awkward.lines[17] = "7.57";
    awkward.line28 = "0.27";
    ParamFileLayout quiet;
    quiet.lines[3] = "-q";
    quiet.lines[20] = "photcorr/";
    ParamFileLayout user_table;
    user_table.lines[2] = "mine.tbl";
    const ParamFileLayout layouts[] = {ParamFileLayout{}, awkward, quiet, user_table};
    testing::TempDir dir;
    for (const ParamFileLayout& layout : layouts) {
        testing::write_text(dir.file("p.param"), testing::param_file_text(layout));
        // Each layout goes file, then ParameterSet, then settings_of with "p.param" as the source,
        // then named_values, then parameter_set_of; the result must match the direct read in every
        // field.
        const ParameterSet positional = read_parameter_file(dir.file("p.param"));
        const ParameterSet named =
            parameter_set_of(named_values(settings_of(positional, "p.param")));
        // The file's text is printed on failure so the failing layout can be seen.
        EXPECT_EQ(difference(positional, named), "") << testing::param_file_text(layout);
    }
}

// Every case overwrites one file at one path: a good case must read to the listed cutout_radius
// and psf_dir, and a bad case must throw InputError with exactly the listed message.
TEST(NamedParameters, KeywordFilesAreReadAndChecked) {
    const std::string needed = "frame = r1_bcd.fits\nstars = s.tbl\n";
    // A '#' after blanks starts a remark that is dropped, as with "24   # arcsec", but a '#'
    // inside a value, as in "run#2/psf", stays part of it.
    const struct {
        const char* name;
        std::string text;
        const char* error;  ///< "" when the file is good
        // Checked only for good cases; the 0 and "" of the error cases are never read.
        float cutout_radius;
        // psf_dir comes back with a trailing slash whether or not the file gave one, and as "./"
        // when the file has no psf_dir line.
        const char* psf_dir;
    } cases[] = {
        {"comments and blank lines",
         "# my run\n\n" + needed + "  \ncutout_radius = 24   # arcsec\n\t# done\n", "", 24.0f,
         "./"},
        {"dashes in names, CR LF lines", needed + "cutout-radius=20\r\n", "", 20.0f, "./"},
        {"a folder without its slash", needed + "psf_dir = psf\n", "", 30.0f, "psf/"},
        {"a folder with its slash", needed + "psf_dir = psf/\n", "", 30.0f, "psf/"},
        {"a '#' inside a name", needed + "psf_dir = run#2/psf\n", "", 30.0f, "run#2/psf/"},
        {"an unknown name", needed + "cutout_radious = 3\n",
         "cfg line 3: unknown parameter 'cutout_radious' (did you mean 'cutout_radius'?)", 0, ""},
        {"a name far from any", needed + "colour = red\n", "cfg line 3: unknown parameter 'colour'",
         0, ""},
        {"a line without =", needed + "cutout_radius 3\n",
         "cfg line 3: expected 'name = value', found 'cutout_radius 3'", 0, ""},
        {"a name given twice", "stars = a.tbl\nframe = f.fits\nstars = b.tbl\n",
         "cfg line 3: stars given twice (first on line 1)", 0, ""},
        {"not a number", needed + "\ncutout_radius = wide\n",
         "cfg line 4: expected a number (cut-out radius), found 'wide'", 0, ""},
        {"two numbers", needed + "cutout_radius = 30 20\n",
         "cfg line 3: cutout_radius wants one number, not '30 20'", 0, ""},
        {"out of range", needed + "ratio_limit = 0\n",
         "cfg line 3: the ratio limit of 0 is out of range (it must be above 0)", 0, ""},
        {"a name too long", "frame = " + std::string(160, 'x') + "\nstars = s.tbl\n",
         "cfg line 1: the BCD image name is 160 characters long; names are limited to 152 "
         "characters",
         0, ""},
        {"verbose neither yes nor no", needed + "verbose = loud\n",
         "cfg line 3: verbose is yes or no, not 'loud'", 0, ""},
        {"no star list", "frame = f.fits\n", "pixelsalvager: no star list given (--stars FILE)", 0,
         ""},
    };
    testing::TempDir dir;
    const std::string path = dir.file("cfg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_text(path, c.text);
        // A throw in a good case fails the comparison with an empty error, and a successful read
        // in a bad case fails EXPECT_STREQ.
        try {
            const ParameterSet p = parameter_set_of(named_values(read_config_file(path)));
            EXPECT_STREQ(c.error, "");
            EXPECT_EQ(p.cutout_radius, c.cutout_radius);
            EXPECT_EQ(p.psf_dir, c.psf_dir);
        } catch (const InputError& e) {
            // The messages name the file as given: drop the temporary folder.
            std::string message = e.what();
            if (message.compare(0, path.size(), path) == 0)
                message = "cfg" + message.substr(path.size());
            EXPECT_EQ(message, c.error);
        }
    }
}

// Unset entries take the IRAC defaults; a written keyword file holds every entry and
// reads back to the same values; settings given later replace earlier ones.
TEST(NamedParameters, WrittenKeywordFileReadsBackToTheSameEntries) {
    // The third field names where each setting came from; named_values accepts the repeated
    // ratio_limit and keeps the later 1.7, whereas a keyword file that names a parameter twice is
    // refused when it is read.
    const std::vector<NamedSetting> settings = {
        {"frame", "r9_bcd.fits", "here"},
        {"stars", "s.tbl", "here"},
        {"ratio_limit", "1.5", "here"},
        {"ratio_limit", "1.7", "later"},
    };
    const NamedValues values = named_values(settings);
    const ParameterSet p = parameter_set_of(values);
    EXPECT_EQ(p.ratio_limit, 1.7f);
    EXPECT_EQ(p.irac_aperture_radius, 6.0f);
    EXPECT_EQ(p.cutout_radius, 30.0f);
    // Compared with the library's constant, not with a decimal literal.
    EXPECT_EQ(p.fit_sig_threshold, kDefaultFitSigThreshold);
    // The default for colorcorr_dir is the text "null", not an empty string.
    EXPECT_EQ(p.colorcorr_dir, "null");

    testing::TempDir dir;
    const std::string text = config_file_text(values);
    // Each named parameter must start a line as "name = ", so unset entries are written with their
    // defaults too; because a "\n" must come before each name, even the first entry cannot be on
    // the file's first line.
    for (const NamedParameter& entry : named_parameters())
        EXPECT_NE(text.find("\n" + std::string(entry.name) + " = "), std::string::npos)
            << entry.name;
    testing::write_text(dir.file("written.cfg"), text);
    // The written file is read the same way as a user's keyword file, and it must give back every
    // field of p, the defaults and the exact floats included.
    const ParameterSet again =
        parameter_set_of(named_values(read_config_file(dir.file("written.cfg"))));
    EXPECT_EQ(difference(p, again), "");
}

}  // namespace
}  // namespace pixelsalvager
