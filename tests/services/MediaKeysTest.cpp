#include "linux/XTestMediaKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace pelmora;

namespace
{
/** Sets or clears DISPLAY for its lifetime. */
class ScopedDisplay
{
public:
    explicit ScopedDisplay(const char* value)
    {
        if (const char* old = std::getenv("DISPLAY"))
            previous = old;
        if (value != nullptr)
            ::setenv("DISPLAY", value, 1);
        else
            ::unsetenv("DISPLAY");
    }

    ~ScopedDisplay()
    {
        if (previous.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", previous.c_str(), 1);
    }

private:
    std::string previous;
};

} // namespace

TEST(XTestMediaKeys, WithoutADisplayNothingIsTrusted)
{
    XTestMediaKeys keys;
    ScopedDisplay none(nullptr);
    EXPECT_FALSE(keys.isTrusted());
    keys.postKey(16, true); // harmless without a display
    keys.postKey(16, false);
}
