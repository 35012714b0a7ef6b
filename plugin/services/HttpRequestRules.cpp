/*
 * Checks outgoing HTTP requests before they reach the transport, with no state beyond the two
 * error texts. The URL is tested in three stages: raw bytes, then scheme, then a non-empty host.
 * The method and header map are reduced to forms that cannot break the request's wire format.
 */
#include "HttpRequestRules.h"

#include "TextChecks.h"

#include <algorithm>

namespace pelmora
{

const char* const kInvalidUrlText = "Invalid URL";
const char* const kUnsupportedUrlText = "Unsupported URL";

namespace
{
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isTokenChar(char c)
{
    // Besides letters and digits, only these symbols make up a token, so "X-Api_Key" passes but a
    // name holding a space or colon does not.
    static const std::string kSymbols = "!#$%&'*+-.^_`|~";
    return isAlpha(c) || isDigit(c) || kSymbols.find(c) != std::string::npos;
}

bool isToken(const std::string& text) { return ! text.empty() && std::all_of(text.begin(), text.end(), isTokenChar); }

std::string lowerCase(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}
} // namespace

std::string checkRequestUrl(const std::string& url)
{
    if (url.empty())
        return kInvalidUrlText;
    for (const char c : url)
    {
        const auto byte = static_cast<unsigned char>(c);
        // This catches control characters, space, DEL and every raw UTF-8 byte, so a non-ASCII
        // address must arrive already percent-encoded.
        if (byte <= 0x20 || byte >= 0x7F)
            return kInvalidUrlText;
    }

    const auto separator = url.find("://");
    if (separator == std::string::npos || separator == 0 || ! isAlpha(url[0]))
        return kInvalidUrlText;
    const auto scheme = url.substr(0, separator);
    if (! std::all_of(scheme.begin(), scheme.end(),
                      [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }))
        return kInvalidUrlText;

    const auto lowerScheme = lowerCase(scheme);
    if (lowerScheme != "http" && lowerScheme != "https")
        return kUnsupportedUrlText;

    const auto authorityStart = separator + 3;
    const auto authorityEnd = url.find_first_of("/?#", authorityStart);
    const auto authority = url.substr(
        authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
    const auto at = authority.rfind('@');
    const auto hostAndPort = at == std::string::npos ? authority : authority.substr(at + 1);
    if (hostAndPort.empty() || hostAndPort[0] == ':')
        return kInvalidUrlText;
    return {};
}

std::string requestMethod(const std::string& method) { return isToken(method) ? method : "GET"; }

std::vector<std::string> requestHeaderLines(const HttpHeaders& headers)
{
    std::vector<std::string> lines;
    for (const auto& [key, value] : headers)
    {
        if (! isToken(key))
            continue;

        // The explicit length of 3 keeps NUL in the search set; a plain C string would end before
        // it.
        const bool refused = ! isValidUtf8(value) || value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
        if (refused)
            lines.push_back(key + ":");
        else if (value.empty())
            lines.push_back(key + ";");
        else
            lines.push_back(key + ": " + value);
    }
    return lines;
}

} // namespace pelmora
