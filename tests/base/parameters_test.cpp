/*
 * Tests for reading a parameter file. Each test writes a ParamFileLayout into a temporary file and
 * reads it back with read_parameter_file. The default layout is a complete, valid file, and each
 * test changes only the lines it needs: `lines` replaces a line's text, `line28` sets the optional
 * last line, and `keep_lines` cuts the file short. The checks then look either at fields of the
 * resulting ParameterSet or at the InputError text. check_instrument_parameters is tested on its
 * own, on a set that has already been read.
 */
#include "base/parameters.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "support/param_file.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using testing::ParamFileLayout;
using testing::TempDir;

// Keeps `dir` alive until read_parameter_file has returned, so the file exists for the whole read.
// The ParameterSet is returned by value, so the caller never needs the file afterwards.
ParameterSet parameters_from(const ParamFileLayout& layout) {
    TempDir dir;
    const std::string path = dir.file("run.param");
    testing::write_text(path, testing::param_file_text(layout));
    return read_parameter_file(path);
}

std::string error_of(const ParamFileLayout& layout, std::string* path_out = nullptr) {
    TempDir dir;
    const std::string path = dir.file("run.param");
    if (path_out) *path_out = path;
    testing::write_text(path, testing::param_file_text(layout));
    try {
        read_parameter_file(path);
    } catch (const InputError& e) {
        // This relies on every InputError message from a file read beginning with that file's
        // path.
        return std::string(e.what()).substr(path.size());
    }
    return "no error";
}

TEST(ParameterFile, ReadsEveryEntryInFileOrder) {
    // The expected values here are the ones param_file_text writes for an unmodified layout.
    const ParameterSet p = parameters_from({});
    EXPECT_EQ(p.bcd_file, "r123_bcd.fits");
    EXPECT_EQ(p.user_table, "null");
    EXPECT_EQ(p.verbose_switch, "-v");
    EXPECT_FLOAT_EQ(p.irac_aperture_radius, 6.0f);
    EXPECT_FLOAT_EQ(p.irac_sky_inner_radius, 12.0f);
    EXPECT_FLOAT_EQ(p.irac_sky_width, 8.0f);
    EXPECT_FLOAT_EQ(p.other_aperture_radius, 5.0f);
    EXPECT_FLOAT_EQ(p.other_sky_inner_radius, 10.0f);
    EXPECT_FLOAT_EQ(p.other_sky_width, 6.0f);
    EXPECT_FLOAT_EQ(p.cutout_radius, 30.0f);
    EXPECT_FLOAT_EQ(p.fit_min_snr, 3.0f);
    EXPECT_FLOAT_EQ(p.fit_spare, 0.0f);
    EXPECT_FLOAT_EQ(p.replace_radius_factor, 1.2f);
    EXPECT_FLOAT_EQ(p.ratio_limit, 0.25f);
    EXPECT_EQ(p.star_file, "stars.tbl");
    EXPECT_FLOAT_EQ(p.kmag_limit, 14.0f);
    EXPECT_FLOAT_EQ(p.sat_kmag, 9.5f);
    EXPECT_FLOAT_EQ(p.color_ref, 0.5f);
    EXPECT_EQ(p.psf_dir, "psf/");
    EXPECT_EQ(p.colorcorr_dir, "null");
    EXPECT_FLOAT_EQ(p.irac_psf_scale, 5.0f);
    EXPECT_EQ(p.irac_psf_file[0], "ch1_psf.fits");
    EXPECT_EQ(p.irac_psf_file[3], "ch4_psf.fits");
    EXPECT_FLOAT_EQ(p.other_psf_scale, 5.0f);
    EXPECT_EQ(p.other_psf_file, "other_psf.fits");
    EXPECT_FLOAT_EQ(p.fit_sig_threshold, 0.3333f);
}

TEST(ParameterFile, OptionalLine28) {
    struct Case {
        const char* name;
        std::optional<std::string> line28;
        float expected;
    };
    const Case cases[] = {
        {"absent", std::nullopt, 0.3333f},
        {"blank", std::string("      "), 0.3333f},
        {"one character", std::string("1"), 0.3333f},
        {"one character after blanks counts as three", std::string("  1"), 1.0f},
        {"a value", std::string("0.5"), 0.5f},
        {"a value with a remark", std::string("0.25 threshold"), 0.25f},
    };
    for (const Case& c : cases) {
        ParamFileLayout layout;
        layout.line28 = c.line28;
        // Comparing floats exactly is sound here, because the expected value and the parsed text
        // go through the same float conversion.
        EXPECT_EQ(parameters_from(layout).fit_sig_threshold, c.expected) << c.name;
    }
}

TEST(ParameterFile, Line12TakesTwoNumbersSeparatedByBlanksOrAComma) {
    for (const char* line :
         {"0.5 1.3", "0.5,1.3", "0.5 , 1.3", "0.5,   1.3  remark", "  0.5    1.3"}) {
        ParamFileLayout layout;
        layout.lines[12] = line;
        const ParameterSet p = parameters_from(layout);
        EXPECT_EQ(p.fit_spare, 0.5f) << line;
        EXPECT_EQ(p.replace_radius_factor, 1.3f) << line;
    }
    ParamFileLayout layout;
    layout.lines[12] = "0.5";
    EXPECT_EQ(
        error_of(layout),
        " line 12: expected two numbers (spare value and replacement radius factor), found '0.5'");
}

TEST(ParameterFile, TextEntriesAreCutToTheirWidth) {
    ParamFileLayout layout;
    layout.lines[1] = std::string(152, 'a') + "      ";
    // With a 72-character width, the text is cut after "null", 60 blanks and "no user " (4 + 60 +
    // 8 = 72). The trailing blank is then dropped, leaving 71 characters.
    layout.lines[2] = "null" + std::string(60, ' ') + "no user table: line 15 is read";
    layout.lines[3] = "-verbose";
    layout.lines[22] = std::string(72, 'p') + "   ";
    layout.lines[19] = "  dir with blanks/   ";
    const ParameterSet p = parameters_from(layout);
    EXPECT_EQ(p.bcd_file, std::string(152, 'a'));
    EXPECT_EQ(p.user_table, "null" + std::string(60, ' ') + "no user");  // "null" is never refused
    EXPECT_EQ(p.verbose_switch, "-ver");
    EXPECT_EQ(p.irac_psf_file[0], std::string(72, 'p'));
    EXPECT_EQ(p.psf_dir, "  dir with blanks/");  // leading blanks belong to the name
}

// A name longer than its field would be cut to the name of another file, and every
// later message would name that file: it is refused, with the limit.
TEST(ParameterFile, NameLongerThanItsFieldIsRefusedWithTheLimit) {
    struct Case {
        int line;
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {1, std::string(153, 'a'),
         " line 1: the BCD image name is 153 characters long; names are limited to 152 "
         "characters"},
        {2, std::string(100, 'u'),
         " line 2: the user table name is 100 characters long; names are limited to 72 "
         "characters"},
        {22, std::string(80, 'p') + "   ",
         " line 22: an IRAC PSF image name is 80 characters long; names are limited to 72 "
         "characters"},
    };
    for (const Case& c : cases) {
        ParamFileLayout layout;
        layout.lines[c.line] = c.text;
        EXPECT_EQ(error_of(layout), c.expected) << c.line;
    }
}

// Values that would make the run meaningless are refused, naming the line.
TEST(ParameterFile, ValuesOutOfTheirSensibleRangeAreRefused) {
    struct Case {
        int line;
        const char* text;
        const char* expected;
    };
    // Each range has its own bounds. The radius must be above 0 and at most 3600 arcsec, and the
    // factor above 0 and at most 100. The message prints the value in its parsed form, so "1e30"
    // appears as 1e+30.
    const Case cases[] = {
        {10, "0",
         " line 10: the cut-out radius of 0 arcsec is out of range (it must be above 0 "
         "and at most 3600 arcsec)"},
        {10, "1e30",
         " line 10: the cut-out radius of 1e+30 arcsec is out of range (it must be "
         "above 0 and at most 3600 arcsec)"},
        {12, "0 -1",
         " line 12: the replacement radius factor of -1 is out of range (it must be "
         "above 0 and at most 100)"},
        {13, "0", " line 13: the ratio limit of 0 is out of range (it must be above 0)"},
    };
    for (const Case& c : cases) {
        ParamFileLayout layout;
        layout.lines[c.line] = c.text;
        EXPECT_EQ(error_of(layout), c.expected) << c.line << " " << c.text;
    }
    ParamFileLayout negative_threshold;
    negative_threshold.line28 = "-0.5";
    EXPECT_EQ(error_of(negative_threshold),
              " line 28: the fit significance threshold of -0.5 is out of range (it must be above "
              "0)");
    // The instrument's own values are checked once the image names the instrument.
    ParameterSet p = parameters_from({});
    // A zero IRAC PSF scale is refused only when the second argument is true. With false, the IRAC
    // values are not checked.
    p.irac_psf_scale = 0;
    EXPECT_THROW(check_instrument_parameters(p, true, "p"), InputError);
    EXPECT_NO_THROW(check_instrument_parameters(p, false, "p"));
    p.other_sky_width = -3;
    try {
        check_instrument_parameters(p, false, "p");
        FAIL();
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "p line 9: the sky annulus width of -3 arcsec is out of range (it must be above "
                  "0 and at most 3600 arcsec)");
    }
}

TEST(ParameterFile, ByteOrderMarkIsIgnoredAndEndlessLinesAreRefused) {
    TempDir dir;
    // The UTF-8 byte order mark is prepended, and the first entry must still read as the bare
    // name.
    testing::write_text(dir.file("bom"), "\xEF\xBB\xBF" + testing::param_file_text({}));
    EXPECT_EQ(read_parameter_file(dir.file("bom")).bcd_file, "r123_bcd.fits");

    ParamFileLayout endless;
    // The expected message shows that kMaxParameterLine is 4096, so this line holds one character
    // more than the limit.
    endless.lines[4] = std::string(kMaxParameterLine + 1, '7');
    EXPECT_EQ(error_of(endless),
              " line 4: the line is longer than 4096 characters (not a "
              "parameter file?)");
    try {
        // The character device is refused when it is opened, before any of its bytes are read as
        // lines.
        read_parameter_file("/dev/zero");
        FAIL() << "a device is not a parameter file";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "/dev/zero: cannot open the parameter file (is a character device, not a "
                  "regular file)");
    }
}

TEST(ParameterFile, WindowsLineEndingsAreNotPartOfTheEntries) {
    TempDir dir;
    std::string text = testing::param_file_text({});
    std::string crlf;
    // Every "\n" becomes "\r\n", so each entry would end in "\r" if the reader kept it.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    testing::write_text(dir.file("p"), crlf);
    const ParameterSet p = read_parameter_file(dir.file("p"));
    EXPECT_EQ(p.bcd_file, "r123_bcd.fits");
    EXPECT_EQ(p.other_psf_file, "other_psf.fits");
}

TEST(ParameterFile, ErrorsNameTheFileAndTheLine) {
    ParamFileLayout short_file;
    short_file.keep_lines = 20;
    EXPECT_EQ(error_of(short_file),
              " line 21: the file ends before IRAC PSF oversampling factor (27 lines are needed)");

    ParamFileLayout not_a_number;
    not_a_number.lines[16] = "fourteen";
    EXPECT_EQ(error_of(not_a_number),
              " line 16: expected a number (K magnitude limit), found 'fourteen'");

    ParamFileLayout blank_number;
    // An empty numeric line gets its own wording ("found an empty line") instead of quoting empty
    // text.
    blank_number.lines[5] = "";
    EXPECT_EQ(error_of(blank_number),
              " line 5: expected a number (IRAC sky annulus inner radius), found an empty line");

    ParamFileLayout bad_line28;
    bad_line28.line28 = "half";
    EXPECT_EQ(error_of(bad_line28),
              " line 28: expected a number (fit significance threshold), found 'half'");

    ParamFileLayout empty;
    empty.keep_lines = 0;
    EXPECT_EQ(error_of(empty),
              " line 1: the file ends before the BCD image name (27 lines are needed)");

    EXPECT_THROW(read_parameter_file("/nonexistent/run.param"), InputError);
}

// Bytes that are not printable, including those above 127, are written as lowercase \xNN. Text
// longer than 80 characters is cut to 80 and followed by "...". A tab is kept as it is.
TEST(ParameterFile, BadNumberIsQuotedPrintableAndShort) {
    // A binary file given as the parameter file: its bytes must not reach the terminal
    // as control sequences, nor a whole megabyte line as one message.
    struct Case {
        const char* name;
        std::string line;
        std::string quoted;
    };
    const Case cases[] = {
        {"escape sequence", std::string("\x1b[2J\x01x\x7f", 7), "\\x1b[2J\\x01x\\x7f"},
        {"bytes above 127", std::string("\xff\xfe", 2), "\\xff\\xfe"},
        {"long line", std::string(300, 'q'), std::string(80, 'q') + "..."},
        {"tab stays", "six\tseven", "six\tseven"},
    };
    for (const Case& c : cases) {
        ParamFileLayout layout;
        layout.lines[16] = c.line;
        EXPECT_EQ(error_of(layout),
                  " line 16: expected a number (K magnitude limit), found '" + c.quoted + "'")
            << c.name;
    }
}

TEST(ParameterFile, NameThatIsADirectoryOrEmptyIsRefusedInPlainWords) {
    TempDir dir;
    try {
        // When the path names a directory, the message still begins with that path.
        read_parameter_file(dir.path().string());
        FAIL() << "a directory is not a parameter file";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  dir.path().string() + ": is a directory, not a parameter file");
    }
    try {
        read_parameter_file("");
        FAIL() << "an empty name names no parameter file";
    } catch (const InputError& e) {
        // With no path to name, the message begins with the program's name instead.
        EXPECT_EQ(std::string(e.what()), "pixelsalvager: the parameter file name is empty");
    }
}

TEST(ParameterFile, NulCharacterInsideANameIsAnInputError) {
    // No file name can hold a NUL: the operating system would read the name only up to
    // it and so reach another file (the BCD image itself, for a product name).
    struct Case {
        int line;
        const char* what;
    };
    const Case cases[] = {
        {1, "the BCD image name"},
        {2, "the user table name"},
        {15, "the 2MASS star list name"},
        {19, "the PSF directory"},
        {20, "the colour-correction directory"},
        {22, "an IRAC PSF image name"},
        {27, "the PSF image name for other instruments"},
    };
    for (const Case& c : cases) {
        ParamFileLayout layout;
        // Giving the length 11 keeps the NUL and the 'x' after it. Building the string from a C
        // string would stop at the NUL.
        layout.lines[c.line] = std::string("name.fits\0x", 11);
        EXPECT_EQ(error_of(layout), " line " + std::to_string(c.line) + ": " + c.what +
                                        " holds a NUL character, which no file name can hold")
            << c.line;
    }
    // NULs after the name are padding, like trailing blanks.
    ParamFileLayout padded;
    // The 14 characters are the 11 of the name, two NULs and a blank. All three trailing
    // characters are removed as padding.
    padded.lines[1] = std::string("r9_bcd.fits\0\0 ", 14);
    EXPECT_EQ(parameters_from(padded).bcd_file, "r9_bcd.fits");
}

}  // namespace
}  // namespace pixelsalvager
