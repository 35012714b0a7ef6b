/*
 * Eight named colours for the draw namespace, each an opaque ARGB constant that every including
 * translation unit gets its own copy of.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace pelmora::draw
{
const juce::Colour kPaperBg { 0xFFECEBE6 };
const juce::Colour kPlateBg { 0xFFF5F4F0 };
const juce::Colour kInsetBg { 0xFFE3E2DC };
const juce::Colour kLineCol { 0xFFCECCC3 };
const juce::Colour kGridCol { 0xFFD5D3CB };
const juce::Colour kInk { 0xFF1B1B19 };
const juce::Colour kStone { 0xFF7A7972 };
const juce::Colour kOrange { 0xFFE65A1E };
} // namespace pelmora::draw
