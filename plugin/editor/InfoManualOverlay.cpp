/*
 * Draws and runs the quick-reference overlay: a veil over what lies beneath, and a centred panel
 * with a header holding language tabs and a close box, four tip cards, and a footer with a link.
 * resized stores the layout from layoutInfoManual. paint draws from that layout, and the mouse
 * handlers test points against the same rectangles through hitInfoManual. Each language's texts
 * are built once from UTF-8 tables and chosen by showSpanish. A click outside the panel, a click
 * on the close box, or Escape calls onClose.
 */
#include "InfoManualOverlay.h"

#include "EditorFont.h"
#include "EditorPalette.h"
#include "MusicAppControl.h"
#include "ProductPage.h"

namespace pelmora
{

namespace
{
using namespace pelmora::editor;

// Colours used only by the overlay: the dark tone for tip and hint text, and the partly
// transparent veil.
const juce::Colour kStoneDark { 0xFF6F6D66 };
const juce::Colour kVeil { 0x471B1B19 };

struct RawTip
{
    const char* tag;
    const char* text;
};

struct RawSection
{
    const char* title;
    std::array<RawTip, 4> tips;
};

// The fixed shape of each language table is four sections of four tips, which buildTexts copies
// into InfoManualTexts.
struct LanguageTexts
{
    const char* heading;
    const char* closeHint;
    std::array<RawSection, 4> sections;
};

// The guide's texts, kept as UTF-8 bytes and turned into strings with fromUTF8.
const LanguageTexts kSpanish {
    "GUÍA RÁPIDA DE USO",
    "Haz clic fuera o pulsa ESC para cerrar",
    { {
        { "INICIO RÁPIDO Y RUTEO",
          { {
              { "MASTER", "Inserta Tesmar AB en el Master (antes de Slate VSX o corrección de sala)." },
              { "FUENTE", "Elige TIDAL, Spotify, Qobuz, Apple Music, Browser/Web o Local File." },
              { "BRIDGE", "Pulsa LAUNCH BRIDGE para capturar audio externo. MUTE silencia la salida directa." },
              { "A / B", "Haz clic en las celdas A · MIX o B para alternar al instante sin clicks." },
          } } },
        { "NIVEL, MATCH Y PROTECCIÓN",
          { {
              { "TRIM / 0", "Ajuste manual de volumen de la referencia B (-24 a +12 dB; 0 resetea)." },
              { "MATCH", "Iguala en 1 clic los LUFS de la referencia B a tu mezcla A." },
              { "AUTO", "Igualación continua suave en tiempo real (sin bombeos)." },
              { "SAFE", "Techo True-Peak -0.3 dBFS solo en B (evita picos inter-sample; A queda intacta)." },
          } } },
        { "ANÁLISIS Y MONITORIZACIÓN",
          { {
              { "A/B DELTA", "Cambia entre espectro dual superpuesto o curva diferencial A - B (1/6 o 1/3 oct)." },
              { "SUB..HIGH", "Solo por 5 bandas LR24 coherentes en fase. Pulsa ALL para volver a rango completo." },
              { "ST / MONO", "Revisa compatibilidad mono, centro (MID), laterales (SIDE) y atenuación DIM (-15 dB)." },
              { "CORR", "Goniómetro y correlación de fase (+1 mono, 0 estéreo amplio, <0 antifase)." },
          } } },
        { "BUFFER RAM DE 60s Y LOOP",
          { {
              { "DRAG", "Arrastra sobre la onda para congelar y loopear al instante ese estribillo o drop." },
              { "LIVE/LOOP", "Alterna entre audio en directo y bucle RAM. Cambia 4s-30s en vivo o tira de IN/OUT." },
              { "DBL-CLICK", "Doble clic en la onda (o pulsa LIVE) para descongelar y volver al directo." },
              { "DAW SYNC", "Al dar Play en Ableton el bucle arranca en IN. En LOCAL FILE arrastra WAV/FLAC/MP3." },
          } } },
    } }
};
// Mirrors the Spanish table slot by slot, so section i and tip i say the same thing in both
// languages.
const LanguageTexts kEnglish {
    "QUICK REFERENCE GUIDE",
    "Click outside or press ESC to close",
    { {
        { "QUICK START & ROUTING",
          { {
              { "MASTER", "Insert Tesmar AB on your DAW Master (before Slate VSX / room correction)." },
              { "SOURCE", "Choose TIDAL, Spotify, Qobuz, Apple Music, Browser / Web, or Local File." },
              { "BRIDGE", "Click LAUNCH BRIDGE once for live app/browser capture. MUTE silences direct OS output." },
              { "A / B", "Click the A · MIX or B meter cells to audition mix vs. reference click-free." },
          } } },
        { "LEVEL MATCH & SAFETY",
          { {
              { "TRIM / 0", "Manual Reference B gain trim (-24 to +12 dB; click 0 to reset to unity)." },
              { "MATCH", "Instant 1-click Short-Term LUFS match from Reference B to your Mix A." },
              { "AUTO", "Smooth continuous loudness tracking with zero pumping." },
              { "SAFE", "Zero-latency -0.3 dBFS True-Peak ceiling on B only (Mix A is bit-transparent)." },
          } } },
        { "ANALYSIS & MONITORING",
          { {
              { "A/B DELTA", "Switch between dual A/B spectrum overlay and A - B balance delta (1/6 or 1/3 oct)." },
              { "SUB..HIGH", "5-band phase-coherent LR24 solo crossover. Click ALL to return to full range." },
              { "ST / MONO", "Check mono compatibility, Mid/Side isolation, and -15 dB DIM reference pad." },
              { "CORR", "Stereo goniometer and phase correlation (+1 mono, 0 wide stereo, <0 out of phase)." },
          } } },
        { "60s RAM BUFFER & LOOP",
          { {
              { "DRAG", "Click & drag anywhere across the waveform to freeze and loop that exact section." },
              { "LIVE/LOOP", "Switch live stream vs. RAM loop. Change 4s-30s live or drag the IN / OUT handles." },
              { "DBL-CLICK", "Double-click the waveform (or click LIVE) to unfreeze back to live audio." },
              { "DAW SYNC", "Restarts the loop from IN when DAW Play starts. In LOCAL FILE, drop WAV/FLAC/MP3." },
          } } },
    } }
};

// Converts every string with fromUTF8 so accented characters come through, and numbers the
// sections "01" to "04" by their position.
InfoManualTexts buildTexts(const LanguageTexts& raw)
{
    InfoManualTexts t;
    t.heading = juce::String::fromUTF8(raw.heading);
    t.closeHint = juce::String::fromUTF8(raw.closeHint);
    for (size_t s = 0; s < raw.sections.size(); ++s)
    {
        auto& section = t.sections[s];
        section.number = "0" + juce::String((int) s + 1);
        section.title = juce::String::fromUTF8(raw.sections[s].title);
        for (size_t i = 0; i < section.tips.size(); ++i)
            section.tips[i] = { juce::String::fromUTF8(raw.sections[s].tips[i].tag),
                                juce::String::fromUTF8(raw.sections[s].tips[i].text) };
    }
    return t;
}

/** Text on one line, cut with an ellipsis when it does not fit. */
void drawLine(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> r, juce::Justification j)
{
    // Rectangles with zero width or height are skipped; the layout produces them when the window
    // is too small.
    if (r.getWidth() > 0 && r.getHeight() > 0)
        g.drawText(text, r, j, true);
}

/** A 1-pixel outline just inside the rectangle's edges. */
void outline(juce::Graphics& g, juce::Rectangle<int> r, juce::Colour c)
{
    if (r.isEmpty())
        return;
    g.setColour(c);
    // drawRect with thickness 1 stays inside the rectangle, so adjoining boxes don't draw over
    // each other.
    g.drawRect(r, 1);
}

void drawLanguageTab(juce::Graphics& g, juce::Rectangle<int> r, const juce::String& text, bool selected)
{
    // The selected tab inverts its colours: an ink fill with plate-coloured text.
    g.setColour(selected ? kInk : kPlateBg);
    g.fillRect(r);
    outline(g, r, selected ? kInk : kLineCol);
    g.setColour(selected ? kPlateBg : kStoneDark);
    g.setFont(editorFont(9.5f, true));
    drawLine(g, text, r, juce::Justification::centred);
}

void drawSectionCard(juce::Graphics& g, juce::Rectangle<int> r, const InfoManualSection& section)
{
    // Content sits 14 px in from the sides and 10 px from the top and bottom. Every size is
    // clamped at zero, so a tiny card draws nothing instead of a negative box.
    const juce::Rectangle<int> inner(r.getX() + 14, r.getY() + 10, std::max(r.getWidth() - 28, 0),
                                     std::max(r.getHeight() - 20, 0));
    const int titleH = std::min(inner.getHeight(), 18);
    const int numberW = std::min(inner.getWidth(), 22);

    g.setColour(kOrange);
    g.setFont(editorFont(10.0f, true));
    drawLine(g, section.number, { inner.getX(), inner.getY(), numberW, titleH }, juce::Justification::centredLeft);
    g.setColour(kInk);
    g.setFont(editorFont(10.5f, true));
    drawLine(g, section.title, { inner.getX() + numberW, inner.getY(), inner.getWidth() - numberW, titleH },
             juce::Justification::centredLeft);

    const int gap = std::min(inner.getHeight() - titleH, 5);
    juce::Rectangle<int> list(inner.getX(), inner.getY() + titleH + gap, inner.getWidth(),
                              inner.getHeight() - titleH - gap);
    for (const auto& tip : section.tips)
    {
        if (list.getWidth() <= 0 || list.getHeight() <= 0)
            break;
        // Each tip takes a 29 px row, and once the list runs out of height or width the remaining
        // tips are not drawn. Four tips need 116 px below the 18 px title and the 5 px gap.
        const auto row = list.removeFromTop(std::min(list.getHeight(), 29));

        const int tagW = std::min(list.getWidth(), 72);
        // The tag box is up to 72 px wide and 17 px high, set 2 px below the top of the row.
        const juce::Rectangle<int> tagBox(row.getX(), row.getY() + 2, tagW, 17);
        g.setColour(kInsetBg);
        g.fillRect(tagBox);
        outline(g, tagBox, kLineCol);
        g.setColour(kInk);
        g.setFont(editorFont(8.5f, true));
        drawLine(g, tip.tag, tagBox, juce::Justification::centred);

        const int gap2 = std::min(list.getWidth() - tagW, 8);
        const juce::Rectangle<int> textBox(row.getX() + tagW + gap2, row.getY(), list.getWidth() - tagW - gap2,
                                           row.getHeight());
        if (! textBox.isEmpty())
        {
            g.setColour(kStoneDark);
            g.setFont(editorFont(10.0f, false));
            // Tip text wraps to at most two lines and may be squeezed to 92% of its width before
            // it is cut.
            g.drawFittedText(tip.text, textBox, juce::Justification::topLeft, 2, 0.92f);
        }
    }
}
} // namespace

// The panel width is capped at 792 less 40 px of margin, and its height at 452 less 44; the panel
// is then centred. Example: 900 × 500 gives a 752 × 408 panel at (74, 46), with a 36 px header, a
// 26 px footer and a 346 px body.
InfoManualLayout layoutInfoManual(int width, int height)
{
    InfoManualLayout l;
    const int a = std::min(width, 792);
    const int pw = std::max(a - 40, 0);
    const int ph = std::max(std::min(height, 452) - 44, 0);
    l.panel = { (width - pw) / 2, (height - ph) / 2, pw, ph };

    auto rest = l.panel;
    l.header = rest.removeFromTop(std::min(ph, 36));
    l.footer = rest.removeFromBottom(std::min(rest.getHeight(), 26));
    l.body = rest;
    // The link area starts 14 px into the footer and is at most 290 px wide.
    l.link = { l.panel.getX() + 14, l.footer.getY(), std::min(std::max(a - 68, 0), 290),
               std::max(l.footer.getHeight(), 0) };

    // The tab strip is inset 10 px from the panel's left and 7 px from its top, and is a - 60 px
    // wide, so it ends 10 px before the panel's right edge. The close box, an 8 px gap, EN, a 2 px
    // gap and ES are taken from its right end. In the 900 × 500 example the close box spans x 792
    // to 816, EN 756 to 784 and ES 726 to 754.
    juce::Rectangle<int> strip(l.panel.getX() + 10, l.panel.getY() + 7, std::max(a - 60, 0),
                               std::max(l.header.getHeight() - 14, 0));
    l.closeBox = strip.removeFromRight(std::min(24, strip.getWidth()));
    strip.removeFromRight(std::min(8, strip.getWidth()));
    l.englishTab = strip.removeFromRight(std::min(28, strip.getWidth()));
    strip.removeFromRight(std::min(2, strip.getWidth()));
    l.spanishTab = strip.removeFromRight(std::min(28, strip.getWidth()));
    return l;
}

// Splits the body into quarters, with the right and bottom cards taking the odd pixel. A 345 px
// body gives columns of 172 and 173 px with no gap between them.
std::array<juce::Rectangle<int>, 4> infoManualCards(const juce::Rectangle<int>& body)
{
    const int bx = body.getX(), by = body.getY(), bw = body.getWidth(), bh = body.getHeight();
    const int hw = bw / 2, hh = bh / 2;
    return { juce::Rectangle<int> { bx, by, hw, hh }, juce::Rectangle<int> { bx + hw, by, bw - hw, hh },
             juce::Rectangle<int> { bx, by + hh, hw, bh - hh },
             juce::Rectangle<int> { bx + hw, by + hh, bw - hw, bh - hh } };
}

// Tested in the order link, tabs, close box, panel; the link lies inside the panel and must win
// over it.
InfoManualHit hitInfoManual(const InfoManualLayout& l, juce::Point<int> p)
{
    if (l.link.contains(p))
        return InfoManualHit::link;
    if (l.spanishTab.contains(p))
        return InfoManualHit::spanishTab;
    if (l.englishTab.contains(p))
        return InfoManualHit::englishTab;
    if (l.closeBox.contains(p))
        return InfoManualHit::closeBox;
    return l.panel.contains(p) ? InfoManualHit::panel : InfoManualHit::outside;
}

// Each language's texts are built on first use and kept for the life of the program.
// Function-local statics are initialised once, even when calls arrive at the same time.
const InfoManualTexts& infoManualTexts(bool spanish)
{
    static const InfoManualTexts es = buildTexts(kSpanish);
    static const InfoManualTexts en = buildTexts(kEnglish);
    return spanish ? es : en;
}

juce::String infoManualLinkText()
{
    // The separator is a UTF-8 sequence, so the prefix is converted with fromUTF8 before the
    // product page's short form is appended.
    return juce::String::fromUTF8("Ostrela Lab  \xC2\xB7  ") + juce::String::fromUTF8(productPage().shortForm.c_str());
}

// Keyboard focus lets keyPressed receive Escape.
InfoManualOverlay::InfoManualOverlay() { setWantsKeyboardFocus(true); }

// The layout is recomputed only on resize, and paint and the mouse handlers read the stored
// result.
void InfoManualOverlay::resized() { layout = layoutInfoManual(getWidth(), getHeight()); }

void InfoManualOverlay::paint(juce::Graphics& g)
{
    const auto& texts = infoManualTexts(showSpanish);

    g.fillAll(kVeil);

    g.setColour(kPlateBg);
    g.fillRect(layout.panel);
    outline(g, layout.panel, kInk);

    // Header: title, heading, tabs and close box.
    const auto& h = layout.header;
    g.setColour(kPaperBg);
    g.fillRect(h);
    if (h.getWidth() > 0)
    {
        g.setColour(kLineCol);
        g.fillRect(h.getX(), h.getBottom() - 1, h.getWidth(), 1);
    }
    // The title takes up to 86 px, and the heading follows it, capped at 240 px.
    const int titleW = std::min(std::max(h.getWidth() - 28, 0), 86);
    g.setColour(kInk);
    g.setFont(editorFont(12.5f, true));
    drawLine(g,
             juce::String::fromUTF8("TESMAR\xC2\xB7"
                                    "AB"),
             { h.getX() + 14, h.getY(), titleW, std::max(h.getHeight(), 0) }, juce::Justification::centredLeft);
    g.setColour(kOrange);
    g.setFont(editorFont(10.5f, true));
    drawLine(g, texts.heading,
             { h.getX() + 14 + titleW, h.getY(), std::min(std::max(h.getWidth() - 28, 0) - titleW, 240),
               std::max(h.getHeight(), 0) },
             juce::Justification::centredLeft);

    drawLanguageTab(g, layout.spanishTab, "ES", showSpanish);
    drawLanguageTab(g, layout.englishTab, "EN", ! showSpanish);

    g.setColour(kPlateBg);
    g.fillRect(layout.closeBox);
    outline(g, layout.closeBox, kInk);
    g.setColour(kInk);
    g.setFont(editorFont(11.0f, true));
    // The close mark is a UTF-8 character, hence fromUTF8.
    drawLine(g, juce::String::fromUTF8("\xC3\x97"), layout.closeBox, juce::Justification::centred);

    // Body: four cards split by hairlines.
    const auto& b = layout.body;
    g.setColour(kLineCol);
    // The hairlines sit at half the body's width and height, the same split infoManualCards uses,
    // so they run along the card edges.
    if (b.getHeight() > 0)
        g.fillRect(b.getX() + b.getWidth() / 2, b.getY(), 1, b.getHeight());
    if (b.getWidth() > 0)
        g.fillRect(b.getX(), b.getY() + b.getHeight() / 2, b.getWidth(), 1);
    const auto cards = infoManualCards(b);
    for (size_t i = 0; i < cards.size(); ++i)
        drawSectionCard(g, cards[i], texts.sections[i]);

    // Footer: maker mark and link, close hint.
    const auto& f = layout.footer;
    g.setColour(kPaperBg);
    g.fillRect(f);
    if (f.getWidth() > 0)
    {
        g.setColour(kLineCol);
        g.fillRect(f.getX(), f.getY(), f.getWidth(), 1);
    }
    const juce::Rectangle<int> inner(f.getX() + 14, f.getY(), std::max(f.getWidth() - 28, 0),
                                     std::max(f.getHeight(), 0));
    const auto linkColour = linkHovered ? kOrange : kInk;
    g.setColour(linkColour);
    // Four bars 3.1 px apart and 1.65 px thick span about 11 px, so starting 5.5 px above the
    // footer's centre line centres the mark.
    const float t0 = (float) (f.getY() + f.getHeight() / 2) - 5.5f;
    const float barWidths[] { 12.0f, 7.92f, 12.0f, 4.56f };
    for (int i = 0; i < 4; ++i)
        g.fillRect(juce::Rectangle<float>((float) inner.getX(), t0 + 3.1f * (float) i, barWidths[i], 1.65f));
    g.setFont(editorFont(10.0f, true));
    // The link text starts 18 px in, after the bar mark, and ends at most 288 px into the footer's
    // inner area.
    drawLine(g, infoManualLinkText(),
             { inner.getX() + 18, inner.getY(), std::max(0, std::min(inner.getWidth(), 288) - 18), inner.getHeight() },
             juce::Justification::centredLeft);

    g.setColour(kStoneDark);
    g.setFont(editorFont(9.5f, false));
    // The close hint uses the whole inner area, right-justified, so it sits at the opposite end
    // from the link.
    drawLine(g, texts.closeHint, inner, juce::Justification::centredRight);
}

// Repaints only when the hover state changes, because only the link's colour depends on it. The
// pointing cursor marks each place where a click does something, including outside the panel,
// where a click closes the overlay.
void InfoManualOverlay::mouseMove(const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const bool over = layout.link.contains(p);
    if (over != linkHovered)
    {
        linkHovered = over;
        repaint();
    }

    const bool pointing = over || layout.closeBox.contains(p) || layout.spanishTab.contains(p)
                          || layout.englishTab.contains(p) || ! layout.panel.contains(p);
    setMouseCursor(pointing ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void InfoManualOverlay::mouseDown(const juce::MouseEvent& e)
{
    switch (hitInfoManual(layout, e.getPosition()))
    {
        case InfoManualHit::link:
            openUrlInBackground(productPage().address); // a failure changes nothing here
            break;
        case InfoManualHit::spanishTab:
            showSpanish = true;
            repaint();
            break;
        case InfoManualHit::englishTab:
            showSpanish = false;
            repaint();
            break;
        case InfoManualHit::closeBox:
        case InfoManualHit::outside:
            if (onClose)
                onClose();
            break;
        // A click on the body of the panel does nothing, so reading a card does not close the
        // overlay.
        case InfoManualHit::panel:
            break;
    }
}

// Only a bare Escape closes the overlay. Any other key, or Escape with Shift, Ctrl, Alt or
// Command, returns false so JUCE passes the key on to the parent component.
bool InfoManualOverlay::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() != juce::KeyPress::escapeKey || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown()
        || mods.isCommandDown())
        return false;
    if (onClose)
        onClose();
    return true;
}

} // namespace pelmora
