#pragma once

#include <map>
#include <string>
#include <vector>

namespace pelmora
{

using HttpHeaders = std::map<std::string, std::string>;

extern const char* const kInvalidUrlText;
extern const char* const kUnsupportedUrlText;

/** Empty when the address may be requested, else the error text for the
    caller: kInvalidUrlText when it does not parse (control characters,
    spaces, raw non-ASCII bytes, no scheme, no host), kUnsupportedUrlText for
    a scheme other than http and https. */
std::string checkRequestUrl(const std::string& url);

/** The method when it is a valid token, else "GET". */
std::string requestMethod(const std::string& method);

/** Header lines in key order. A key that is not a valid field name is left
    out; a value holding CR, LF, NUL or invalid UTF-8 is refused and its field
    cleared ("Key:"), and an empty value is sent empty ("Key;"). */
std::vector<std::string> requestHeaderLines(const HttpHeaders& headers);

} // namespace pelmora
