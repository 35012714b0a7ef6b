#pragma once

// The bridge executable's shared file as the plug-in sees it, for tests that
// run the bridge against a private audio server.

#include "BridgeProtocol.h"
#include "SharedMemoryHandle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace pelmora::test
{

/** Maps the file at its first use (the bridge creates it) and keeps it mapped. */
class BridgeFileView
{
public:
    SharedAudioBridge& at(const std::string& path)
    {
        if (handle_ == nullptr)
        {
            handle_ = std::make_unique<SharedMemoryHandle>(path);
            EXPECT_TRUE(handle_->openOrCreate()) << path;
        }
        return *handle_->data();
    }

private:
    std::unique_ptr<SharedMemoryHandle> handle_;
};

/** The file announces a running capture of the test player (named spotify). */
inline bool capturingSpotify(const SharedAudioBridge& file)
{
    return loadField(file.tapActive) == 1 && readTextField(file.statusText, kStatusBytes) == "Tapping Spotify (1 proc)";
}

/** The ring's write index moves within 100 ms. */
inline bool ringMoves(const SharedAudioBridge& file)
{
    const auto before = loadWriteIndex(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return loadWriteIndex(file) > before;
}

} // namespace pelmora::test
