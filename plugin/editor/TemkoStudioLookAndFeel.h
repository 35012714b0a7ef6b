#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pelmora
{

/** The editor's flat, square, light look. Controls steer it through the
    component properties "smallText", "darkBorder" and "noBorder" (only their
    presence counts) and through their colour settings. */
class TemkoStudioLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TemkoStudioLookAndFeel();
    ~TemkoStudioLookAndFeel() override = default;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    void drawLabel(juce::Graphics& g, juce::Label& label) override;
    /** The text may run up to the small drawn arrow: the base class keeps 30
        pixels free, and the label a 5-pixel inset on its right, which leave a
        46-pixel box no room for "16s". */
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
    /** The framework's 15-pixel value font fits "0.0 dB" but cuts "-24.0 dB"
        to "-24.0..." in the trim slider's 54-pixel box: the box takes a smaller one. */
    juce::Label* createSliderTextBox(juce::Slider& slider) override;
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;

    // Colours of this look alone.
    static constexpr juce::uint32 kHoverVeil = 0x0E1B1B19;
    static constexpr juce::uint32 kToggleRingOff = 0xFF828079;
    static constexpr juce::uint32 kSliderTrack = 0xFFC8C6BE;
    static constexpr juce::uint32 kSliderZeroTick = 0xFF918F88;
    static constexpr float kSliderValueHeight = 13.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TemkoStudioLookAndFeel)
};

} // namespace pelmora
