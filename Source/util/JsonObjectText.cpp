/*
 * Walks a top-level JSON object with one cursor and hands out the raw text of each member's key
 * and value, checking strict JSON on the way. forEachMember reads the outer object's own syntax,
 * and Scanner::value checks each member's value; nested containers are tracked in a string used as
 * a stack rather than by recursion, so depth costs heap bytes, not call stack.
 */
#include "JsonObjectText.h"
#include "JsonLexer.h"
#include "JsonReader.h"

#include <string>

namespace qm::json
{
namespace
{
class Scanner
{
public:
    explicit Scanner (std::string_view textToScan) : text (textToScan) {}

    bool atEnd() const { return at >= text.size(); }
    size_t position() const { return at; }
    char peek() const { return atEnd() ? '\0' : text[at]; }

    bool take (char c)
    {
        // peek() gives '\0' at the end, so the atEnd() test keeps take('\0') from succeeding
        // there.
        if (peek() != c || atEnd())
            return false;

        ++at;
        return true;
    }

    void skipSpace()
    {
        while (! atEnd() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }

    // One value of any depth, its containers kept on a stack of their own.
    bool value()
    {
        std::string open; // '{' or '[' for each container not yet closed

        for (;;)
        {
            skipSpace();

            if (take ('{') || take ('['))
            {
                const char kind = text[at - 1];
                skipSpace();

                // An empty container closes at once and counts as a finished value, falling
                // through to the closing loop below.
                if (! take (kind == '{' ? '}' : ']'))
                {
                    open.push_back (kind);

                    // An object's first value must be preceded by its key and colon; the outer
                    // loop then reads only the value itself.
                    if (kind == '{' && ! key())
                        return false;

                    continue; // the container's first value
                }
            }
            else if (! scalar())
            {
                return false;
            }

            // After a value: close containers until one goes on with a comma.
            for (;;)
            {
                // With the stack empty, the value begun at the call is complete and the cursor
                // stands just after it.
                if (open.empty())
                    return true;

                skipSpace();

                if (take (','))
                {
                    // After a comma in an object the next key is read here, so the outer loop
                    // again expects only a value: for "[1,{"a":2}]" the stack goes from "[" to
                    // "[{" and back down to empty.
                    if (open.back() == '{' && ! key())
                        return false;

                    break;
                }

                if (! take (open.back() == '{' ? '}' : ']'))
                    return false;

                open.pop_back();
            }
        }
    }

    // A member's key and its colon, white space around them included.
    bool key()
    {
        skipSpace();

        if (! string())
            return false;

        skipSpace();
        return take (':');
    }

    bool string() { return token (lexer::stringEnd (text, at)); } // the whole text's UTF-8 was checked before the scan

private:
    bool scalar()
    {
        switch (peek())
        {
            case '"': return string();
            case 't': return word ("true");
            case 'f': return word ("false");
            case 'n': return word ("null");
            default: return number();
        }
    }

    bool word (std::string_view w)
    {
        // substr clamps at the text's end, so a cut-short "tru" compares unequal and fails.
        if (text.substr (at, w.size()) != w)
            return false;

        at += w.size();
        return true;
    }

    bool number() { return token (lexer::numberEnd (text, at)); }

    // Moves past a token that ends at `end`, unless there is none.
    bool token (size_t end)
    {
        if (end == lexer::none)
            return false;

        at = end;
        return true;
    }

    std::string_view text;
    size_t at = 0;
};
} // namespace

bool forEachMember (std::string_view text, const std::function<void (const MemberText&)>& member)
{
    if (! isValidUtf8 (text))
        return false;

    Scanner scan (text);
    scan.skipSpace();

    if (! scan.take ('{'))
        return false;

    scan.skipSpace();

    if (! scan.take ('}'))
    {
        for (;;)
        {
            scan.skipSpace();
            // The key's literal, quotation marks included, is remembered for the callback before
            // the cursor moves past it.
            const auto keyStart = scan.position();

            if (! scan.string())
                return false;

            const auto keyEnd = scan.position();
            scan.skipSpace();

            if (! scan.take (':'))
                return false;

            scan.skipSpace();
            const auto valueStart = scan.position();

            if (! scan.value())
                return false;

            // Called before the separator after the value is checked, so members already handed
            // out stay handed out when the object later turns out malformed.
            member ({ text.substr (keyStart, keyEnd - keyStart), text.substr (valueStart, scan.position() - valueStart) });
            scan.skipSpace();

            if (scan.take ('}'))
                break;

            if (! scan.take (','))
                return false;
        }
    }

    scan.skipSpace();
    return scan.atEnd();
}
} // namespace qm::json
