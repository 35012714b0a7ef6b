#include "../../tools/host/HostedPlugin.h"

#include <gtest/gtest.h>

TEST(RealHost, BundleLinks)
{
    EXPECT_EQ(pelmora::host::checkBinaryLinks(pelmora::host::builtBundle()), juce::String());
}
