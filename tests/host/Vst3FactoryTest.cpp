// Reads the bundle's VST3 factory directly, as a DAW's scanner does.
#include "HostedPlugin.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

namespace
{
using namespace Steinberg;

// Owns one dlopen handle and the factory taken from it. The constructor can leave either or both
// null on failure, so the test asserts each one before using it.
struct LoadedModule
{
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;

    LoadedModule()
    {
        const auto so = pelmora::host::bundleBinary(pelmora::host::builtBundle());
        // RTLD_NOW binds every symbol at load, so an unresolved symbol fails here, where dlerror
        // reports it, rather than partway through the test.
        handle = dlopen(so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        using EntryFn = bool (*)(void*);
        using FactoryFn = IPluginFactory* (*) ();
        auto entry = reinterpret_cast<EntryFn>(dlsym(handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<FactoryFn>(dlsym(handle, "GetPluginFactory"));
        // The factory is requested only after ModuleEntry reports success, the order a scanner
        // follows.
        if (entry != nullptr && getFactory != nullptr && entry(handle))
            factory = getFactory();
    }

    // The factory reference is released before ModuleExit and dlclose, because release is code
    // inside the module.
    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();
        if (handle != nullptr)
        {
            if (auto exitFn = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit")))
                exitFn();
            dlclose(handle);
        }
    }
};

} // namespace

TEST(Vst3Factory, VendorClassesAndIds)
{
    for (int round = 0; round < 2; ++round) // load and unload twice
    {
        // The module is scoped inside the loop, so each round's destructor unloads the bundle
        // before the next round loads it again.
        LoadedModule module;
        ASSERT_NE(module.handle, nullptr) << dlerror();
        ASSERT_NE(module.factory, nullptr);

        PFactoryInfo info {};
        ASSERT_EQ(module.factory->getFactoryInfo(&info), kResultOk);
        EXPECT_STREQ(info.vendor, "RorozovUri");
        EXPECT_STREQ(info.url, "");
        EXPECT_STREQ(info.email, "");

        ASSERT_EQ(module.factory->countClasses(), 2);

        IPluginFactory2* factory2 = nullptr;
        // The category and version fields need IPluginFactory2. The query adds a reference, which
        // is released after the loop.
        ASSERT_EQ(module.factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)), kResultOk);
        ASSERT_NE(factory2, nullptr);

        std::vector<std::string> categories;
        std::vector<std::string> prefixes;
        for (int i = 0; i < 2; ++i)
        {
            PClassInfo2 ci {};
            ASSERT_EQ(factory2->getClassInfo2(i, &ci), kResultOk);
            categories.emplace_back(ci.category);
            EXPECT_STREQ(ci.name, "Tesmar AB");
            EXPECT_STREQ(ci.subCategories, "Fx");
            EXPECT_STREQ(ci.version, "0.2.0");
            EXPECT_STREQ(ci.vendor, "RorozovUri");
            // Eight bytes of the framework's prefix, then the manufacturer and plug-in codes.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(ci.cid) + 8, 8), "OsLbTsAB");
            // Each class's first eight cid bytes are kept, because the trailing eight are expected
            // to match across both classes.
            prefixes.emplace_back(reinterpret_cast<const char*>(ci.cid), 8);
        }
        factory2->release();

        EXPECT_NE(std::find(categories.begin(), categories.end(), "Audio Module Class"), categories.end());
        EXPECT_NE(std::find(categories.begin(), categories.end(), "Component Controller Class"), categories.end());
        // Since both classes share the manufacturer and plug-in codes, only the prefix tells the
        // processor's id from the controller's.
        EXPECT_NE(prefixes[0], prefixes[1]);
    }
}
