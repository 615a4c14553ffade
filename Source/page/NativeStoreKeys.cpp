/*
 * Decides which keys are the page's and gives each member's key one form, so that literals spelled
 * with different escapes compare equal.
 */
#include "NativeStoreKeys.h"

#include "util/JsonText.h"

namespace nativeStore
{
bool isStoreKey (std::string_view key)
{
    return key.starts_with ("quillmere-") && key.size() <= 64
           && std::all_of (key.begin(), key.end(), [] (char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string_view keyOf (const qm::json::MemberText& member, std::string& spelled)
{
    // The literal without its quotes, with no copy when it holds no escape.
    const auto inside = member.key.substr (1, member.key.size() - 2);

    if (inside.find ('\\') == std::string_view::npos)
        return inside;

    spelled.resize (jsonStringLiteralSize (member.key));
    writeJsonStringLiteral (spelled.data(), member.key);
    return std::string_view (spelled).substr (1, spelled.size() - 2);
}
} // namespace nativeStore
