// The editor's look drawn for real: one board of buttons, toggles, trim
// sliders and combo boxes rendered once through the look-and-feel, probed at
// points of each control and compared with its reference picture.
#include "EditorPalette.h"
#include "EditorShots.h"
#include "PixelProbes.h"
#include "ReferencePictures.h"
#include "TemkoStudioLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

using namespace pelmora::editor;
using namespace pelmora::test;
using pelmora::TemkoStudioLookAndFeel;

namespace
{
struct Board final : juce::Component
{
    void paint(juce::Graphics& g) override { g.fillAll(kPlateBg); }
};

using State = juce::Button::ButtonState;

struct ButtonCase
{
    const char* name;
    const char* props; // letters: d darkBorder, n noBorder, s smallText
    juce::Colour fill, text;
    State state;
    bool enabled;
    std::optional<juce::Colour> outline; // none: the fill reaches the edge
    juce::Colour inside;                 // the fill clear of the text
    float textMin, textMax;
};

const juce::Colour kHoverVeil { TemkoStudioLookAndFeel::kHoverVeil };

const ButtonCase kButtons[] = {
    { "dark border", "ds", kPaperBg, kInk, State::buttonNormal, true, kInk, kPaperBg, 0.8f, 1.05f },
    { "line border", "s", kPaperBg, kInk, State::buttonNormal, true, kLineCol, kPaperBg, 0.8f, 1.05f },
    { "no border", "ns", kOrange, kPlateBg, State::buttonNormal, true, std::nullopt, kOrange, 0.8f, 1.05f },
    { "pressed", "", kPaperBg, kInk, State::buttonDown, true, kLineCol, kPaperBg.darker(0.08f), 0.8f, 1.05f },
    { "hovered", "", kPaperBg, kInk, State::buttonOver, true, kLineCol, kPaperBg.overlaidWith(kHoverVeil), 0.8f,
      1.05f },
    { "hovered clear", "n", juce::Colours::transparentBlack, kInk, State::buttonOver, true, std::nullopt,
      kPlateBg.overlaidWith(kHoverVeil), 0.8f, 1.05f },
    { "enabled", "s", kInk, kPlateBg, State::buttonNormal, true, kLineCol, kInk, 0.8f, 1.05f },
    { "disabled", "s", kInk, kPlateBg, State::buttonNormal, false, kLineCol, kInk, 0.3f, 0.47f },
};

struct ToggleCase
{
    const char* name;
    bool on;
    juce::Colour centre; // the middle of the circle
    juce::Colour ring;   // what the circle's edge shows
    juce::Colour text;   // the label's colour
};

const ToggleCase kToggles[] = {
    { "toggle on", true, kOrange, kOrange, kInk },
    { "toggle off", false, kPlateBg, juce::Colour(TemkoStudioLookAndFeel::kToggleRingOff), kStone },
};

const double kTrimValues[] = { -24.0, 0.0, 12.0 };

constexpr int kButtonW = 64, kButtonH = 24, kToggleW = 60, kToggleH = 26, kSliderW = 214, kSliderH = 26;
} // namespace

TEST(LookAndFeel, ButtonsTogglesAndTrimSliderOnOneBoard)
{
    TemkoStudioLookAndFeel look;
    Board board;
    board.setLookAndFeel(&look);

    std::vector<std::unique_ptr<juce::TextButton>> buttons;
    int y = 4;
    for (const auto& c : kButtons)
    {
        auto b = std::make_unique<juce::TextButton>("MENU");
        const juce::String props(c.props);
        if (props.containsChar('d'))
            b->getProperties().set("darkBorder", true);
        if (props.containsChar('n'))
            b->getProperties().set("noBorder", false); // only the key's presence counts
        if (props.containsChar('s'))
            b->getProperties().set("smallText", true);
        b->setColour(juce::TextButton::buttonColourId, c.fill);
        b->setColour(juce::TextButton::textColourOffId, c.text);
        b->setEnabled(c.enabled);
        board.addAndMakeVisible(*b);
        b->setBounds(4, y, kButtonW, kButtonH);
        b->setState(c.state);
        buttons.push_back(std::move(b));
        y += kButtonH + 4;
    }

    std::vector<std::unique_ptr<juce::ToggleButton>> toggles;
    for (const auto& c : kToggles)
    {
        auto t = std::make_unique<juce::ToggleButton>("AUTO");
        t->setColour(juce::ToggleButton::textColourId, kStone);
        t->setColour(juce::ToggleButton::tickColourId, kOrange);
        t->setToggleState(c.on, juce::dontSendNotification);
        board.addAndMakeVisible(*t);
        t->setBounds(4, y, kToggleW, kToggleH);
        toggles.push_back(std::move(t));
        y += kToggleH + 4;
    }

    std::vector<std::unique_ptr<juce::Slider>> sliders;
    for (const double v : kTrimValues)
    {
        auto s = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
        board.addAndMakeVisible(*s); // as the editor does: the value box then comes from the editor's look
        s->setRange(-24.0, 12.0, 0.1);
        s->setTextBoxStyle(juce::Slider::TextBoxRight, false, 54, 22);
        s->setTextValueSuffix(" dB");
        s->setColour(juce::Slider::trackColourId, kOrange);
        s->setColour(juce::Slider::textBoxTextColourId, kInk);
        s->setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
        s->setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        s->setValue(v, juce::dontSendNotification);
        s->setBounds(4, y, kSliderW, kSliderH);
        sliders.push_back(std::move(s));
        y += kSliderH + 4;
    }

    // The two boxes of the window at their sizes, each with its widest item.
    juce::ComboBox lengthBox, sourceBox;
    for (const auto* t : { "4s", "8s", "16s", "30s" })
        lengthBox.addItem(t, lengthBox.getNumItems() + 1);
    lengthBox.setSelectedId(3, juce::dontSendNotification);
    sourceBox.addItem(juce::String::fromUTF8("BROWSER / WEB \xC2\xB7"), 1);
    sourceBox.setSelectedId(1, juce::dontSendNotification);
    board.addAndMakeVisible(lengthBox);
    board.addAndMakeVisible(sourceBox);
    lengthBox.setBounds(4, y, 46, 22);
    sourceBox.setBounds(58, y, 146, 24);
    y += 24 + 4;

    board.setSize(kSliderW + 8, y);
    const auto img = board.createComponentSnapshot(board.getLocalBounds(), true, 1.0f);
    writeEditorShot(img, "look-and-feel-board");
    EXPECT_TRUE(matchesReferencePicture(img, "look-and-feel-board"));

    for (size_t i = 0; i < buttons.size(); ++i)
    {
        const auto& c = kButtons[i];
        SCOPED_TRACE(c.name);
        const auto r = buttons[i]->getBounds();
        const int midY = r.getCentreY();
        // The 1-pixel outline lies half a pixel in, so the edge pixels show half of it over the fill.
        for (const auto& [px, py] : { std::pair { r.getX(), midY },
                                      { r.getRight() - 1, midY },
                                      { r.getCentreX(), r.getY() },
                                      { r.getCentreX(), r.getBottom() - 1 } })
        {
            if (c.outline)
                EXPECT_TRUE(showsInk(img, { px, py, 1, 1 }, c.inside, *c.outline, 0.4f, 0.6f)) << "outline";
            else
                EXPECT_TRUE(pixelIs(img, px, py, c.inside)) << "no outline";
        }
        EXPECT_TRUE(pixelIs(img, r.getX() + 2, r.getY() + 2, c.inside)) << "fill";
        EXPECT_TRUE(pixelIs(img, r.getRight() - 3, r.getBottom() - 3, c.inside)) << "fill";
        // The text, in the middle of the button, in its own colour (dimmed when disabled).
        EXPECT_TRUE(showsInk(img, r.reduced(6, 4), c.inside, c.text, c.textMin, c.textMax)) << "text";
    }

    for (size_t i = 0; i < toggles.size(); ++i)
    {
        const auto& c = kToggles[i];
        SCOPED_TRACE(c.name);
        const auto r = toggles[i]->getBounds();
        // Circle box (2, h / 2 - 4.5, 9, 9): its middle pixel, its left rim, and the label right of it.
        const int cy = r.getY() + kToggleH / 2;
        EXPECT_TRUE(pixelIs(img, r.getX() + 6, cy - 1, c.centre)) << "circle centre";
        EXPECT_TRUE(showsInk(img, { r.getX(), cy - 2, 3, 4 }, kPlateBg, c.ring, 0.55f)) << "circle rim";
        EXPECT_TRUE(showsInk(img, { r.getX() + 17, r.getY() + 4, kToggleW - 18, kToggleH - 8 }, kPlateBg, c.text, 0.8f))
            << "label";
    }

    const juce::Colour trackColour(TemkoStudioLookAndFeel::kSliderTrack);
    for (size_t i = 0; i < sliders.size(); ++i)
    {
        const double v = kTrimValues[i];
        SCOPED_TRACE("trim " + juce::String(v));
        auto& s = *sliders[i];
        const auto layout = look.getSliderLayout(s);
        const auto area = layout.sliderBounds.toFloat();
        // The track runs from 7 pixels inside the slider area to 7 pixels before its end;
        // 0 dB sits at two thirds of it for -24..+12.
        const float trackX = area.getX() + 7.0f;
        const float trackW = std::max(area.getWidth() - 14.0f, 10.0f);
        const float cy = area.getY() + area.getHeight() * 0.5f;
        const float zeroX = trackX + trackW * 2.0f / 3.0f;
        const float thumbX = juce::jlimit(trackX, trackX + trackW, (float) s.getPositionOfValue(v));
        const int row = s.getY() + (int) std::floor(cy + 0.25f);

        // Probes a sixth, a half and five sixths along the track, each well clear of
        // the thumb, the zero tick and the ends: orange only between 0 dB and the thumb.
        for (const float f : { 1.0f / 6.0f, 0.5f, 5.0f / 6.0f })
        {
            const float x = trackX + f * trackW;
            const bool filled = x > std::min(zeroX, thumbX) && x < std::max(zeroX, thumbX);
            EXPECT_TRUE(pixelIs(img, s.getX() + (int) x, row, filled ? kOrange : trackColour))
                << "at " << f << " of the track";
        }
        // The thumb: a plate disc ringed in the track colour.
        EXPECT_TRUE(pixelIs(img, s.getX() + (int) thumbX, s.getY() + (int) cy, kPlateBg)) << "thumb";
        EXPECT_TRUE(
            showsInk(img, { s.getX() + (int) thumbX - 7, s.getY() + (int) cy - 1, 3, 2 }, kPlateBg, kOrange, 0.6f))
            << "thumb ring";
        // The value text in ink.
        EXPECT_TRUE(showsInk(img, layout.textBoxBounds.translated(s.getX(), s.getY()), kPlateBg, kInk, 0.8f))
            << "value text";
    }

    board.setLookAndFeel(nullptr);
}
