#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace pelmora
{

/** Where the quick reference puts its parts inside an overlay of a given size. */
struct InfoManualLayout
{
    juce::Rectangle<int> panel, header, body, footer, link, spanishTab, englishTab, closeBox;
};

InfoManualLayout layoutInfoManual(int width, int height);

/** The four section cards inside the panel's body: top left, top right,
    bottom left, bottom right. */
std::array<juce::Rectangle<int>, 4> infoManualCards(const juce::Rectangle<int>& body);

/** What a mouse press at a point reaches; the first match in this order wins. */
enum class InfoManualHit
{
    link,
    spanishTab,
    englishTab,
    closeBox,
    panel,  // anywhere else on the panel: does nothing
    outside // the veil around the panel: closes
};

InfoManualHit hitInfoManual(const InfoManualLayout& layout, juce::Point<int> p);

struct InfoManualTip
{
    juce::String tag, text;
};

struct InfoManualSection
{
    juce::String number, title;
    std::array<InfoManualTip, 4> tips;
};

/** Every text of the guide that depends on the language. */
struct InfoManualTexts
{
    juce::String heading, closeHint;
    std::array<InfoManualSection, 4> sections;
};

const InfoManualTexts& infoManualTexts(bool spanish);

/** The maker link: the maker's name, a spaced dot and the product page's short form. */
juce::String infoManualLinkText();

/** The bilingual quick-reference guide, laid over the whole editor. It never
    hides itself: ESC, the close box and a click outside the panel call onClose. */
class InfoManualOverlay : public juce::Component
{
public:
    InfoManualOverlay();
    ~InfoManualOverlay() override = default;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    std::function<void()> onClose;

    // Read by tests; changed only by the overlay's own mouse handling.
    bool showSpanish = true;
    bool linkHovered = false;

    InfoManualLayout layout; // set by resized()

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InfoManualOverlay)
};

} // namespace pelmora
