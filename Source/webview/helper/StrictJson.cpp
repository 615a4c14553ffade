#include "StrictJson.h"

#include <simdjson.h>

#include <algorithm>

namespace
{
bool holdsU0000 (std::string_view text)
{
    return text.find ('\0') != std::string_view::npos;
}

// The parsed value as json-glib's node, or nullptr when a string in it, or a key, holds U+0000:
// json-glib's strings end there. Its nesting is bounded by the parse, so the recursion is.
JsonNode* toNode (simdjson::dom::element value)
{
    using Type = simdjson::dom::element_type;
    auto* node = json_node_alloc();

    switch (value.type())
    {
        case Type::OBJECT:
        {
            auto* object = json_object_new();
            json_node_init_object (node, object);
            json_object_unref (object);

            const simdjson::dom::object fields = value.get_object().value_unsafe();

            for (const auto field : fields)
            {
                auto* member = holdsU0000 (field.key) ? nullptr : toNode (field.value);

                if (member == nullptr)
                {
                    json_node_unref (node);
                    return nullptr;
                }

                json_object_set_member (object, field.key.data(), member); // ends with U+0000 in the parser's buffer
            }

            break;
        }
        case Type::ARRAY:
        {
            const simdjson::dom::array items = value.get_array().value_unsafe();
            auto* array = json_array_sized_new ((guint) items.size());
            json_node_init_array (node, array);
            json_array_unref (array);

            for (const auto item : items)
            {
                auto* element = toNode (item);

                if (element == nullptr)
                {
                    json_node_unref (node);
                    return nullptr;
                }

                json_array_add_element (array, element);
            }

            break;
        }
        case Type::STRING:
        {
            const auto text = value.get_string().value_unsafe();

            if (holdsU0000 (text))
            {
                json_node_unref (node);
                return nullptr;
            }

            json_node_init_string (node, value.get_c_str().value_unsafe());
            break;
        }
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
