#include "CurlHttpTransport.h"

#include <curl/curl.h>

namespace pelmora
{

namespace
{
struct Transfer
{
    std::string body;
    bool tooLarge = false;
    const std::atomic<bool>* cancelled = nullptr;
};

size_t collectBody(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer.body.size() + bytes > CurlHttpTransport::kMaxBodyBytes)
    {
        transfer.tooLarge = true;
        return 0; // aborts the transfer
    }
    transfer.body.append(data, bytes);
    return bytes;
}

int checkCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}
} // namespace

CurlHttpTransport::CurlHttpTransport() { curl_global_init(CURL_GLOBAL_DEFAULT); }

CurlHttpTransport::~CurlHttpTransport() { curl_global_cleanup(); }

void CurlHttpTransport::cancelAll() { cancelled.store(true); }

HttpResponse CurlHttpTransport::perform(const HttpRequest& request)
{
    HttpResponse response;
    if (cancelled.load())
    {
        response.error = "Request cancelled";
        return response;
    }

    CURL* curl = curl_easy_init();
    if (curl == nullptr)
    {
        response.error = "Could not start the request";
        return response;
    }

    Transfer transfer;
    transfer.cancelled = &cancelled;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_slist* headers = nullptr;
    for (const auto& line : request.headerLines)
        headers = curl_slist_append(headers, line.c_str());

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs > 0 ? request.timeoutMs : 1));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    if (headers != nullptr)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const std::string method = request.method.empty() ? "GET" : request.method;
    if (method == "HEAD")
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (method != "GET" || ! request.body.empty())
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());

    if (! request.body.empty())
    {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }

    const CURLcode result = curl_easy_perform(curl);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.statusCode = static_cast<int>(status);

    if (result != CURLE_OK)
    {
        if (transfer.tooLarge)
            response.error = "Response too large";
        else if (result == CURLE_ABORTED_BY_CALLBACK)
            response.error = "Request cancelled";
        else
            response.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
    }
    else if (! transfer.body.empty())
    {
        response.body = std::move(transfer.body);
    }

    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return response;
}

} // namespace pelmora
