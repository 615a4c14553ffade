#include "NativeStore.h"

#include "NativeStoreFile.h"
#include "util/JsonReader.h"

#include <string>
#include <vector>

juce::var readNativeStore (const juce::File& file)
{
    const auto stored = nativeStore::loadFileText (file);

    if (stored.kind != nativeStore::FileText::Kind::store)
        return new juce::DynamicObject();

    // The reader takes the whole file at once. When it cannot, and the file is one object, a member
    // is beyond the reader (nested past its limit): the others are read again as an object of their own.
    if (auto whole = qm::json::parse (std::string_view (stored.text)); whole.getDynamicObject() != nullptr)
        return whole;

    std::vector<qm::json::MemberText> members;

    if (! nativeStore::forEachMember (stored.text, [&] (const qm::json::MemberText& member) { members.push_back (member); }))
        return new juce::DynamicObject();

    std::string usable = "{";

    for (const auto& member : members)
        if (qm::json::Document (member.value).root())
            usable.append (usable.size() > 1 ? "," : "").append (member.key).append (":").append (member.value);

    auto rest = qm::json::parse (std::string_view (usable += "}"));
    return rest.getDynamicObject() != nullptr ? rest : juce::var (new juce::DynamicObject());
}
