/*
 * Tests hand text documents to readStateDocument through the read helper and judge acceptance only
 * by whether the returned juce::ValueTree is valid. The cases cover document shape and bounds that
 * count over the whole document, reference and character decoding, strict UTF-8 in every place
 * text can appear, round trips through the framework's XML writer, and random damage to a valid
 * state. Timing checks use per-thread CPU time, so the limits measure the reader's own work.
 */
#include "StateDocumentReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <time.h>

using pelmora::readStateDocument;

namespace
{
// The length is passed explicitly, so the reader works from the string's size and never needs a
// terminator.
juce::ValueTree read(const std::string& text, const pelmora::StateDocumentBounds& bounds = {})
{
    return readStateDocument(text.data(), (int) text.size(), bounds);
}

// Builds count attributes named u<i> with value "<i>", starting at i = first. For example,
// attributes(0, 2) gives ` u0="0" u1="1"`. Names within one call are distinct, so a duplicate-name
// rule cannot be what refuses a case.
std::string attributes(int first, int count)
{
    std::string s;
    for (int i = first; i < first + count; ++i)
        s += " u" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return s;
}

// Reserving the final size once keeps building the 143,700-reference strings from reallocating as
// they grow. A count of zero returns an empty string.
std::string repeated(const std::string& s, int count)
{
    std::string out;
    out.reserve(s.size() * (size_t) count);
    for (int i = 0; i < count; ++i)
        out += s;
    return out;
}

/** A root and children down to `depth` levels in all. */
std::string nested(int depth) { return "<R>" + repeated("<a>", depth - 1) + repeated("</a>", depth - 1) + "</R>"; }

// Reads CPU time for this thread only, so time spent descheduled does not count against the
// reader's timing limits.
double cpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}
} // namespace

// Each pair sits on either side of one rule: the document's shape, or a
// bound, which counts over the whole document, not per element or per value.
TEST(StateDocumentReader, ShapeAndBoundsHoldOverTheWholeDocument)
{
    // Pins the defaults that the pairs below straddle. 8,000 + 8,000 = 16,000 attributes fits
    // under 16,640, but 9,000 + 9,000 = 18,000 does not. Each element alone stays under the limit,
    // so only the document-wide total refuses.
    const pelmora::StateDocumentBounds bounds;
    ASSERT_EQ(bounds.maxAttributes, 16640);
    ASSERT_EQ(bounds.maxNameBytes, 32);
    // Five bytes per reference at the cost rule in the case comment gives 718,500 work for one
    // value. The cases require one such value to pass and two, 1,437,000, to fail under the
    // default bound.
    const auto references = repeated("&amp;", 143700);
    // Takes a pointer to a bounds field and a value, and returns default bounds with only that
    // field changed, so each case moves a single bound.
    const auto lowered = [](auto field, auto value)
    {
        pelmora::StateDocumentBounds b;
        b.*field = value;
        return b;
    };
    // Ten bytes long. With maxBytes equal to 10 it is accepted and with 9 it is refused, so the
    // byte bound is inclusive.
    const std::string small = "<R v=\"1\"/>";
    const auto fiveReferences = repeated("&amp;", 5);
    const auto value = [&](const char* name) { return std::string(" ") + name + "=\"" + fiveReferences + "\""; };
    // Three values on the root and two on a child, each costing 25, total 125 against a bound of
    // 100. A single value at 25 passes, so the work adds up across values and elements.
    const auto fiveValues = "<R" + value("x") + value("y") + value("z") + "><c" + value("u") + value("v") + "/></R>";
    const std::string name32(32, 'n'), name33(33, 'n');
    // accepted is the expected isValid result. Cases that omit bounds get default-constructed
    // ones.
    const struct
    {
        const char* what;
        std::string text;
        bool accepted;
        pelmora::StateDocumentBounds bounds = {};
    } cases[] = {
        { "a comment after the root", small + "<!-- c -->", true },
        { "a processing instruction after the root", small + "<?pi x?>\n", true },
        { "text after the root", small + "junk", false },
        { "a second element after the root", small + "<S/>", false },
        { "an end tag of another name", "<R v=\"1\"><a></b></R>", false },
        { "at a lowered byte bound", small, true,
          lowered(&pelmora::StateDocumentBounds::maxBytes, (int) small.size()) },
        { "one byte over a lowered byte bound", small, false,
          lowered(&pelmora::StateDocumentBounds::maxBytes, (int) small.size() - 1) },
        // Five &amp; cost 5 x 5 = 25; summed over five values, 125.
        { "one value of five references within a reference bound of 100", "<R" + value("x") + "/>", true,
          lowered(&pelmora::StateDocumentBounds::maxReferenceWork, 100LL) },
        { "five values of five references over a reference bound of 100", fiveValues, false,
          lowered(&pelmora::StateDocumentBounds::maxReferenceWork, 100LL) },
        { "an attribute name of 32 bytes", "<R " + name32 + "=\"1\"/>", true },
        { "an attribute name of 33 bytes", "<R " + name33 + "=\"1\"/>", false },
        { "an element name of 33 bytes", "<R><" + name33 + "/></R>", false },
        { "8,000 attributes on the root and 8,000 on a child",
          "<R" + attributes(0, 8000) + "><c" + attributes(0, 8000) + "/></R>", true },
        { "9,000 attributes on the root and 9,000 on a child",
          "<R" + attributes(0, 9000) + "><c" + attributes(0, 9000) + "/></R>", false },
        { "256 elements", "<R>" + repeated("<c/>", 255) + "</R>", true },
        { "257 elements", "<R>" + repeated("<c/>", 256) + "</R>", false },
        { "16 levels", nested(16), true },
        { "17 levels", nested(17), false },
        { "17 levels, the last self-closing", "<R>" + repeated("<a>", 15) + "<b/>" + repeated("</a>", 15) + "</R>",
          false },
        { "one value of 143,700 references", "<R u=\"" + references + "\"/>", true },
        { "two values of 143,700 references", "<R u=\"" + references + "\" v=\"" + references + "\"/>", false },
        { "two values of 143,700 references on two elements",
          "<R u=\"" + references + "\"><c u=\"" + references + "\"/></R>", false },
    };
    for (const auto& c : cases)
    {
        // Labels any failing expectation with the case's description.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.text, c.bounds).isValid(), c.accepted);
    }
}

// A value comes back as the text its references name, in UTF-8; a reference
// the reader cannot name for sure refuses the whole document.
TEST(StateDocumentReader, ValuesDecodeToTheTextTheyName)
{
    // Builds expected strings from raw bytes read as UTF-8 rather than through the plain
    // char-pointer constructor.
    const auto utf8 = [](const char* s) { return juce::String::fromUTF8(s); };
    const struct
    {
        std::string value;
        // nullopt means the whole document must be refused. Otherwise this is the exact decoded
        // text of v.
        std::optional<juce::String> expected;
    } cases[] = {
        { "\"a &amp; b &lt;&gt;&quot;&apos;\"", juce::String("a & b <>\"'") },
        { "'say \"hi\" > there'", juce::String("say \"hi\" > there") },
        { "\"&#1;&#x41;&#65;&#x2F;\"", juce::String("\x01"
                                                    "AA/") },
        { "\"tab\there\nnew line\"", juce::String("tab\there\nnew line") },
        { "\"caf\xC3\xA9 \xE2\x99\xAB \xF0\x9D\x84\x9E\"", utf8("caf\xC3\xA9 \xE2\x99\xAB \xF0\x9D\x84\x9E") },
        { "\"&#xD7FF;&#xE000;&#x10FFFF;&#233;\"", utf8("\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\xC3\xA9") },
        { "\"\"", juce::String() },
        { "\"&#0;\"", std::nullopt },
        { "\"&#x0;\"", std::nullopt },
        { "\"&#xD800;\"", std::nullopt },
        { "\"&#xDFFF;\"", std::nullopt },
        { "\"&#x110000;\"", std::nullopt },
        { "\"&#00000065;\"", std::nullopt },
        { "\"&#X41;\"", std::nullopt },
        { "\"&#;\"", std::nullopt },
        { "\"&#x;\"", std::nullopt },
        { "\"&#6x;\"", std::nullopt },
        { "\"&#6a;\"", std::nullopt },
        { "\"&#1F;\"", std::nullopt },
        { "\"&amp\"", std::nullopt },
        { "\"&nbsp;\"", std::nullopt },
        { "\"a < b\"", std::nullopt },
        { "\"unterminated", std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        // Each value string carries its own quotes, so single-quoted, empty and unterminated
        // values all use one template.
        const auto tree = read("<R v=" + c.value + "/>");
        // Validity must match before the property is read. An ASSERT failure here ends the whole
        // test, not just this case.
        ASSERT_EQ(tree.isValid(), c.expected.has_value());
        if (c.expected)
        {
            // The value must stay a string var, not be turned into another type.
            EXPECT_TRUE(tree.getProperty("v").isString());
            EXPECT_EQ(tree.getProperty("v").toString().toStdString(), c.expected->toStdString());
        }
    }
}

// A value is decoded in one pass, not copied again for each reference: the
// most references one value may hold read in a blink.
TEST(StateDocumentReader, ReferencesDecodeInLinearTime)
{
    // 143,700 &amp; followed by one character reference above U+FFFF.
    const auto text = "<R u=\"" + repeated("&amp;", 143700) + "&#x1F3B5;\"/>";
    const double t0 = cpuSeconds();
    const auto tree = read(text);
    // 0.2 s of CPU time. A decoder that recopied the value per reference would move on the order
    // of 143,700 × 700,000 bytes.
    EXPECT_LT(cpuSeconds() - t0, 0.2);
    ASSERT_TRUE(tree.isValid());
    const auto value = tree.getProperty("u").toString();
    // Length counts characters: 143,700 ampersands plus one for 0x1F3B5.
    EXPECT_EQ(value.length(), 143701);
    EXPECT_TRUE(value.startsWith("&&&"));
    EXPECT_EQ(value.getLastCharacter(), (juce::juce_wchar) 0x1F3B5);
}

// Strict UTF-8 everywhere: the framework's decoder reads overlong forms as
// ASCII ('"', '<', '-', '>'), so any byte sequence it could read differently
// is refused, in a value, a comment, a processing instruction or a name.
TEST(StateDocumentReader, InvalidUtf8IsRefusedWherever)
{
    // Every sequence must be refused in every place below.
    const char* sequences[] = {
        "\xC0\xA2",
        "\xC0\xBC",
        "\xC0\xAD",
        "\xC0\xBE",
        "\xC1\xBF",
        "\xE0\x80\xBC",
        "\xF0\x80\x80\xBC",
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\xE2\x82",
        "\x80",
        "\xFF",
    };
    // %s marks where the bytes go. The places cover double- and single-quoted values, comments
    // inside and after the root, a processing instruction before the root, an element name and an
    // attribute name.
    const char* places[] = {
        "<R v=\"a%sb\"/>", "<R v='%s'/>", "<R><!-- %s --></R>", "<?x %s?><R/>",
        "<R/><!--%s-->",   "<R%s/>",      "<R %s=\"1\"/>",
    };
    for (const char* place : places)
    {
        SCOPED_TRACE(place);
        std::string plain = place;
        // Control case: the same place with a valid multi-byte sequence must be accepted, so the
        // refusals below come from the bytes, not the place.
        plain.replace(plain.find("%s"), 2, "\xE2\x82\xAC");
        // The control is not run for the two name places, so this test makes no claim about valid
        // non-ASCII names.
        if (std::string(place) != "<R%s/>" && std::string(place) != "<R %s=\"1\"/>")
        {
            EXPECT_TRUE(read(plain).isValid()) << "the same place with valid UTF-8";
        }
        for (const char* sequence : sequences)
        {
            std::string text = place;
            text.replace(text.find("%s"), 2, sequence);
            // On failure, prints the sequence in hex. strlen suffices because no sequence contains
            // a zero byte.
            EXPECT_FALSE(read(text).isValid()) << juce::String::toHexString(sequence, (int) strlen(sequence));
        }
    }
}

// The tree holds the document as written: element and attribute order,
// string values, and the framework writer's output reads back equal.
TEST(StateDocumentReader, ReadsBackWhatTheFrameworkWrites)
{
    // Properties are set out of alphabetical order, with control and markup characters, a
    // four-byte character, an empty value, a nested grandchild and an empty sibling.
    juce::ValueTree root("PelmoraState");
    root.setProperty("zeta", "last name first", nullptr);
    root.setProperty("alpha", juce::String::fromUTF8("\x01\x1F\t\n\r \"&'<> caf\xC3\xA9 \xF0\x9D\x84\x9E"), nullptr);
    root.setProperty("empty", "", nullptr);
    juce::ValueTree child("PARAM");
    child.setProperty("id", "bGainDb", nullptr);
    child.setProperty("value", "-3.5", nullptr);
    auto inner = juce::ValueTree("x");
    inner.appendChild(juce::ValueTree("y"), nullptr);
    child.appendChild(inner, nullptr);
    root.appendChild(child, nullptr);
    root.appendChild(juce::ValueTree("PARAM"), nullptr);

    const auto text = root.createXml()->toString().toStdString();
    const auto tree = read(text);
    ASSERT_TRUE(tree.isValid()) << text;
    EXPECT_TRUE(tree.isEquivalentTo(root)) << tree.toXmlString();
    // "zeta" must come back first, which proves the reader keeps document order and does not sort
    // names.
    ASSERT_EQ(tree.getNumProperties(), 3);
    EXPECT_EQ(tree.getPropertyName(0).toString(), "zeta");
    EXPECT_EQ(tree.getPropertyName(1).toString(), "alpha");
    EXPECT_TRUE(tree.getProperty("zeta").isString());
    EXPECT_EQ(tree.getChild(0).getChild(0).getChild(0).getType().toString(), "y");
}

// Copies of a valid state with random bytes changed: each is refused or read
// quickly, never crashes, and what is read writes out and reads back the same.
TEST(StateDocumentReader, DamagedStatesAreRefusedOrReadWhole)
{
    // A representative state whose paths include quotes, an ampersand, angle brackets and a tab,
    // so damage can land inside escaped text.
    juce::ValueTree root("PelmoraState");
    for (const char* id : { "bGainDb", "dimEnabled", "monitorMode" })
        root.appendChild(juce::ValueTree("PARAM", { { "id", id }, { "value", "0.5" } }), nullptr);
    root.setProperty("targetFilter", "spotify", nullptr);
    root.setProperty("localTrackCount", "2", nullptr);
    root.setProperty("localTrack_0_path", juce::String::fromUTF8("/music/\"Caf\xC3\xA9\" & <friends>.wav"), nullptr);
    root.setProperty("localTrack_1_path", "/music/tab\there.flac", nullptr);
    const auto good = root.createXml()->toString().toStdString();
    ASSERT_TRUE(read(good).isValid());

    // A fixed seed makes every run damage the same copies, so a failure repeats.
    std::mt19937 rng(20261217);
    // Markup and reference characters, plus two bytes that also lead sequences in the UTF-8 test.
    const char interesting[] = {
        '<', '>', '"', '\'', '&', ';', '#', '/', '=', '!', '?', '-', ' ', 'x', '\xC0', '\xED'
    };
    int accepted = 0;
    double slowest = 0.0;
    for (int iter = 0; iter < 4000; ++iter)
    {
        auto text = good;
        // Changes one to six bytes per copy. Each new byte is random or taken from interesting, at
        // even odds.
        for (int k = 0, n = 1 + (int) (rng() % 6); k < n; ++k)
        {
            auto& b = text[rng() % text.size()];
            b = rng() % 2 == 0 ? (char) rng() : interesting[rng() % sizeof(interesting)];
        }
        // One copy in eight is also cut to a random shorter length, which may be zero, giving an
        // empty document.
        if (rng() % 8 == 0)
            text.resize(rng() % text.size());
        const double t0 = cpuSeconds();
        const auto tree = read(text);
        // Keeps the worst CPU time seen and checks it once after all 4,000 copies.
        slowest = std::max(slowest, cpuSeconds() - t0);
        if (! tree.isValid())
            continue;
        ++accepted;
        // Whatever is accepted must survive a write and reread through the framework writer. On
        // failure, the damaged text is printed.
        const auto again = read(tree.createXml()->toString().toStdString());
        ASSERT_TRUE(again.isEquivalentTo(tree)) << text;
    }
    EXPECT_LT(slowest, 0.1);
    // Keeps the test from passing vacuously if every damaged copy were refused.
    EXPECT_GT(accepted, 0) << "some damage (inside values) leaves a readable document";
}
