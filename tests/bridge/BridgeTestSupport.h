#pragma once

#include "BridgeFileAccess.h"
#include "SharedAudioBridge.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace pelmora::test
{

/** A scratch directory with the path of a bridge file inside it; removed on exit. */
class TempBridgeFile
{
public:
    TempBridgeFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tesmar-bridge-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            dir = pattern;
        path = dir + "/bridge.shm";
    }
    ~TempBridgeFile()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }

    std::string dir;
    std::string path;
};

/** A zeroed record in ordinary memory for tests of the file protocols. */
inline std::unique_ptr<SharedAudioBridge> makeBridgeRecord()
{
    auto record = std::make_unique<SharedAudioBridge>();
    std::memset(record.get(), 0, sizeof(SharedAudioBridge));
    return record;
}

/** The published list as a reader copies it. */
inline std::vector<AppListEntry> publishedList(const SharedAudioBridge& file)
{
    std::vector<AppListEntry> list;
    const auto n = std::min<uint32_t>(file.appCount, kMaxApps);
    for (uint32_t i = 0; i < n; ++i)
    {
        const auto& e = file.apps[i];
        list.push_back({ readTextField(e.label, kLabelBytes), readTextField(e.id, kIdBytes), e.processCount,
                         e.active != 0 });
    }
    return list;
}

} // namespace pelmora::test
