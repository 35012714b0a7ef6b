#pragma once

#include "MediaKeys.h"

#include <utility>
#include <vector>

namespace pelmora::test
{

/** Records posted key events; trust is set by the test. */
class FakeMediaKeys final : public MediaKeys
{
public:
    bool trusted = true;
    std::vector<std::pair<int, bool>> events; // key code, down

    bool isTrusted() override { return trusted; }
    void postKey(int keyCode, bool down) override { events.emplace_back(keyCode, down); }
};

} // namespace pelmora::test
