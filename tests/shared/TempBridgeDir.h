/*
 * Makes a unique folder under the system temp directory with mkdtemp and removes it, contents and
 * all, on destruction.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace pelmora::test
{

/** A private scratch directory for one test's bridge files. */
class TempBridgeDir
{
public:
    TempBridgeDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tesmar-shared-XXXXXX").string();
        // If mkdtemp fails, dir stays empty, and file() then yields a bare relative name.
        if (::mkdtemp(tmpl.data()) != nullptr)
            dir = tmpl;
    }
    ~TempBridgeDir()
    {
        std::error_code ec;
        if (! dir.empty())
            std::filesystem::remove_all(dir, ec);
    }

    std::string file(const std::string& name = "bridge.shm") const { return (dir / name).string(); }

    std::filesystem::path dir;
};

} // namespace pelmora::test
