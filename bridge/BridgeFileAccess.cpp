/*
 * Reads and writes the shared bridge file's text fields and application list one element at a time
 * through storeField and loadField, and turns arbitrary bytes into valid, printable UTF-8. Text
 * fields are fixed width, NUL-padded, and cut only on a character boundary. The application list
 * is published under a sequence counter that is odd while entries are being written and even once
 * they and the count are complete.
 */
#include "BridgeFileAccess.h"

#include <algorithm>

namespace pelmora
{
namespace
{

// For example, with maxBytes 3 and the bytes "ab" C3 A9, text[3] is the continuation byte A9, so
// the cut backs up to 2 and drops the split character whole.
size_t utf8SafeLength(std::string_view text, size_t maxBytes) noexcept
{
    if (text.size() <= maxBytes)
        return text.size();
    size_t cut = maxBytes;
    // Back up to the lead byte of a sequence the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

} // namespace

void writeTextField(char* field, size_t width, std::string_view text) noexcept
{
    if (width == 0)
        return;
    // Clearing the whole field first leaves no bytes of a longer earlier text. Cutting at width -
    // 1 keeps at least one trailing NUL.
    for (size_t i = 0; i < width; ++i)
        storeField(field[i], '\0');
    const auto n = utf8SafeLength(text, width - 1);
    for (size_t i = 0; i < n; ++i)
        storeField(field[i], text[i]);
}

std::string readTextField(const char* field, size_t width)
{
    std::string out;
    out.reserve(width);
    // Stops at the first NUL or at width, so a field with no terminator still yields at most width
    // bytes.
    for (size_t i = 0; i < width; ++i)
    {
        const char c = loadField(field[i]);
        if (c == '\0')
            break;
        out.push_back(c);
    }
    return out;
}

void publishAppListEntries(SharedAudioBridge& file, const AppListEntry* entries, size_t count) noexcept
{
    auto s = loadField(file.appListSeq);
    // A writer that died mid-publication left the counter odd; restart from the
    // next even value so readers see odd only while we write.
    if ((s & 1u) != 0)
        ++s;
    // The release fence keeps the odd marker ahead of every entry store.
    storeField(file.appListSeq, s + 1);
    std::atomic_thread_fence(std::memory_order_release);

    // Entries past kMaxApps are dropped, and the stored count matches what was written.
    const auto n = std::min(count, static_cast<size_t>(kMaxApps));
    for (size_t i = 0; i < n; ++i)
    {
        auto& entry = file.apps[i];
        writeTextField(entry.label, kLabelBytes, entries[i].label);
        writeTextField(entry.id, kIdBytes, entries[i].id);
        storeField(entry.processCount, entries[i].processCount);
        storeField(entry.active, entries[i].active ? 1u : 0u);
    }
    storeField(file.appCount, static_cast<uint32_t>(n));
    // The release store makes the entries and the count visible before the even value.
    storeField(file.appListSeq, s + 2, std::memory_order_release);
}

void incrementCommandSeq(SharedAudioBridge& file) noexcept
{
    // A single atomic read-modify-write keeps concurrent increments from being lost.
    std::atomic_ref<uint32_t>(file.commandSeq).fetch_add(1, std::memory_order_seq_cst);
}

} // namespace pelmora

namespace pelmora
{

// Replaces each invalid lead byte, truncated sequence, overlong form, surrogate, value above
// U+10FFFF, and C0, DEL or C1 control with U+FFFD. Every other sequence is kept byte for byte.
std::string sanitizeUtf8(std::string_view text)
{
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80)
        {
            if (b0 < 0x20 || b0 == 0x7F)
                out += kReplacement;
            else
                out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }

        size_t length = 0;
        uint32_t cp = 0, minimum = 0;
        // A continuation byte or any byte from F8 up leaves length at 0 and is therefore invalid.
        if ((b0 & 0xE0) == 0xC0) { length = 2; cp = b0 & 0x1F; minimum = 0x80; }
        else if ((b0 & 0xF0) == 0xE0) { length = 3; cp = b0 & 0x0F; minimum = 0x800; }
        else if ((b0 & 0xF8) == 0xF0) { length = 4; cp = b0 & 0x07; minimum = 0x10000; }

        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k)
        {
            const auto b = static_cast<unsigned char>(text[i + k]);
            valid = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        // For example, C0 80 decodes to 0, which is below the minimum of 0x80, so this overlong
        // form is rejected.
        valid = valid && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!valid)
        {
            out += kReplacement;
            // Only the lead byte is consumed, so the following bytes are checked again on their
            // own.
            ++i;
            continue;
        }
        // For example, C2 85 decodes to U+0085 and is replaced.
        if (cp >= 0x80 && cp < 0xA0) // C1 controls
            out += kReplacement;
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace pelmora
