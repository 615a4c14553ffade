#include "StrictJson.h"

#include <simdjson.h>

#include <algorithm>

namespace
{
// The parsed value as json-glib's node. Its nesting is bounded by the parse, so the recursion is.
JsonNode* toNode (simdjson::dom::element value)
{
    using Type = simdjson::dom::element_type;
    auto* node = json_node_alloc();

    switch (value.type())
    {
        case Type::OBJECT:
        {
            auto* object = json_object_new();
            const simdjson::dom::object fields = value.get_object().value_unsafe();

            // json-glib's member names end at U+0000: a key holding one would be taken for a shorter
            // key, so it is left out, as the plug-in's reader leaves it out of its objects.
            for (auto field = fields.begin(); field != fields.end(); ++field)
                if (field.key().find ('\0') == std::string_view::npos)
                    json_object_set_member (object, field.key_c_str(), toNode (field.value()));

            json_node_init_object (node, object);
            json_object_unref (object);
            break;
        }
        case Type::ARRAY:
        {
            const simdjson::dom::array items = value.get_array().value_unsafe();
            auto* array = json_array_sized_new ((guint) items.size());

            for (const auto item : items)
                json_array_add_element (array, toNode (item));

            json_node_init_array (node, array);
            json_array_unref (array);
            break;
        }
        case Type::STRING: json_node_init_string (node, value.get_c_str().value_unsafe()); break;
        case Type::INT64: json_node_init_int (node, value.get_int64().value_unsafe()); break;
        case Type::UINT64: json_node_init_double (node, (double) value.get_uint64().value_unsafe()); break;
        case Type::DOUBLE: json_node_init_double (node, value.get_double().value_unsafe()); break;
        case Type::BOOL: json_node_init_boolean (node, value.get_bool().value_unsafe()); break;
        case Type::NULL_VALUE: json_node_init_null (node); break;
    }

    return node;
}
} // namespace

JsonNode* readStrictJson (std::string_view text, std::size_t maxDepth)
{
    // One parser for the helper's life (its one thread reads every frame and message): making its
    // memory anew for each text costs more than the reading itself. What a large text made it take
    // is given back after it, so a kit answer of megabytes is not kept for good.
    static simdjson::dom::parser parser;
    constexpr std::size_t keptCapacity = 1u << 20;

    // The parser counts the document itself as one level.
    simdjson::dom::element root;
    const bool strict = parser.allocate (std::max (text.size(), keptCapacity), maxDepth + 1) == simdjson::SUCCESS
                        && parser.parse (text.data(), text.size(), true).get (root) == simdjson::SUCCESS;
    auto* node = strict ? toNode (root) : nullptr;

    if (text.size() > keptCapacity)
        parser = simdjson::dom::parser();

    return node;
}
