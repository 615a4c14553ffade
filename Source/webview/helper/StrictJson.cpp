#include "StrictJson.h"

#include <simdjson.h>

bool isStrictJsonNestedAtMost (std::string_view text, std::size_t maxDepth)
{
    // The parser counts the document itself as one level.
    simdjson::dom::parser parser (simdjson::SIMDJSON_MAXSIZE_BYTES);
    simdjson::dom::element root;

    return parser.allocate (text.size() + 1, maxDepth + 1) == simdjson::SUCCESS
           && parser.parse (text.data(), text.size(), true).get (root) == simdjson::SUCCESS;
}
