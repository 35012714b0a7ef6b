// The quick-reference overlay: layout, drawing, keys and clicks.
#include "InfoManualOverlay.h"

namespace pelmora
{

InfoManualOverlay::InfoManualOverlay()
{
    setWantsKeyboardFocus(true);
}

void InfoManualOverlay::mouseMove(const juce::MouseEvent&) {}

void InfoManualOverlay::mouseDown(const juce::MouseEvent&) {}

void InfoManualOverlay::paint(juce::Graphics&) {}

bool InfoManualOverlay::keyPressed(const juce::KeyPress&)
{
    return false;
}

void InfoManualOverlay::resized() {}

} // namespace pelmora
