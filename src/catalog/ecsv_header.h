#pragma once
// The header of an ECSV table as astropy and the archives' services write it: a YAML
// document on the table's leading "# " lines, naming the columns (and their types) in
// its `datatype` list and the body's delimiter (a blank unless it says ",").

#include <string>
#include <vector>

namespace pixelsalvager {

/// What a star-list reader needs of an ECSV header.
struct EcsvLayout {
    std::vector<std::string> names;  ///< the columns, in the body's order
    char delimiter = ' ';            ///< between the values of a body line
};

/// Reads the YAML text of the header (the "# " lines with their "# " taken off, one per
/// line). `path` and `first_line` (the file's line number of the YAML text's first line)
/// place the messages. Throws InputError "PATH line N: ..." for text that is not YAML
/// (yaml-cpp's reason), a header without a `datatype` list of named columns, and a
/// delimiter other than a blank or a comma.
EcsvLayout read_ecsv_header(const std::string& yaml_text, const std::string& path, long first_line);

}  // namespace pixelsalvager
