#pragma once

// Probes for rendered pictures: exact colours where a shape covers a whole
// pixel, and blends where text or a thin line covers only part of one.

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pelmora::test
{

/** True when two colours differ by at most tol in every channel. */
inline bool closeTo(juce::Colour a, juce::Colour b, int tol = 2)
{
    return std::abs(a.getRed() - b.getRed()) <= tol && std::abs(a.getGreen() - b.getGreen()) <= tol
           && std::abs(a.getBlue() - b.getBlue()) <= tol && std::abs(a.getAlpha() - b.getAlpha()) <= tol;
}

inline testing::AssertionResult pixelIs(const juce::Image& img, int x, int y, juce::Colour expected, int tol = 2)
{
    const auto got = img.getPixelAt(x, y);
    if (closeTo(got, expected, tol))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << got.toDisplayString(true)
                                       << ", expected " << expected.toDisplayString(true);
}

/** The pixel of r that differs most from ground. */
inline juce::Colour strongestPixel(const juce::Image& img, juce::Rectangle<int> r, juce::Colour ground)
{
    juce::Colour best = ground;
    int bestDistance = -1;
    r = r.getIntersection(img.getBounds());
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
        {
            const auto c = img.getPixelAt(x, y);
            const int d = std::abs(c.getRed() - ground.getRed()) + std::abs(c.getGreen() - ground.getGreen())
                          + std::abs(c.getBlue() - ground.getBlue());
            if (d > bestDistance)
            {
                bestDistance = d;
                best = c;
            }
        }
    return best;
}

/** True when every pixel of r is within tol of expected. */
inline testing::AssertionResult allPixelsAre(const juce::Image& img, juce::Rectangle<int> r, juce::Colour expected,
                                             int tol = 2)
{
    const auto px = strongestPixel(img, r, expected);
    if (closeTo(px, expected, tol))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << r.toString() << " holds " << px.toDisplayString(true) << ", expected only "
                                       << expected.toDisplayString(true);
}

/** How far the strongest pixel of r goes from ground towards ink (0 ground, 1 ink),
    measured on the channel where the two differ most; and whether every channel
    agrees with that blend. Text and thin strokes cover pixels only in part, so
    this tells their colour without asking for a fully covered pixel. */
inline testing::AssertionResult showsInk(const juce::Image& img, juce::Rectangle<int> r, juce::Colour ground,
                                         juce::Colour ink, float minAmount, float maxAmount = 1.05f, int tol = 8)
{
    const auto px = strongestPixel(img, r, ground);
    const int dr = ink.getRed() - ground.getRed(), dg = ink.getGreen() - ground.getGreen(),
              db = ink.getBlue() - ground.getBlue();
    const int big = std::max({ std::abs(dr), std::abs(dg), std::abs(db) });
    float amount = 0.0f;
    if (big == std::abs(dr))
        amount = (float) (px.getRed() - ground.getRed()) / (float) dr;
    else if (big == std::abs(dg))
        amount = (float) (px.getGreen() - ground.getGreen()) / (float) dg;
    else
        amount = (float) (px.getBlue() - ground.getBlue()) / (float) db;

    int error = 0;
    error = std::max(error, std::abs(px.getRed() - (ground.getRed() + (int) std::lround(amount * (float) dr))));
    error = std::max(error, std::abs(px.getGreen() - (ground.getGreen() + (int) std::lround(amount * (float) dg))));
    error = std::max(error, std::abs(px.getBlue() - (ground.getBlue() + (int) std::lround(amount * (float) db))));

    if (amount >= minAmount && amount <= maxAmount && error <= tol)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "strongest pixel of " << r.toString() << " is " << px.toDisplayString(true)
                                       << ": " << amount << " of the way from " << ground.toDisplayString(true)
                                       << " to " << ink.toDisplayString(true) << " (off by " << error << "), expected "
                                       << minAmount << " to " << maxAmount;
}

/** Red minus blue: the palette's greys and ink stay within 10, orange reaches 200. */
inline int maxWarmth(const juce::Image& img, juce::Rectangle<int> r)
{
    int best = -255;
    r = r.getIntersection(img.getBounds());
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
        {
            const auto c = img.getPixelAt(x, y);
            best = std::max(best, c.getRed() - c.getBlue());
        }
    return best;
}

} // namespace pelmora::test
