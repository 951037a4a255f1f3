// The library's settings: the named parameters with their IRAC defaults, checked as a
// keyword file's lines are.

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "pixelsalvager/repair.h"

namespace pixelsalvager::api {
namespace {

// A Settings built with nothing set still answers get with the default text, as for sat_kmag, yet
// is_set reports false for it: a default value does not count as a setting.
TEST(ApiSettings, DefaultsAreTheIracDefaultsOfTheNamedForm) {
    const Settings settings;
    const ParameterSet p = settings.parameters();
    EXPECT_FLOAT_EQ(p.irac_aperture_radius, 6.0f);
    EXPECT_FLOAT_EQ(p.cutout_radius, 30.0f);
    EXPECT_FLOAT_EQ(p.ratio_limit, 1.2f);
    EXPECT_FLOAT_EQ(p.fit_sig_threshold, 0.3333f);
    EXPECT_EQ(settings.get("sat_kmag"), "7.57");
    EXPECT_FALSE(settings.is_set("sat_kmag"));
    // names() is called on the class, not on an object; the count of 29 pins the whole list, so
    // adding or removing a named parameter must change this number.
    EXPECT_EQ(Settings::names().size(), 29u);
}

TEST(ApiSettings, SetReadsTheValueAndDashesAsUnderscores) {
    Settings settings;
    // The dash in "cutout-radius" is stored as an underscore, so both calls name one entry and
    // entries() ends with a single entry, not two.
    settings.set("cutout-radius", "24");
    settings.set("cutout_radius", "20");  // a later value replaces the earlier one
    EXPECT_EQ(settings.get("cutout_radius"), "20");
    EXPECT_TRUE(settings.is_set("cutout_radius"));
    // parameters() turns the stored text "20" into the float field.
    EXPECT_FLOAT_EQ(settings.parameters().cutout_radius, 20.0f);
    EXPECT_EQ(settings.entries().size(), 1u);
}

// One refused call: the name and value given to set, and message_part, a piece of text that the
// InputError's message must contain.
struct BadSetting {
    const char* name;
    const char* value;
    const char* message_part;
};

class ApiSettingsRefused : public ::testing::TestWithParam<BadSetting> {};

// ratio_limit is set first so that, after the refused call, the test can check that the earlier
// entry is unchanged and that no second entry was added.
TEST_P(ApiSettingsRefused, WithOneClearMessageAndTheSettingsUnchanged) {
    Settings settings;
    settings.set("ratio_limit", "1.5");
    try {
        settings.set(GetParam().name, GetParam().value);
        // Reached only if set returns instead of throwing; an exception of any other type escapes
        // the test and fails it too.
        FAIL() << "accepted " << GetParam().name << " = " << GetParam().value;
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message_part), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(settings.get("ratio_limit"), "1.5");
    EXPECT_EQ(settings.entries().size(), 1u);
}

// A misspelt name close to a known one draws a suggestion; the other cases cover a word given for
// a number, a negative radius, two numbers where one is wanted, and verbose set to neither yes nor
// no.
INSTANTIATE_TEST_SUITE_P(Cases, ApiSettingsRefused,
                         ::testing::Values(BadSetting{"cutout_radus", "20",
                                                      "did you mean 'cutout_radius'?"},
                                           BadSetting{"cutout_radius", "twenty", "cutout_radius"},
                                           BadSetting{"cutout_radius", "-3", "out of range"},
                                           BadSetting{"ratio_limit", "1 2", "wants one number"},
                                           BadSetting{"verbose", "maybe", "verbose is yes or no"}));

}  // namespace
}  // namespace pixelsalvager::api
