#include "StateDocumentReader.h"

#include "TextChecks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora
{
namespace
{
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/** Appends a code point that is known to be valid as UTF-8. */
void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80)
        out.push_back((char) c);
    else if (c < 0x800)
    {
        out.push_back((char) (0xC0 | (c >> 6)));
        out.push_back((char) (0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        out.push_back((char) (0xE0 | (c >> 12)));
        out.push_back((char) (0x80 | ((c >> 6) & 0x3F)));
        out.push_back((char) (0x80 | (c & 0x3F)));
    }
    else
    {
        out.push_back((char) (0xF0 | (c >> 18)));
        out.push_back((char) (0x80 | ((c >> 12) & 0x3F)));
        out.push_back((char) (0x80 | ((c >> 6) & 0x3F)));
        out.push_back((char) (0x80 | (c & 0x3F)));
    }
}

/** Bytes that end a run of plain ASCII inside a value. */
constexpr auto kValueStops = []
{
    std::array<bool, 256> stops {};
    stops['"'] = stops['\''] = stops['&'] = stops['<'] = stops[0] = true;
    for (int c = 0x80; c < 0x100; ++c)
        stops[(size_t) c] = true;
    return stops;
}();

class Reader
{
public:
    Reader(const char* t, int n, const StateDocumentBounds& b) : text(t), length(n), bounds(b) {}

    juce::ValueTree document()
    {
        if (! skipMisc() || pos >= length || text[pos] != '<')
            return {};
        auto root = elements();
        // Only misc may follow the root.
        if (! root.isValid() || ! skipMisc() || pos != length)
            return {};
        return root;
    }

private:
    struct OpenElement
    {
        std::string_view name;
        juce::ValueTree node;
    };

    unsigned char byteAt(int i) const { return (unsigned char) text[i]; }

    bool at(std::string_view s) const
    {
        return pos + (int) s.size() <= length && std::memcmp(text + pos, s.data(), s.size()) == 0;
    }

    /** Moves past the first occurrence of end, and checks the UTF-8 of what it
        passed; false when there is no end or the text is not UTF-8. */
    bool skipPast(std::string_view end)
    {
        const std::string_view rest(text + pos, (size_t) (length - pos));
        const auto found = rest.find(end);
        if (found == std::string_view::npos || ! isValidUtf8(rest.substr(0, found)))
            return false;
        pos += (int) (found + end.size());
        return true;
    }

    void skipSpace()
    {
        while (pos < length && isSpace(text[pos]))
            ++pos;
    }

    /** White space, comments and processing instructions (the XML declaration among them). */
    bool skipMisc()
    {
        for (;;)
        {
            skipSpace();
            if (at("<!--"))
            {
                pos += 4;
                if (! skipPast("-->"))
                    return false;
            }
            else if (at("<?"))
            {
                pos += 2;
                if (! skipPast("?>"))
                    return false;
            }
            else
                return true;
        }
    }

    /** A name, or an empty one when there is none or it is longer than the bound. */
    std::string_view name()
    {
        const int start = pos;
        if (pos < length && isNameStart(text[pos]))
            while (++pos < length && isNameChar(text[pos]))
            {
            }
        if (pos - start > bounds.maxNameBytes)
            return {};
        return { text + start, (size_t) (pos - start) };
    }

    static juce::Identifier identifier(std::string_view s)
    {
        using Chars = juce::String::CharPointerType;
        return { Chars(s.data()), Chars(s.data() + s.size()) };
    }

    /** One character reference after '&', decoded onto the value: the five
        named ones or a numeric one of a valid code point. */
    bool reference()
    {
        using namespace std::string_view_literals;
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            { "quot;"sv, '"' }, { "amp;"sv, '&' }, { "lt;"sv, '<' }, { "gt;"sv, '>' }, { "apos;"sv, '\'' },
        };
        for (const auto& [named, c] : kNamed)
            if (at(named))
            {
                pos += (int) named.size();
                decoded.push_back(c);
                return true;
            }
        if (pos >= length || text[pos] != '#')
            return false;
        ++pos;
        const bool hex = pos < length && text[pos] == 'x';
        pos += hex ? 1 : 0;
        std::uint32_t code = 0;
        int digits = 0;
        for (; pos < length && text[pos] != ';'; ++pos, ++digits)
        {
            const int d = hex ? hexValue(text[pos]) : (text[pos] >= '0' && text[pos] <= '9' ? text[pos] - '0' : -1);
            if (d < 0 || digits >= 7)
                return false;
            code = code * (hex ? 16 : 10) + (std::uint32_t) d;
        }
        if (pos >= length || digits == 0 || code < 1 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        ++pos; // ';'
        appendUtf8(decoded, code);
        return true;
    }

    /** A quoted value from its opening quote, decoded. Plain text is copied
        once, in runs, so a value costs its length however many references it
        holds. */
    bool quotedValue(juce::String& value)
    {
        const char quote = text[pos++];
        const int start = pos;
        int copiedUpTo = pos;
        long long references = 0, referenceBytes = 0;
        decoded.clear();
        for (;;)
        {
            while (pos < length && ! kValueStops[byteAt(pos)])
                ++pos;
            if (pos >= length)
                return false;
            const char c = text[pos];
            if (c == quote)
                break;
            if (c == '<' || c == '\0')
                return false;
            if (byteAt(pos) >= 0x80)
            {
                // A run of non-ASCII bytes holds whole sequences only.
                const int run = pos;
                while (pos < length && byteAt(pos) >= 0x80)
                    ++pos;
                if (! isValidUtf8({ text + run, (size_t) (pos - run) }))
                    return false;
                continue;
            }
            if (c != '&')
            {
                ++pos; // the other quote
                continue;
            }
            if (references == 0)
            {
                // Decoded, the value is never longer than its text: one allocation.
                const void* end = std::memchr(text + pos, quote, (size_t) (length - pos));
                decoded.reserve(end == nullptr ? 0 : (size_t) (static_cast<const char*>(end) - (text + start)));
            }
            decoded.append(text + copiedUpTo, (size_t) (pos - copiedUpTo));
            const int referenceStart = pos++;
            if (! reference())
                return false;
            ++references;
            referenceBytes += pos - referenceStart;
            copiedUpTo = pos;
            if (! withinReferenceWork(references, pos - start - referenceBytes))
                return false;
        }
        if (! withinReferenceWork(references, pos - start - referenceBytes))
            return false;
        referenceWork += references * (references + pos - start - referenceBytes);
        if (references == 0)
            value = juce::String::fromUTF8(text + start, pos - start);
        else
        {
            decoded.append(text + copiedUpTo, (size_t) (pos - copiedUpTo));
            value = juce::String::fromUTF8(decoded.data(), (int) decoded.size());
        }
        ++pos; // the closing quote
        return true;
    }

    /** Whether the work so far plus a value's share stays within the bound. */
    bool withinReferenceWork(long long references, long long plain) const
    {
        return referenceWork + references * (references + plain) <= bounds.maxReferenceWork;
    }

    /** A start tag from its '<': the element, with its attributes as string
        properties, up to '>' or '/>'. Invalid when refused. */
    juce::ValueTree startTag(std::string_view& tagName, bool& selfClosing, int depth)
    {
        ++pos; // '<'
        tagName = name();
        if (tagName.empty() || ++elementCount > bounds.maxElements || depth > bounds.maxDepth)
            return {};
        attributes.clear();
        attributeNames.clear();
        for (;;)
        {
            const int before = pos;
            skipSpace();
            if (pos >= length)
                return {};
            if (text[pos] == '>' || at("/>"))
            {
                selfClosing = text[pos] == '/';
                pos += selfClosing ? 2 : 1;
                break;
            }
            // Attributes are set apart from the name and from each other.
            if (pos == before)
                return {};
            const auto attribute = name();
            if (attribute.empty() || ++attributeCount > bounds.maxAttributes)
                return {};
            skipSpace();
            if (pos >= length || text[pos] != '=')
                return {};
            ++pos;
            skipSpace();
            if (pos >= length || (text[pos] != '"' && text[pos] != '\''))
                return {};
            juce::String value;
            if (! quotedValue(value))
                return {};
            attributes.push_back({ attribute, std::move(value) });
            attributeNames.push_back(attribute);
        }
        std::sort(attributeNames.begin(), attributeNames.end());
        if (std::adjacent_find(attributeNames.begin(), attributeNames.end()) != attributeNames.end())
            return {};

        // Built once the tag is whole: setting a property costs a look-up
        // through those already set, which a refused tag need not pay.
        juce::ValueTree node(identifier(tagName));
        for (auto& a : attributes)
            node.setProperty(identifier(a.name), std::move(a.value), nullptr);
        return node;
    }

    /** The root element and everything inside it, with an explicit stack of
        open elements instead of recursion. */
    juce::ValueTree elements()
    {
        std::vector<OpenElement> open;
        juce::ValueTree root;
        do
        {
            if (at("</"))
            {
                pos += 2;
                if (open.empty() || name() != open.back().name)
                    return {};
                skipSpace();
                if (pos >= length || text[pos] != '>')
                    return {};
                ++pos;
                open.pop_back();
            }
            else if (pos < length && text[pos] == '<' && ! at("<!") && ! at("<?"))
            {
                std::string_view tag;
                bool selfClosing = false;
                auto node = startTag(tag, selfClosing, (int) open.size() + 1);
                if (! node.isValid())
                    return {};
                if (open.empty())
                    root = node;
                else
                    open.back().node.appendChild(node, nullptr);
                if (! selfClosing)
                    open.push_back({ tag, node });
            }
            else
                return {}; // text, CDATA, a DTD or the end of the input
            if (open.empty())
                return root;
            if (! skipMisc())
                return {};
        } while (pos < length);
        return {};
    }

    const char* text;
    int length;
    const StateDocumentBounds& bounds;
    int pos = 0;
    int elementCount = 0;
    int attributeCount = 0;
    long long referenceWork = 0;
    struct Attribute
    {
        std::string_view name;
        juce::String value;
    };
    std::vector<Attribute> attributes; // of the tag being read
    std::vector<std::string_view> attributeNames;
    std::string decoded; // the value being read, when it holds references
};
} // namespace

juce::ValueTree readStateDocument(const char* text, int length, const StateDocumentBounds& bounds)
{
    if (text == nullptr || length <= 0 || length > bounds.maxBytes)
        return {};
    return Reader(text, length, bounds).document();
}

} // namespace pelmora
