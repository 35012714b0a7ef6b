/*
 * Checks the information overlay's geometry, hit testing, keys, language texts, hover cursor and
 * painting. layoutInfoManual turns a size into rectangles, infoManualCards splits the body into
 * four section cards, and hitInfoManual sorts a point into outside, panel, close box, a language
 * tab or the link. The component's mouseDown acts on that class by calling onClose, setting
 * showSpanish, or launching the product page through the process runner, which
 * ScopedRecordingBackend records instead. OverlayFixture counts onClose calls, and the render test
 * paints into an image and probes pixels.
 */
#include "InfoManualOverlay.h"
#include "EditorFont.h"
#include "EditorShots.h"
#include "MouseEvents.h"
#include "PixelProbes.h"
#include "ProductPage.h"
#include "RecordingProcessRunner.h"

#include <gtest/gtest.h>

using pelmora::InfoManualHit;
using pelmora::InfoManualOverlay;
using R = juce::Rectangle<int>;

namespace
{
// Builds a MouseEvent at p on c with the test Mouse helper, for calling the handlers directly.
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<int> p)
{
    return pelmora::test::Mouse { c, p.toFloat() }.at(p.x, p.y);
}

struct OverlayFixture
{
    explicit OverlayFixture(int height = 512)
    {
        overlay.setBounds(0, 0, 820, height);
        // Counts closes so a test can tell closing clicks from the others.
        overlay.onClose = [this] { ++closes; };
    }

    // Sends only mouseDown, as every overlay action in these tests happens on the press.
    void click(juce::Point<int> p) { overlay.mouseDown(mouseAt(overlay, p)); }

    InfoManualOverlay overlay;
    int closes = 0;
};
} // namespace

// The 752 by 408 panel is centred: x = (820 - 752) / 2 = 34, and y = (512 - 408) / 2 = 52 or (638
// - 408) / 2 = 115. Header 36, body 346 and footer 26 add up to 408, and the cards split the body
// 2 by 2 into 376 by 173.
TEST(InfoManualOverlay, LayoutAtBothWindowHeights)
{
    struct Case
    {
        int height;
        R panel, header, body, footer, link, closeBox, englishTab, spanishTab;
        std::array<R, 4> cards;
    };
    const Case cases[] {
        { 512,
          { 34, 52, 752, 408 },
          { 34, 52, 752, 36 },
          { 34, 88, 752, 346 },
          { 34, 434, 752, 26 },
          { 48, 434, 290, 26 },
          { 752, 59, 24, 22 },
          { 716, 59, 28, 22 },
          { 686, 59, 28, 22 },
          { R { 34, 88, 376, 173 }, R { 410, 88, 376, 173 }, R { 34, 261, 376, 173 }, R { 410, 261, 376, 173 } } },
        { 638,
          { 34, 115, 752, 408 },
          { 34, 115, 752, 36 },
          { 34, 151, 752, 346 },
          { 34, 497, 752, 26 },
          { 48, 497, 290, 26 },
          { 752, 122, 24, 22 },
          { 716, 122, 28, 22 },
          { 686, 122, 28, 22 },
          { R { 34, 151, 376, 173 }, R { 410, 151, 376, 173 }, R { 34, 324, 376, 173 }, R { 410, 324, 376, 173 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.height);
        InfoManualOverlay o;
        o.setBounds(0, 0, 820, c.height);
        EXPECT_EQ(o.layout.panel, c.panel);
        EXPECT_EQ(o.layout.header, c.header);
        EXPECT_EQ(o.layout.body, c.body);
        EXPECT_EQ(o.layout.footer, c.footer);
        EXPECT_EQ(o.layout.link, c.link);
        EXPECT_EQ(o.layout.closeBox, c.closeBox);
        EXPECT_EQ(o.layout.englishTab, c.englishTab);
        EXPECT_EQ(o.layout.spanishTab, c.spanishTab);
        EXPECT_EQ(pelmora::infoManualCards(o.layout.body), c.cards);
    }
}

// Sizes smaller than the panel must shrink every rectangle to zero at worst, never to a negative
// size.
TEST(InfoManualOverlay, TinySizesShrinkWithoutNegativeRectangles)
{
    for (const auto& [w, h] : { std::pair { 0, 0 }, { 30, 40 }, { 100, 60 }, { 300, 90 } })
    {
        SCOPED_TRACE(juce::String(w) + "x" + juce::String(h));
        const auto l = pelmora::layoutInfoManual(w, h);
        for (const auto& r : { l.panel, l.header, l.body, l.footer, l.link, l.spanishTab, l.englishTab, l.closeBox })
        {
            EXPECT_GE(r.getWidth(), 0);
            EXPECT_GE(r.getHeight(), 0);
        }
        // Painting a degenerate layout must not trip anything.
        InfoManualOverlay o;
        o.setBounds(0, 0, w, h);
        // A zero-sized component has nothing to snapshot, so only the non-empty sizes are painted.
        if (w > 0 && h > 0)
            o.createComponentSnapshot(o.getLocalBounds());
    }
}

// The points probe edges: x 33 and 786 lie just outside the panel's columns 34 to 785, and y 460
// lies just below its last row, 459. The close box covers 752 to 775 by 59 to 80. The tabs cover
// 686 to 713 and 716 to 743.
TEST(InfoManualOverlay, ClickTable)
{
    struct Case
    {
        juce::Point<int> at;
        InfoManualHit hit;
        int closes;
        bool spanishAfter; // starting from English
        int urls;
    };
    const Case cases[] {
        { { 5, 5 }, InfoManualHit::outside, 1, false, 0 },     // the veil
        { { 33, 200 }, InfoManualHit::outside, 1, false, 0 },  // just left of the panel
        { { 786, 200 }, InfoManualHit::outside, 1, false, 0 }, // just right of it
        { { 400, 460 }, InfoManualHit::outside, 1, false, 0 }, // just below it
        { { 34, 52 }, InfoManualHit::panel, 0, false, 0 },     // the panel's corner
        { { 200, 150 }, InfoManualHit::panel, 0, false, 0 },   // a card
        { { 120, 140 }, InfoManualHit::panel, 0, false, 0 },   // a tip
        { { 760, 440 }, InfoManualHit::panel, 0, false, 0 },   // footer right of the link
        { { 752, 59 }, InfoManualHit::closeBox, 1, false, 0 },
        { { 775, 80 }, InfoManualHit::closeBox, 1, false, 0 },
        { { 686, 70 }, InfoManualHit::spanishTab, 0, true, 0 },
        { { 720, 70 }, InfoManualHit::englishTab, 0, false, 0 },
        { { 715, 70 }, InfoManualHit::panel, 0, false, 0 }, // the 2-pixel gap between the tabs
        { { 48, 440 }, InfoManualHit::link, 0, false, 1 },
        { { 337, 459 }, InfoManualHit::link, 0, false, 1 }, // last pixel of the 290-wide area
        { { 338, 440 }, InfoManualHit::panel, 0, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.at.toString());
        // A new recording backend for each case, so taken() counts only the launches from that
        // click.
        pelmora::test::ScopedRecordingBackend backend;
        OverlayFixture f;
        f.overlay.showSpanish = false;
        // The pure hit test on a fresh 820 by 512 layout must agree with what the click on the
        // component did.
        EXPECT_EQ(pelmora::hitInfoManual(pelmora::layoutInfoManual(820, 512), c.at), c.hit);
        f.click(c.at);
        EXPECT_EQ(f.closes, c.closes);
        EXPECT_EQ(f.overlay.showSpanish, c.spanishAfter);
        const auto launches = backend.runner->taken();
        ASSERT_EQ((int) launches.size(), c.urls);
        if (c.urls > 0)
            EXPECT_EQ(launches[0].args, std::vector<std::string> { pelmora::productPage().address });
    }

    // An empty close action makes closing clicks harmless.
    InfoManualOverlay bare;
    bare.setBounds(0, 0, 820, 512);
    bare.mouseDown(mouseAt(bare, { 5, 5 }));
    bare.mouseDown(mouseAt(bare, { 760, 65 }));
}

// Only a bare ESC is handled; a modified ESC, Return or a letter returns false, so JUCE passes the
// key on to other components.
TEST(InfoManualOverlay, EscapeClosesOnlyWithoutModifiers)
{
    using K = juce::KeyPress;
    using M = juce::ModifierKeys;
    struct Case
    {
        K key;
        bool handled;
        int closes;
    };
    const Case cases[] {
        { K(K::escapeKey), true, 1 },
        { K(K::escapeKey, M::shiftModifier, 0), false, 0 },
        { K(K::escapeKey, M::ctrlModifier, 0), false, 0 },
        { K(K::escapeKey, M::altModifier, 0), false, 0 },
        { K(K::escapeKey, M::commandModifier, 0), false, 0 },
        { K(K::returnKey), false, 0 },
        { K('q'), false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key.getTextDescription());
        OverlayFixture f;
        EXPECT_EQ(f.overlay.keyPressed(c.key), c.handled);
        EXPECT_EQ(f.closes, c.closes);
    }

    InfoManualOverlay bare;
    EXPECT_TRUE(bare.keyPressed(K(K::escapeKey))) << "ESC is handled even without a close action";
    // It must want keyboard focus, or ESC would never reach keyPressed.
    EXPECT_TRUE(bare.getWantsKeyboardFocus());
}

TEST(InfoManualOverlay, TabsSwitchEveryLanguageTextButNotTheFixedOnes)
{
    OverlayFixture f;
    // After the Spanish default, a second click on the English tab keeps English: the tabs select
    // a language, they do not toggle it.
    EXPECT_TRUE(f.overlay.showSpanish) << "the guide opens in Spanish";
    f.click(f.overlay.layout.englishTab.getCentre());
    EXPECT_FALSE(f.overlay.showSpanish);
    f.click(f.overlay.layout.englishTab.getCentre());
    EXPECT_FALSE(f.overlay.showSpanish);
    f.click(f.overlay.layout.spanishTab.getCentre());
    EXPECT_TRUE(f.overlay.showSpanish);

    const auto& es = pelmora::infoManualTexts(true);
    const auto& en = pelmora::infoManualTexts(false);
    EXPECT_EQ(es.heading, juce::String(juce::CharPointer_UTF8("GU\xc3\x8d"
                                                              "A R\xc3\x81"
                                                              "PIDA DE USO")));
    EXPECT_EQ(es.heading.length(), 18) << "accents decoded as single characters";
    EXPECT_EQ(en.heading, "QUICK REFERENCE GUIDE");
    EXPECT_EQ(es.closeHint, "Haz clic fuera o pulsa ESC para cerrar");
    EXPECT_EQ(en.closeHint, "Click outside or press ESC to close");
    EXPECT_EQ(es.sections[1].title, juce::String(juce::CharPointer_UTF8("NIVEL, MATCH Y PROTECCI\xc3\x93N")));
    EXPECT_EQ(en.sections[3].title, "60s RAM BUFFER & LOOP");
    EXPECT_EQ(es.sections[0].tips[3].text,
              juce::String(juce::CharPointer_UTF8(
                  "Haz clic en las celdas A \xc2\xb7 MIX o B para alternar al instante sin clicks.")));
    EXPECT_EQ(en.sections[3].tips[3].text,
              "Restarts the loop from IN when DAW Play starts. In LOCAL FILE, drop WAV/FLAC/MP3.");

    // For each of the four sections the number is "01" to "04" in both languages and the titles
    // differ. Each tip's text differs, and the tags match except section 0, tip 1.
    for (size_t s = 0; s < 4; ++s)
    {
        EXPECT_EQ(es.sections[s].number, "0" + juce::String((int) s + 1));
        EXPECT_EQ(es.sections[s].number, en.sections[s].number);
        EXPECT_NE(es.sections[s].title, en.sections[s].title);
        for (size_t i = 0; i < 4; ++i)
        {
            const bool sourceTag = s == 0 && i == 1;
            EXPECT_EQ(es.sections[s].tips[i].tag == en.sections[s].tips[i].tag, ! sourceTag) << s << "/" << i;
            EXPECT_NE(es.sections[s].tips[i].text, en.sections[s].tips[i].text);
        }
    }
    EXPECT_EQ(es.sections[0].tips[1].tag, "FUENTE");
    EXPECT_EQ(en.sections[0].tips[1].tag, "SOURCE");

    const auto link = pelmora::infoManualLinkText();
    EXPECT_TRUE(link.startsWith(juce::String(juce::CharPointer_UTF8("Ostrela Lab  \xc2\xb7  "))));
    EXPECT_TRUE(link.endsWith(juce::String(pelmora::productPage().shortForm)));
    // The link shows a short form of the address with no scheme; the full address goes only to the
    // launcher.
    EXPECT_FALSE(link.contains("://"));
}

TEST(InfoManualOverlay, HoverFollowsTheLinkArea)
{
    OverlayFixture f;
    f.overlay.mouseMove(mouseAt(f.overlay, { 100, 445 }));
    EXPECT_TRUE(f.overlay.linkHovered);
    EXPECT_EQ(f.overlay.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    f.overlay.mouseMove(mouseAt(f.overlay, { 200, 200 }));
    EXPECT_FALSE(f.overlay.linkHovered);
    EXPECT_EQ(f.overlay.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    // The veil and the close box also show the pointing hand, since a press there closes the
    // overlay.
    f.overlay.mouseMove(mouseAt(f.overlay, { 5, 5 }));
    EXPECT_EQ(f.overlay.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    f.overlay.mouseMove(mouseAt(f.overlay, { 760, 65 }));
    EXPECT_EQ(f.overlay.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
}

TEST(InfoManualOverlay, RendersBothLanguages)
{
    // Over a plain paper background, as it lies over the window.
    for (const bool spanish : { true, false })
    {
        for (const bool hovered : { false, true })
        {
            juce::Component window;
            window.setSize(820, 512);
            InfoManualOverlay o;
            window.addAndMakeVisible(o);
            o.setBounds(window.getLocalBounds());
            o.showSpanish = spanish;
            o.linkHovered = hovered;

            juce::Image image(juce::Image::ARGB, 820, 512, true);
            {
                juce::Graphics g(image);
                g.fillAll(juce::Colour(0xFFECEBE6));
                o.paintEntireComponent(g, false);
            }
            // Writes shots only for the unhovered pass, one per language.
            if (! hovered)
                pelmora::test::writeEditorShot(image, spanish ? "overlay-es" : "overlay-en");

            // Veil over paper outside the panel; plate inside; ink selected tab.
            EXPECT_NE(image.getPixelAt(5, 5), juce::Colour(0xFFECEBE6));
            // Column 34 is the panel's left edge, so it holds the outline colour, while (400, 200)
            // lies on the plate.
            EXPECT_EQ(image.getPixelAt(34, 200), juce::Colour(0xFF1B1B19)) << "panel outline";
            EXPECT_EQ(image.getPixelAt(400, 200).getARGB(), 0xFFF5F4F0u) << "panel plate";
            const auto selected = spanish ? o.layout.spanishTab : o.layout.englishTab;
            // The probes sit 2 pixels inside each tab, clear of its border, where the fill shows
            // which tab is selected.
            EXPECT_EQ(image.getPixelAt(selected.getX() + 2, selected.getY() + 2).getARGB(), 0xFF1B1B19u);
            const auto other = spanish ? o.layout.englishTab : o.layout.spanishTab;
            EXPECT_EQ(image.getPixelAt(other.getX() + 2, other.getY() + 2).getARGB(), 0xFFF5F4F0u);
            // The maker mark's first bar takes the link colour.
            const auto bar = image.getPixelAt(50, o.layout.footer.getY() + 8);
            EXPECT_EQ(bar.getARGB(), hovered ? 0xFFE65A1Eu : 0xFF1B1B19u);

            // Every tip too long for one line of its box goes on to a second line.
            const auto& texts = pelmora::infoManualTexts(spanish);
            const auto cards = pelmora::infoManualCards(o.layout.body);
            const auto tipFont = pelmora::editor::editorFont(10.0f, false);
            int wrapped = 0;
            for (size_t s = 0; s < 4; ++s)
            {
                // Inner area 14 / 10 pixels in, title row 18, gap 5, rows of 29; the
                // text right of the 72-pixel tag and an 8-pixel gap.
                const auto inner = cards[s].reduced(14, 10);
                // The inner card width is 376 - 2 × 14 = 348, so tip text gets 348 - 80 = 268
                // pixels.
                const int textX = inner.getX() + 80, textW = inner.getWidth() - 80;
                for (size_t i = 0; i < 4; ++i)
                {
                    SCOPED_TRACE(texts.sections[s].tips[i].text);
                    const int rowY = inner.getY() + 18 + 5 + 29 * (int) i;
                    // The second line starts 14 pixels below the row top and is probed over 8
                    // pixels of height.
                    const R secondLine { textX, rowY + 14, textW, 8 };
                    // Not even squeezed to 0.92 of its width does it fit on one line.
                    if (tipFont.getStringWidthFloat(texts.sections[s].tips[i].text) * 0.92f <= (float) textW)
                        continue;
                    ++wrapped;
                    EXPECT_TRUE(pelmora::test::showsInk(image, secondLine, juce::Colour(0xFFF5F4F0),
                                                        juce::Colour(0xFF6F6D66), 0.5f));
                }
            }
            // At least 12 of the 16 tips in each language must be long enough to wrap.
            EXPECT_GE(wrapped, 12);
        }
    }
}
