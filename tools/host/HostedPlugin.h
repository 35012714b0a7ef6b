#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>
#include <elf.h>

namespace pelmora::host
{

/** The bundle built with this tree: three levels above its shared object. */
inline juce::File builtBundle()
{
#ifdef TESMAR_VST3_BINARY
    return juce::File(TESMAR_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
#else
    return {};
#endif
}

/** The shared object inside a Linux VST3 bundle. */
inline juce::File bundleBinary(const juce::File& bundle)
{
    return bundle.getChildFile("Contents/x86_64-linux").getChildFile(bundle.getFileNameWithoutExtension() + ".so");
}

/** dlopen with RTLD_NOW first: an unresolved symbol shows here with its name
    instead of as a silent load failure in a host. Returns the error text or "". */
inline juce::String checkBinaryLinks(const juce::File& bundle)
{
    const auto so = bundleBinary(bundle);
    void* h = dlopen(so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr)
        return juce::String(dlerror());
    dlclose(h);
    return {};
}

/** The DT_NEEDED entries of a 64-bit ELF shared object, in order; empty when
    the file cannot be read as one. */
inline juce::StringArray neededLibraries(const juce::File& so)
{
    juce::MemoryBlock data;
    if (! so.loadFileAsData(data) || data.getSize() < sizeof(Elf64_Ehdr))
        return {};
    const auto* bytes = static_cast<const char*>(data.getData());
    const auto size = data.getSize();
    const auto fits = [size](juce::uint64 offset, juce::uint64 length)
    { return offset <= size && length <= size - offset; };

    Elf64_Ehdr header;
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_shentsize != sizeof(Elf64_Shdr)
        || ! fits(header.e_shoff, (juce::uint64) header.e_shnum * sizeof(Elf64_Shdr)))
        return {};
    const auto section = [&](int index)
    {
        Elf64_Shdr s;
        std::memcpy(&s, bytes + header.e_shoff + (size_t) index * sizeof s, sizeof s);
        return s;
    };

    juce::StringArray needed;
    for (int i = 0; i < header.e_shnum; ++i)
    {
        const auto dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= header.e_shnum
            || ! fits(dynamic.sh_offset, dynamic.sh_size))
            continue;
        const auto strings = section((int) dynamic.sh_link);
        if (! fits(strings.sh_offset, strings.sh_size))
            continue;
        for (juce::uint64 at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn))
        {
            Elf64_Dyn entry;
            std::memcpy(&entry, bytes + dynamic.sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < strings.sh_size)
            {
                const char* name = bytes + strings.sh_offset + entry.d_un.d_val;
                needed.add(juce::String::fromUTF8(name, (int) strnlen(name, strings.sh_size - entry.d_un.d_val)));
            }
        }
    }
    return needed;
}

inline std::unique_ptr<juce::AudioPluginInstance> loadBundle(juce::VST3PluginFormat& format, const juce::File& bundle,
                                                             double rate, int block, juce::String& error,
                                                             juce::PluginDescription* descOut = nullptr)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no plug-in classes found in " + bundle.getFullPathName();
        return nullptr;
    }
    if (descOut != nullptr)
        *descOut = *types[0];
    return format.createInstanceFromDescription(*types[0], rate, block, error);
}

/** The VST3 parameter id the wrapper gives a JUCE parameter id. */
inline juce::String vst3ParamIdFor(const juce::String& juceId)
{
    return juce::String(static_cast<juce::uint32>(juceId.hashCode()) & 0x7fffffffu);
}

inline juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin, const juce::String& juceId)
{
    const auto wanted = vst3ParamIdFor(juceId);
    for (auto* p : plugin.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            if (withId->getParameterID() == wanted)
                return p;
    return nullptr;
}

/** Plain value (dB, 0/1, or a choice index) to the host's normalised value. */
inline float normalisedFor(juce::AudioProcessorParameter& p, const juce::String& text)
{
    const int steps = p.getNumSteps();
    const bool discrete = steps > 1 && steps < juce::AudioProcessor::getDefaultNumParameterSteps();
    if (discrete && text.isNotEmpty() && text.containsOnly("0123456789"))
        return juce::jlimit(0.0f, 1.0f, (float) text.getIntValue() / (float) (steps - 1));
    return p.getValueForText(text);
}

/** The component state inside a hosted VST3 state block (base64 under "IComponent"). */
inline juce::MemoryBlock componentOf(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (auto host = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize()))
        if (auto* xml = host->getChildByName("IComponent"))
            component.fromBase64Encoding(xml->getAllSubText());
    return component;
}

/** Rewrites the plug-in's "PelmoraState" document inside a hosted VST3 state
    block, as a saved project would carry it. The host block wraps the component
    state (base64 under "IComponent"): the plug-in's document followed by the
    framework's private tail, which is kept. `edit` returns false to refuse.
    Returns an empty block when the state has an unexpected shape. */
template <typename Edit>
juce::MemoryBlock editHostedState(const juce::MemoryBlock& hostState, Edit&& edit)
{
    auto host = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize());
    auto* componentXml = host != nullptr ? host->getChildByName("IComponent") : nullptr;
    if (componentXml == nullptr)
        return {};
    juce::MemoryBlock component;
    if (! component.fromBase64Encoding(componentXml->getAllSubText()) || component.getSize() < 9)
        return {};
    auto state = juce::AudioProcessor::getXmlFromBinary(component.getData(), (int) component.getSize());
    if (state == nullptr || state->getTagName() != "PelmoraState")
        return {};
    const auto xmlPart =
        (size_t) juce::ByteOrder::littleEndianInt(static_cast<const char*>(component.getData()) + 4) + 9;
    if (xmlPart > component.getSize() || ! edit(*state))
        return {};

    juce::MemoryBlock newComponent;
    juce::AudioProcessor::copyXmlToBinary(*state, newComponent);
    newComponent.append(static_cast<const char*>(component.getData()) + xmlPart, component.getSize() - xmlPart);
    componentXml->deleteAllTextElements();
    componentXml->addTextElement(newComponent.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(*host, out);
    return out;
}

} // namespace pelmora::host
