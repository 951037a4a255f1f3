#include "catalog/ecsv_header.h"

#include <yaml-cpp/yaml.h>

#include "base/errors.h"
#include "base/printable.h"

namespace pixelsalvager {

EcsvLayout read_ecsv_header(const std::string& yaml_text, const std::string& path,
                            long first_line) {
    const std::string where = path + " line " + std::to_string(first_line) + ": ";
    // yaml-cpp rather than reading the "# - {name: ...}" lines by hand: the services
    // write the same header in block or flow style, with quoted names, descriptions
    // holding commas and braces, and meta data of any depth; only a YAML parser reads
    // all of them alike.
    YAML::Node header;
    try {
        header = YAML::Load(yaml_text);
    } catch (const YAML::Exception& e) {
        // The parser counts lines from 0 in the YAML text.
        const long line = first_line + (e.mark.line >= 0 ? e.mark.line : 0);
        throw InputError(path + " line " + std::to_string(line) +
                         ": the ECSV header is not YAML (" + printable(e.msg) + ")");
    }
    EcsvLayout layout;
    try {
        const YAML::Node columns = header.IsMap() ? header["datatype"] : YAML::Node();
        if (!columns.IsSequence() || columns.size() == 0)
            throw InputError(where + "the ECSV header has no datatype list of the columns");
        for (const YAML::Node& column : columns) {
            const YAML::Node name = column.IsMap() ? column["name"] : YAML::Node();
            if (!name.IsScalar() || name.Scalar().empty())
                throw InputError(where + "a column of the ECSV header's datatype list has no name");
            layout.names.push_back(name.Scalar());
        }
        if (const YAML::Node delimiter = header["delimiter"]) {
            const std::string text = delimiter.IsScalar() ? delimiter.Scalar() : std::string();
            if (text != " " && text != ",")
                throw InputError(where + "the ECSV delimiter '" + printable(text) +
                                 "' is neither a blank nor a comma");
            layout.delimiter = text[0];
        }
    } catch (const YAML::Exception& e) {
        throw InputError(where + "the ECSV header cannot be read (" + printable(e.msg) + ")");
    }
    return layout;
}

}  // namespace pixelsalvager
