#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pelmora::test
{

/** Synthesised mouse input for one component, in the framework's order:
    down, drag..., up; a double click is two clicks, the second counting 2,
    and then the double-click call after the second up. */
struct Mouse
{
    juce::Component& c;
    juce::Point<float> downAt;
    juce::Time downTime = juce::Time::getCurrentTime();
    int clicks = 1;

    juce::MouseEvent at(int x, int y, bool dragged = false) const
    {
        return { juce::Desktop::getInstance().getMainMouseSource(),
                 juce::Point<float>((float) x, (float) y),
                 {},
                 1.0f,
                 0.0f,
                 0.0f,
                 0.0f,
                 0.0f,
                 &c,
                 &c,
                 juce::Time::getCurrentTime(),
                 downAt,
                 downTime,
                 clicks,
                 dragged };
    }
    void down(int x, int y)
    {
        downAt = { (float) x, (float) y };
        downTime = juce::Time::getCurrentTime();
        c.mouseDown(at(x, y));
    }
    void drag(int x, int y) { c.mouseDrag(at(x, y, true)); }
    void up(int x, int y) { c.mouseUp(at(x, y)); }
    void click(int x, int y) { down(x, y), up(x, y); }
    void doubleClick(int x, int y)
    {
        clicks = 1;
        click(x, y);
        clicks = 2;
        click(x, y);
        c.mouseDoubleClick(at(x, y));
        clicks = 1;
    }
};

} // namespace pelmora::test
