// The ECSV module: body fields that a blank-delimited CSV reader splits back as they
// were, and the header's scalars as YAML reads them. (astropy reading the tables the
// programs write is checked by the record, calibration and batch tests; reading a table
// astropy wrote is the star-table test DownloadedTable.AstropyWrittenEcsv...)

#include "base/ecsv.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace pixelsalvager {
namespace {

TEST(EcsvField, QuotedOnlyWhenABlankDelimitedReaderWouldMisreadIt) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"#comment", "\"#comment\""},
        {"a#b", "a#b"},
        {"line\nend", "\"line\nend\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ecsv_field(c.text), c.field) << c.text;
        std::vector<std::string> fields;
        ASSERT_TRUE(split_ecsv_line(ecsv_field(c.text) + " next", fields)) << c.text;
        EXPECT_EQ(fields, (std::vector<std::string>{c.text, "next"})) << c.text;
    }
}

TEST(EcsvField, AnUnterminatedQuoteAsksForTheNextLine) {
    std::vector<std::string> fields;
    EXPECT_FALSE(split_ecsv_line("\"line", fields));
    ASSERT_TRUE(split_ecsv_line("\"line\nend\",2", fields, ','));
    EXPECT_EQ(fields, (std::vector<std::string>{"line\nend", "2"}));
}

TEST(YamlScalars, FloatsKeepADecimalPointAndYamlsWordsForNonFiniteValues) {
    EXPECT_EQ(shortest_float(0.1f), "0.1");
    EXPECT_EQ(yaml_float(1.0f), "1.0");
    EXPECT_EQ(yaml_float(1.0e-5f), "1.0e-05");
    EXPECT_EQ(yaml_float(2.5f), "2.5");
    EXPECT_EQ(yaml_float(std::numeric_limits<float>::quiet_NaN()), ".nan");
    EXPECT_EQ(yaml_float(-std::numeric_limits<float>::infinity()), "-.inf");
    EXPECT_EQ(shortest_float(std::numeric_limits<float>::infinity()), "inf");
}

// The two ways a control character is written: each keeps the bytes of the table that
// has always written it that way.
TEST(YamlScalars, QuotedTextsEscapeOrReplaceControlCharacters) {
    const std::string text = std::string("a\"b\\c\td") + '\x7f';
    EXPECT_EQ(yaml_quoted(text), "\"a\\\"b\\\\c\\x09d\\x7f\"");
    EXPECT_EQ(yaml_quoted(text, ControlCharacters::replaced), "\"a\\\"b\\\\c?d\x7f\"");
}

TEST(EcsvHeader, ReadsTheColumnsAndDelimiterOfBlockAndFlowStyles) {
    const EcsvLayout flow = read_ecsv_header(
        "---\ndatatype:\n- {name: ra, datatype: float64}\n- {name: 'k m', datatype: float32}\n"
        "delimiter: ','\n",
        "t.ecsv", 2);
    EXPECT_EQ(flow.names, (std::vector<std::string>{"ra", "k m"}));
    EXPECT_EQ(flow.delimiter, ',');
    const EcsvLayout block =
        read_ecsv_header("---\ndatatype:\n-\n  name: ra\n  datatype: float64\n", "t.ecsv", 2);
    EXPECT_EQ(block.names, (std::vector<std::string>{"ra"}));
    EXPECT_EQ(block.delimiter, ' ');
}

}  // namespace
}  // namespace pixelsalvager
