// The one table of rejection reasons: the record's words in the loop's order, how far
// a star got before each reason, and the products page that lists them.

#include "repair/rejection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace pixelsalvager {
namespace {

TEST(RejectionTable, HoldsEveryReasonOnceInTheLoopsOrder) {
    std::set<std::string_view> words;
    int previous = static_cast<int>(Rejection::none);
    for (const RejectionText& text : rejection_texts()) {
        EXPECT_EQ(static_cast<int>(text.reason), previous + 1) << text.word;
        previous = static_cast<int>(text.reason);
        EXPECT_TRUE(words.insert(text.word).second) << text.word;
        EXPECT_FALSE(text.description.empty()) << text.word;
        EXPECT_FALSE(text.log.empty()) << text.word << ": the log tells every rejection";
        EXPECT_EQ(&rejection_text(text.reason), &text);
    }
    EXPECT_EQ(previous, static_cast<int>(Rejection::flux_ratio));
    EXPECT_EQ(reason_word(Rejection::none), "");
    EXPECT_EQ(rejection_text(Rejection::none).reached, StarStage::accepted);
}

// How far a star got decides which figures and pictures it has: the stages must rise
// with the loop's order, as its tests come one after another.
TEST(RejectionTable, StagesFollowTheLoopsOrder) {
    const struct {
        Rejection reason;
        StarStage reached;
    } cases[] = {
        {Rejection::edge, StarStage::before_peak},
        {Rejection::masked_core, StarStage::before_peak},
        {Rejection::no_peak, StarStage::before_peak},
        {Rejection::masked_centre, StarStage::cut_out},
        {Rejection::no_fit, StarStage::fit_failed},
        {Rejection::residual, StarStage::fitted},
        {Rejection::offset, StarStage::fitted},
        {Rejection::spread, StarStage::fitted},
        {Rejection::flux_ratio, StarStage::accepted},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rejection_text(c.reason).reached, c.reached) << reason_word(c.reason);
}

TEST(RejectionTable, TheProductsPageListsEveryReasonWithItsMeaning) {
    std::ifstream in(std::string(PIXELSALVAGER_SOURCE_DIR) + "/docs/product-layouts.md");
    ASSERT_TRUE(in) << "docs/product-layouts.md";
    std::stringstream page;
    page << in.rdbuf();
    for (const RejectionText& text : rejection_texts()) {
        const std::string row =
            "| `" + std::string(text.word) + "` | " + std::string(text.description) + " |";
        EXPECT_NE(page.str().find(row), std::string::npos) << row;
    }
}

}  // namespace
}  // namespace pixelsalvager
