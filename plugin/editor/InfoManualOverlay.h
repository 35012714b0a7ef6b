#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace pelmora
{

/** The bilingual quick-reference guide: a child of the editor covering the
    whole window, hidden until the "i" button shows it. It never hides itself;
    every way of closing it calls onClose. */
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
    bool showSpanish = true;
    bool linkHovered = false;
    juce::Rectangle<int> panelBounds;
    juce::Rectangle<int> panelHeaderBounds;
    juce::Rectangle<int> panelBodyBounds;
    juce::Rectangle<int> panelFooterBounds;
    juce::Rectangle<int> panelLinkBounds;
    juce::Rectangle<int> spanishTabBounds;
    juce::Rectangle<int> englishTabBounds;
    juce::Rectangle<int> closeBoxBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InfoManualOverlay)
};

} // namespace pelmora
