#pragma once
// The simulator's truth table read back: one record per star, its fields found by the
// column names of the table's first header line.

#include <map>
#include <string>
#include <vector>

#include "support/pipe_table.h"

namespace pixelsalvager::testing {

/// The rows of a truth table's text, each a map from column name to field.
inline std::vector<std::map<std::string, std::string>> truth_rows(const std::string& text) {
    return pipe_table_of(text).named_rows();
}

}  // namespace pixelsalvager::testing
