// The pieces of the run's last steps: the blank rule of the final images, the packing
// of a plane into the written order, and the whole-file copy that makes the log copy.

#include "run/final_products.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(FinalBlankRule, OnlyValuesBelowMinus500BecomeTheBlankValue) {
    struct Case {
        const char* name;
        float value;
        bool blank;
    };
    const Case cases[] = {
        {"-500 itself is kept", -500.0f, false},
        {"-500.1 is a blank", -500.1f, true},
        {"the float just below -500 is a blank", std::nextafter(-500.0f, -kInf), true},
        {"the float just above -500 is kept", std::nextafter(-500.0f, 0.0f), false},
        {"a blank input pixel of the image (-998)", -998.0f, true},
        {"a blank pixel of the uncertainty image (-999)", -999.0f, true},
        {"a masked pixel (-947)", -947.0f, true},
        {"a bad but not blank value (-300) is kept", -300.0f, false},
        {"zero", 0.0f, false},
        {"a bright pixel", 1.0e30f, false},
        {"negative infinity is a blank", -kInf, true},
        {"positive infinity stays", kInf, false},
    };
    // NaN by default; negative infinity, the earlier convention, when asked for.
    for (const Case& c : cases) {
        const float as_nan = final_pixel_value(c.value, kDefaultBlankValue);
        const float as_inf = final_pixel_value(c.value, -kInf);
        if (c.blank) {
            EXPECT_TRUE(std::isnan(as_nan)) << c.name << ": " << as_nan;
            EXPECT_EQ(as_inf, -kInf) << c.name;
        } else {
            EXPECT_EQ(as_nan, c.value) << c.name;
            EXPECT_EQ(as_inf, c.value) << c.name;
        }
    }
    // A value that is not a number fails every comparison: it is written as it is.
    EXPECT_TRUE(std::isnan(final_pixel_value(std::numeric_limits<float>::quiet_NaN(), -kInf)));
}

TEST(PackFinalImage, RowsOneAfterAnotherWithTheBlankRule) {
    ImagePlane plane;
    // A 3 x 2 image: value 10 i + j, with three special pixels.
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 3; ++i) plane(i, j) = static_cast<float>(10 * i + j);
    plane(2, 1) = -998.0f;
    plane(3, 1) = -500.0f;
    plane(1, 2) = std::numeric_limits<float>::quiet_NaN();
    plane(4, 1) = 99.0f;  // outside the image: never packed

    std::vector<float> scratch;
    pack_final_image(plane, 3, 2, -kInf, scratch);
    ASSERT_EQ(scratch.size(), 6u);
    EXPECT_EQ(scratch[0], 11.0f);
    EXPECT_EQ(scratch[1], -kInf);
    EXPECT_EQ(scratch[2], -500.0f);
    EXPECT_TRUE(std::isnan(scratch[3]));
    EXPECT_EQ(scratch[4], 22.0f);
    EXPECT_EQ(scratch[5], 32.0f);
    pack_final_image(plane, 3, 2, kDefaultBlankValue, scratch);
    EXPECT_TRUE(std::isnan(scratch[1]));
    EXPECT_EQ(scratch[2], -500.0f);

    // A larger buffer (the run's scratch vector) keeps its size; values past the
    // image are left as they were.
    std::vector<float> large(10, 7.0f);
    pack_final_image(plane, 3, 2, kDefaultBlankValue, large);
    ASSERT_EQ(large.size(), 10u);
    EXPECT_EQ(large[5], 32.0f);
    EXPECT_EQ(large[6], 7.0f);
}

TEST(CopyFileWhole, TheCopyHoldsEveryByteAndReplacesAnEarlierFile) {
    TempDir dir;
    // Bytes a line-by-line copy could lose: a CR, a NUL, and no final newline.
    const std::string content = std::string("first line\r\nsecond\0line\n", 25) + "no newline";
    write_text(dir.file("log"), content);
    write_text(dir.file("copy.log"), "an earlier run's copy, longer than this one's content\n");

    copy_file_whole(dir.file("log"), dir.file("copy.log"));
    EXPECT_EQ(read_text(dir.file("copy.log")), content);
    EXPECT_EQ(read_text(dir.file("log")), content);
    // Only the two files: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

TEST(CopyFileWhole, FailuresNameTheCopyAndLeaveWhatWasThere) {
    struct Case {
        const char* name;
        bool source_exists;
        bool directory_at_target;
    };
    const Case cases[] = {
        {"a directory stands at the copy's name", true, true},
        {"the source does not exist", false, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.source_exists) write_text(dir.file("log"), "the log\n");
        if (c.directory_at_target)
            std::filesystem::create_directory(dir.file("copy.log"));
        else
            write_text(dir.file("copy.log"), "an earlier run's copy\n");
        const auto before = std::distance(std::filesystem::directory_iterator(dir.path()),
                                          std::filesystem::directory_iterator());
        try {
            copy_file_whole(dir.file("log"), dir.file("copy.log"));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const OutputError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(dir.file("copy.log") + ": ", 0), 0u)
                << c.name << ": " << error.what();
        }
        if (c.directory_at_target)
            EXPECT_TRUE(std::filesystem::is_directory(dir.file("copy.log"))) << c.name;
        else
            EXPECT_EQ(read_text(dir.file("copy.log")), "an earlier run's copy\n") << c.name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  before)
            << c.name << ": a temporary file was left behind";
    }
}

}  // namespace
}  // namespace pixelsalvager
