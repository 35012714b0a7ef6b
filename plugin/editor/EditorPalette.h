#pragma once

// Colours and glyphs shared by every part of the editor (window, look-and-feel,
// overlay). Header-only so each implementation file of the editor sees the
// same values.

#include <juce_graphics/juce_graphics.h>

namespace pelmora::editor
{

inline const juce::Colour kPaperBg { 0xFFECEBE6 };
inline const juce::Colour kPlateBg { 0xFFF5F4F0 };
inline const juce::Colour kInsetBg { 0xFFE3E2DC };
inline const juce::Colour kLineCol { 0xFFCECCC3 };
inline const juce::Colour kGridCol { 0xFFD5D3CB };
inline const juce::Colour kInk { 0xFF1B1B19 };
inline const juce::Colour kStone { 0xFF7A7972 };
inline const juce::Colour kOrange { 0xFFE65A1E };
inline const juce::Colour kGreenSubtle { 0xFF2B7A4B };

// Built from UTF-8 bytes so the source file's encoding never matters.
inline const juce::String kMidDot = juce::String::fromUTF8("\xC2\xB7");       // U+00B7
inline const juce::String kSpacedDot = juce::String::fromUTF8(" \xC2\xB7 ");  // space U+00B7 space
inline const juce::String kArrow = juce::String::fromUTF8(" \xE2\x86\x92 ");  // space U+2192 space
inline const juce::String kTriDown = juce::String::fromUTF8("\xE2\x96\xBE");  // U+25BE
inline const juce::String kTriRight = juce::String::fromUTF8("\xE2\x96\xB8"); // U+25B8

} // namespace pelmora::editor
