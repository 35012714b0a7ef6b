// Every special character the window draws has a real glyph in the editor's
// typeface, plain and bold: a missing one would be drawn as the empty box.
#include "EditorFont.h"
#include "EditorPalette.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

using namespace pelmora::editor;

namespace
{
/** The glyph outline the typeface itself gives a character. */
juce::Path outlineOf(juce::Typeface& tf, juce::juce_wchar c)
{
    juce::Path p;
    tf.getOutlineForGlyph((int) c, p);
    return p;
}

/** A rendering of one character, for comparing what ends up on screen. */
juce::Image render(const juce::Font& font, juce::juce_wchar c)
{
    juce::Image img(juce::Image::ARGB, 48, 48, true, juce::SoftwareImageType());
    juce::Graphics g(img);
    g.setColour(juce::Colours::black);
    g.setFont(font);
    g.drawSingleLineText(juce::String::charToString(c), 8, 36);
    return img;
}

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}
} // namespace

TEST(EditorGlyphs, EverySpecialCharacterHasItsOwnGlyph)
{
    // The window's glyphs, the playlist's note, the dash and the overlay's
    // close mark and Spanish letters.
    const juce::String special = kMidDot + kArrow.trim() + kTriDown + kTriRight
                                 + juce::String::fromUTF8("\xE2\x99\xAB\xE2\x80\x94\xC3\x97"
                                                          "\xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3\xC3\xBA\xC3\xB1"
                                                          "\xC3\x81\xC3\x89\xC3\x8D\xC3\x93\xC3\x9A\xC3\x91"
                                                          "\xC3\xBC\xC2\xBF\xC2\xA1");
    constexpr juce::juce_wchar kSurelyMissing = 0x10FFFD; // a private-use code point no font covers

    for (bool bold : { false, true })
    {
        const auto font = editorFont(12.0f, bold);
        auto tf = font.getTypefacePtr();
        ASSERT_NE(tf, nullptr);
        EXPECT_EQ(tf->getName(), "DejaVu Sans") << "the typeface must be installed (fonts-dejavu-core)";
        const auto missingOutline = outlineOf(*tf, kSurelyMissing);
        const auto missingImage = render(font, kSurelyMissing);

        for (auto c : special)
        {
            SCOPED_TRACE(testing::Message()
                         << "U+" << juce::String::toHexString((int) c).toUpperCase() << (bold ? " bold" : ""));
            const auto outline = outlineOf(*tf, c);
            EXPECT_FALSE(outline.isEmpty());
            EXPECT_FALSE(outline == missingOutline) << "drawn as the missing-glyph box";
            EXPECT_FALSE(samePixels(render(font, c), missingImage));
        }
    }
}

TEST(EditorGlyphs, DefaultSansFontsTakeTheEditorTypeface)
{
    EXPECT_EQ(withEditorTypeface(juce::Font(14.0f)).getTypefaceName(), "DejaVu Sans");
    EXPECT_EQ(withEditorTypeface(juce::Font("DejaVu Serif", 14.0f, 0)).getTypefaceName(), "DejaVu Serif");
}
