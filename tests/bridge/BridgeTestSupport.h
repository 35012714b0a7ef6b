#pragma once

#include "AppGrouping.h"
#include "BridgeProtocol.h"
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
        if (! dir.empty())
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
    BridgeAppEntry entries[kMaxApps];
    const int n = readAppList(file, entries);
    std::vector<AppListEntry> list;
    for (int i = 0; i < n; ++i)
        list.push_back({ entries[i].label, entries[i].id, entries[i].processCount, entries[i].active != 0 });
    return list;
}

} // namespace pelmora::test
