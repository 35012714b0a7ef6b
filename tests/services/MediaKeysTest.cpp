/*
 * Checks that XTestMediaKeys reports untrusted when DISPLAY is unset, and that posting keys then
 * does nothing harmful.
 */
#include "ScopedEnvironment.h"
#include "linux/XTestMediaKeys.h"

#include <gtest/gtest.h>

using namespace pelmora;

TEST(XTestMediaKeys, WithoutADisplayNothingIsTrusted)
{
    XTestMediaKeys keys;
    test::ScopedEnvironmentVariable none("DISPLAY", nullptr);
    EXPECT_FALSE(keys.isTrusted());
    keys.postKey(16, true); // harmless without a display
    keys.postKey(16, false);
}
