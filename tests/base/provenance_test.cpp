// The products' provenance: the run's date (pinned by SOURCE_DATE_EPOCH), its lines,
// and their HISTORY cards, which must hold every character and fit a card.

#include "base/provenance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "base/errors.h"

namespace pixelsalvager {
namespace {

// Sets SOURCE_DATE_EPOCH for one test and puts back what was there.
class PinnedDate {
public:
    // Saves the variable's current value, if there is one, before changing it. A null `value`
    // unsets the variable, so a test can run with no pinned date.
    explicit PinnedDate(const char* value) {
        // The text is copied into a `std::string` because the pointer `getenv` returns need not
        // stay valid once `setenv` or `unsetenv` changes the variable.
        if (const char* old = std::getenv("SOURCE_DATE_EPOCH")) old_ = old;
        if (value)
            setenv("SOURCE_DATE_EPOCH", value, 1);
        else
            unsetenv("SOURCE_DATE_EPOCH");
    }
    // An empty `old_` means the variable was unset before, so it is unset again rather than set to
    // an empty string. An empty string is a different value, and `run_date` refuses it.
    ~PinnedDate() {
        if (old_)
            setenv("SOURCE_DATE_EPOCH", old_->c_str(), 1);
        else
            unsetenv("SOURCE_DATE_EPOCH");
    }

private:
    // Empty when the variable was unset at construction, which keeps "unset" apart from "set to
    // the empty string".
    std::optional<std::string> old_;
};

// 0 is the start of Unix time. 253402300799 is the last second of year 9999 and the largest value
// accepted; one more second is refused in the next test.
TEST(RunDate, FollowsSourceDateEpoch) {
    const struct {
        const char* epoch;
        const char* date;
    } cases[] = {
        {"0", "1970-01-01T00:00:00Z"},
        {"1800000000", "2027-01-15T08:00:00Z"},
        {"951782400", "2000-02-29T00:00:00Z"},  // a leap day
        {"253402300799", "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        // Pinned inside the loop, so each case's value is put back before the next one is set.
        const PinnedDate pinned(c.epoch);
        EXPECT_EQ(run_date(), c.date) << c.epoch;
    }
}

// The refused values are empty text, letters, a sign, a blank on either side, exponent or fraction
// notation, one second past the year-9999 limit, and a count too large for a 64-bit integer.
TEST(RunDate, RefusesAMalformedSourceDateEpoch) {
    // Reproducible builds: a value that is not a plain count of seconds is an error,
    // never a silently different date.
    for (const char* bad : {"", "abc", "-5", "+5", " 5", "5 ", "1e9", "12.5", "253402300800",
                            "99999999999999999999999"}) {
        const PinnedDate pinned(bad);
        EXPECT_THROW(run_date(), InputError) << "'" << bad << "'";
    }
}

TEST(RunDate, IsNowWithoutSourceDateEpoch) {
    const PinnedDate pinned(nullptr);
    // Only the shape is checked, because the clock moves. The year must fall in 2020–2099, and the
    // seconds field admits 60.
    EXPECT_TRUE(std::regex_match(
        run_date(),
        std::regex(R"(20[2-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z)")))
        << run_date();
}

// The first line joins the program and version. The date follows, then each setting as "name =
// value" in the order given, then the two counts.
TEST(ProvenanceLines, TellProgramDateSettingsAndCounts) {
    Provenance p;
    p.program = "pixelsalvager";
    p.version = "1.0.0 (June 12, 2008)";
    p.date = "2027-01-15T08:00:00Z";
    p.settings = {{"frame", "a_bcd.fits"}, {"ratio_limit", "1.2"}};
    p.stars_repaired = 3;
    p.pixels_modified = 12;
    const std::vector<std::string> expected = {"pixelsalvager 1.0.0 (June 12, 2008)",
                                               "date = 2027-01-15T08:00:00Z",
                                               "frame = a_bcd.fits",
                                               "ratio_limit = 1.2",
                                               "stars_repaired = 3",
                                               "pixels_modified = 12"};
    EXPECT_EQ(provenance_lines(p), expected);
}

TEST(ProvenanceLines, NameEveryEntryInTableOrder) {
    ParameterSet params;
    params.bcd_file = "a_bcd.fits";
    params.verbose_switch = "-v";
    params.ratio_limit = 1.5f;
    // The extra pair is appended after every table entry.
    const auto settings = named_settings(params, {{"blank_value", "nan"}});
    ASSERT_EQ(settings.size(), 30u);  // 29 entries (line 12 holds two) and the extra one
    EXPECT_EQ(settings.front(), (std::pair<std::string, std::string>{"frame", "a_bcd.fits"}));
    // The switch text "-v" turns into "yes".
    EXPECT_EQ(settings[2], (std::pair<std::string, std::string>{"verbose", "yes"}));
    // The float 1.5 is written as "1.5", with no trailing zeros.
    EXPECT_EQ(settings[13], (std::pair<std::string, std::string>{"ratio_limit", "1.5"}));
    EXPECT_EQ(settings[28].first, "fit_sig_threshold");
    EXPECT_EQ(settings.back(), (std::pair<std::string, std::string>{"blank_value", "nan"}));
}

// A card holds 72 characters. A longer line is cut after 71 and marked with a backslash, and the
// rest goes on the next card. So 72 'b' then 'c' gives 71 'b' plus "\" on one card and "bc" on the
// next. Backslashes are doubled, and bytes outside plain ASCII or below a blank become \x with two
// lowercase hex digits.
TEST(HistoryCards, FitACardAndHoldEveryCharacter) {
    const std::string l72(72, 'b');
    const struct {
        const char* name;
        std::string line;
        std::vector<std::string> cards;
    } cases[] = {
        {"short", "ratio_limit = 1.2", {"ratio_limit = 1.2"}},
        {"empty", "", {""}},
        {"exactly one card", l72, {l72}},
        {"one over: cut before the last column, marked",
         l72 + "c",
         {std::string(71, 'b') + "\\", "bc"}},
        {"a backslash doubled", "psf_dir = C:\\psf", {"psf_dir = C:\\\\psf"}},
        {"UTF-8 escaped byte by byte",
         "frame = \xc3\xa9toile.fits",
         {"frame = \\xc3\\xa9toile.fits"}},
        {"a control character escaped", "a\tb", {"a\\x09b"}},
        // 69 letters, then an escape of 4 characters that does not fit before the mark:
        // the card is cut before the escape, never inside it.
        {"an escape never cut",
         std::string(69, 'd') + "\xff" + "e",
         {std::string(69, 'd') + "\\", "\\xffe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `history_cards` takes a list of lines, here a single one.
        EXPECT_EQ(history_cards({c.line}), c.cards);
    }
}

// The path is 8 + 10×8 + 30×9 + 24 = 382 characters. At 71 per cut card that makes at least 6
// cards.
TEST(HistoryCards, WrapALongPathOverCardsWithoutLosingAnything) {
    std::string path = "frame = ";
    for (int k = 0; k < 40; ++k) path += "folder" + std::to_string(k) + "/";
    path += "SPITZER_I1_0001_bcd.fits";
    const std::vector<std::string> cards = history_cards({path, "stars_repaired = 2"});
    ASSERT_GE(cards.size(), 6u);
    std::string joined;
    std::size_t k = 0;
    for (; k < cards.size(); ++k) {
        ASSERT_LE(cards[k].size(), kHistoryCardText) << cards[k];
        // The path holds no backslash of its own, so a trailing one can only be the cut mark. It
        // is dropped before joining.
        if (!cards[k].empty() && cards[k].back() == '\\') {
            EXPECT_EQ(cards[k].size(), kHistoryCardText) << "a cut card is full";
            joined += cards[k].substr(0, cards[k].size() - 1);
        } else {
            joined += cards[k];
            // The first card without the mark ends the path.
            break;
        }
    }
    EXPECT_EQ(joined, path);
    // `k` is the path's last card. Exactly one more card must follow, the second line's.
    ASSERT_EQ(k + 2, cards.size());
    EXPECT_EQ(cards.back(), "stars_repaired = 2");
}

}  // namespace
}  // namespace pixelsalvager
