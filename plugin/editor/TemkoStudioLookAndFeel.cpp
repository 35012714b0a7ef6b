/*
 * Draws the editor's buttons, toggles, combo boxes, labels and horizontal sliders flat, in palette
 * colours and the editor's typeface, over the V4 base look. Buttons read optional properties:
 * noBorder drops the outline, darkBorder inks it, and smallText shrinks the caption. The
 * constructor sets default colour ids once. The draw methods read colours back from each
 * component, so colours a component sets itself win.
 */
#include "TemkoStudioLookAndFeel.h"

#include "EditorFont.h"
#include "EditorPalette.h"

#include <cmath>

namespace pelmora
{

using namespace pelmora::editor;

TemkoStudioLookAndFeel::TemkoStudioLookAndFeel()
{
    // These colour ids become the fallback for every component using this look and feel that sets
    // no colour of its own.
    setColour(juce::ResizableWindow::backgroundColourId, kPaperBg);
    setColour(juce::PopupMenu::backgroundColourId, kPlateBg);
    setColour(juce::PopupMenu::textColourId, kInk);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, kInk);
    setColour(juce::PopupMenu::highlightedTextColourId, kPlateBg);
    setColour(juce::ComboBox::backgroundColourId, kPlateBg);
    setColour(juce::ComboBox::outlineColourId, kLineCol);
    setColour(juce::ComboBox::textColourId, kInk);
    setColour(juce::ComboBox::arrowColourId, kInk);
    setColour(juce::TextEditor::backgroundColourId, kPlateBg);
    setColour(juce::TextEditor::textColourId, kInk);
    setColour(juce::TextEditor::outlineColourId, kLineCol);
    setColour(juce::TextEditor::focusedOutlineColourId, kOrange);

    // Popup menus and value editors draw with the base class; give them the
    // editor's typeface too.
    setDefaultSansSerifTypefaceName(kTypefaceName);
}

void TemkoStudioLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                  const juce::Colour& backgroundColour,
                                                  bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto area = button.getLocalBounds().toFloat();
    auto c = backgroundColour;
    // A pressed button darkens by 8 percent. A hover applies only when the button is not pressed,
    // and lays kHoverVeil over the fill.
    if (shouldDrawButtonAsDown)
        c = c.darker(0.08f);
    else if (shouldDrawButtonAsHighlighted)
        c = c.overlaidWith(juce::Colour(kHoverVeil));

    g.setColour(c);
    g.fillRect(area);

    const auto& props = button.getProperties();
    if (props.contains("noBorder"))
        return;

    g.setColour(props.contains("darkBorder") ? kInk : kLineCol);
    // The outline is inset half a pixel so the 1-pixel stroke lands on whole pixels. On a 40 by 20
    // button it spans 0.5 to 39.5 by 0.5 to 19.5. The max keeps a zero-size button from getting a
    // negative rectangle.
    g.drawRect(juce::Rectangle<float>(0.5f, 0.5f, std::max(0.0f, area.getWidth() - 1.0f),
                                      std::max(0.0f, area.getHeight() - 1.0f)),
               1.0f);
}

void TemkoStudioLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // smallText buttons get 10 points; all others get 10.5.
    g.setFont(editorFont(button.getProperties().contains("smallText") ? 10.0f : 10.5f, true));

    auto colour = button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId);
    if (! button.isEnabled())
    {
        // Disabled text keeps 40 percent of its alpha, so an opaque 255 becomes lround(102.0) =
        // 102. The min holds the value within a byte.
        const auto a = std::lround(colour.getAlpha() * 0.4);
        colour = colour.withAlpha(static_cast<juce::uint8>(std::min<long>(255, a)));
    }
    g.setColour(colour);

    const int w = button.getWidth(), h = button.getHeight();
    // The text area leaves 4 pixels at each side and 1 at top and bottom. drawFittedText keeps one
    // line and may squeeze it to 70 percent width before truncating.
    g.drawFittedText(button.getButtonText(), juce::Rectangle<int>(4, 1, std::max(0, w - 8), std::max(0, h - 2)),
                     juce::Justification::centred, 1, 0.7f);
}

void TemkoStudioLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto tick = button.findColour(juce::ToggleButton::tickColourId);
    const bool on = button.getToggleState();
    const float h = static_cast<float>(button.getHeight());
    // A 9-pixel circle sits 2 pixels in and is centred vertically; on a 20-pixel toggle it spans y
    // 5.5 to 14.5. It is filled in the tick colour when on, otherwise only ringed.
    const juce::Rectangle<float> circle(2.0f, h * 0.5f - 4.5f, 9.0f, 9.0f);

    g.setColour(on ? tick : juce::Colours::transparentBlack);
    g.fillEllipse(circle);
    g.setColour(on ? tick : juce::Colour(kToggleRingOff));
    g.drawEllipse(circle, 1.5f);

    g.setColour(on ? kInk : button.findColour(juce::ToggleButton::textColourId));
    g.setFont(editorFont(10.5f, true));
    // The caption starts at x 17, clear of the circle's right edge at 11. Its width is the
    // button's less 18.
    g.drawText(button.getButtonText(),
               juce::Rectangle<int>(17, 0, std::max(0, button.getWidth() - 18), button.getHeight()),
               juce::Justification::centredLeft, true);
}

void TemkoStudioLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                          juce::ComboBox& box)
{
    const juce::Rectangle<float> body(0.5f, 0.5f, std::max(0.0f, width - 1.0f), std::max(0.0f, height - 1.0f));
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRect(body);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    g.drawRect(body, 1.0f);

    // The arrow is centred 11 pixels from the right edge and spans 7 pixels, from width minus 14.5
    // to width minus 7.5. That lies inside the 16-pixel strip the text label leaves free.
    const float x = static_cast<float>(width) - 11.0f, y = static_cast<float>(height) * 0.5f;
    juce::Path arrow;
    arrow.addTriangle(x - 3.5f, y - 1.8f, x + 3.5f, y - 1.8f, x, y + 2.6f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.fillPath(arrow);
}

void TemkoStudioLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    // While the label is being edited, its text editor shows the text, so only the background is
    // filled.
    if (label.isBeingEdited())
        return;

    g.setColour(label.findColour(juce::Label::textColourId));
    g.setFont(withEditorTypeface(label.getFont()));
    const auto area = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
    // The text keeps one line and may squeeze to 90 percent width.
    g.drawFittedText(label.getText(), area, label.getJustificationType(), 1, 0.9f);
}

void TemkoStudioLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The label runs from x 1 to 16 pixels short of the right edge, leaving the arrow's strip. In
    // the 46-pixel box it is 29 wide.
    label.setBounds(1, 1, std::max(0, box.getWidth() - 17), std::max(0, box.getHeight() - 2));
    // The label's own 5-pixel insets would leave "16s" 19 pixels in the
    // 46-pixel box: the text starts 4 pixels in, as a button's does, and runs
    // to the label's end, which is clear of the arrow.
    label.setBorderSize({ 1, 3, 1, 0 });
    label.setFont(getComboBoxFont(box));
}

juce::Label* TemkoStudioLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    // Only the value box's font height changes; the base class builds the rest.
    label->setFont(label->getFont().withHeight(kSliderValueHeight));
    return label;
}

void TemkoStudioLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                              float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                              juce::Slider& slider)
{
    // Vertical, bar and other styles keep the base class's drawing.
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                               slider);
        return;
    }

    const float cy = static_cast<float>(y) + static_cast<float>(height) * 0.5f;
    const float trackX = static_cast<float>(x) + 7.0f;
    // The track is inset 7 pixels at each side and is at least 10 wide. The thumb position is
    // clamped onto it.
    const float trackW = std::max(static_cast<float>(width) - 14.0f, 10.0f);
    const float tx = juce::jlimit(trackX, trackX + trackW, sliderPos);
    const auto fill = slider.findColour(juce::Slider::trackColourId);

    g.setColour(juce::Colour(kSliderTrack));
    g.fillRect(trackX, cy - 1.0f, trackW, 2.0f);

    const double s = slider.getMinimum(), e = slider.getMaximum();
    float ox = trackX;
    // The zero tick appears, and becomes the fill origin, only when the range crosses zero. For
    // example, -12 to +12 on a 200-wide slider gives trackX 7 and trackW 186, so zero sits at 7 +
    // 0.5 × 186 = 100. Otherwise the fill starts at the track's left end.
    if (s < 0.0 && e > 0.0)
    {
        ox = trackX + static_cast<float>((0.0 - s) / (e - s)) * trackW;
        g.setColour(juce::Colour(kSliderZeroTick));
        g.fillRect(ox - 0.5f, cy - 5.0f, 1.0f, 10.0f);
    }

    // The fill runs from the origin toward the thumb in either direction. It is skipped when under
    // half a pixel long, as with the thumb at zero.
    if (std::abs(tx - ox) > 0.5f)
    {
        g.setColour(fill);
        g.fillRect(std::min(tx, ox), cy - 1.25f, std::abs(tx - ox), 2.5f);
    }

    // The 12-pixel thumb is centred on the clamped position, filled with the plate colour and
    // ringed 2.2 pixels wide in the track colour.
    const juce::Rectangle<float> thumb(tx - 6.0f, cy - 6.0f, 12.0f, 12.0f);
    g.setColour(kPlateBg);
    g.fillEllipse(thumb);
    g.setColour(fill);
    g.drawEllipse(thumb, 2.2f);
}

} // namespace pelmora
