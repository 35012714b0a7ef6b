/*
 * Sends HTTP requests through libcurl's easy API, opened at run time with dlopen. The first
 * perform binds the needed symbols once into a Library. Each request then gets its own easy handle
 * and a stack Transfer that collects the body up to kMaxBodyBytes. A progress callback aborts the
 * request once cancelAll has set the shared flag. Failures come back as text in
 * HttpResponse::error.
 */
#include "CurlHttpTransport.h"

// Only for curl's types and constants: the functions come from dlopen.
#include <curl/curl.h>

#include <dlfcn.h>

#include <type_traits>

namespace pelmora
{

/** The few libcurl functions the transport calls, looked up by name. */
struct CurlHttpTransport::Library
{
    // Each pointer has the exact type of its curl.h declaration, so calls through it are
    // type-checked.
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_global_cleanup) globalCleanup = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_perform) easyPerform = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
};

namespace
{
// Per-request state that both callbacks reach through their user pointer. It lives on perform's
// stack, which outlasts curl_easy_perform.
struct Transfer
{
    std::string body;
    bool tooLarge = false;
    const std::atomic<bool>* cancelled = nullptr;
};

// size*count is the chunk length. Returning any other count makes curl stop the transfer with an
// error, and tooLarge tells perform why. Example: with kMaxBodyBytes - 10 bytes kept, a 16-byte
// chunk sets tooLarge and keeps none of it.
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

// A nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK. This callback runs only
// because NOPROGRESS is set to 0.
int checkCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

std::unique_ptr<CurlHttpTransport::Library> openLibrary(const std::string& name, std::string& error)
{
    // RTLD_NOW resolves curl's own dependencies at load time, and RTLD_LOCAL keeps its symbols
    // from resolving anyone else's.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* reason = dlerror();
        error = "Could not load " + name + (reason != nullptr ? std::string(": ") + reason : std::string());
        return nullptr;
    }

    auto library = std::make_unique<CurlHttpTransport::Library>();
    bool complete = true;
    const auto bind = [&](auto& function, const char* symbol)
    {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, symbol));
        complete = complete && function != nullptr;
    };
    bind(library->globalInit, "curl_global_init");
    bind(library->globalCleanup, "curl_global_cleanup");
    bind(library->easyInit, "curl_easy_init");
    bind(library->easySetopt, "curl_easy_setopt");
    bind(library->easyPerform, "curl_easy_perform");
    bind(library->easyGetinfo, "curl_easy_getinfo");
    bind(library->easyStrerror, "curl_easy_strerror");
    bind(library->easyCleanup, "curl_easy_cleanup");
    bind(library->slistAppend, "curl_slist_append");
    bind(library->slistFreeAll, "curl_slist_free_all");
    if (! complete)
    {
        // Clears the error state that a failed dlsym leaves behind.
        dlerror();
        dlclose(handle); // none of it was called
        error = name + " is not a usable libcurl";
        return nullptr;
    }
    // Kept mapped from here on: curl and the TLS library it brings are never
    // unloaded from under a host whose threads may still hold their state.
    if (library->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    {
        error = "Could not start libcurl";
        return nullptr;
    }
    return library;
}
} // namespace

CurlHttpTransport::CurlHttpTransport(std::string name) : libraryName(std::move(name)) {}

CurlHttpTransport::~CurlHttpTransport()
{
    if (loaded != nullptr)
        loaded->globalCleanup();
}

const CurlHttpTransport::Library* CurlHttpTransport::library()
{
    // call_once runs the load a single time: a failed load is never retried, and later requests
    // get the same loadError. Concurrent first callers wait until the load ends.
    std::call_once(loadOnce, [this] { loaded = openLibrary(libraryName, loadError); });
    return loaded.get();
}

// The flag is never cleared. Running transfers stop at their next progress callback, and every
// later perform fails at once.
void CurlHttpTransport::cancelAll() { cancelled.store(true); }

HttpResponse CurlHttpTransport::perform(const HttpRequest& request)
{
    HttpResponse response;
    if (cancelled.load())
    {
        response.error = "Request cancelled";
        return response;
    }

    const auto* lib = library();
    if (lib == nullptr)
    {
        response.error = loadError;
        return response;
    }

    // A handle per request means perform calls on different threads share no curl state.
    CURL* curl = lib->easyInit();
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
        headers = lib->slistAppend(headers, line.c_str());

    lib->easySetopt(curl, CURLOPT_URL, request.url.c_str());
    // Both the first request and every redirect are limited to http and https.
    lib->easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib->easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib->easySetopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Stops curl from using signals for its timeouts.
    lib->easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A timeout of zero or less becomes 1 ms, because curl reads 0 as no timeout at all.
    lib->easySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs > 0 ? request.timeoutMs : 1));
    lib->easySetopt(curl, CURLOPT_ERRORBUFFER, errorText);
    lib->easySetopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    lib->easySetopt(curl, CURLOPT_WRITEDATA, &transfer);
    lib->easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib->easySetopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
    lib->easySetopt(curl, CURLOPT_XFERINFODATA, &transfer);
    if (headers != nullptr)
        lib->easySetopt(curl, CURLOPT_HTTPHEADER, headers);

    // An empty method means GET. HEAD uses NOBODY so no body is fetched. Any other method, or a
    // body on a GET, is sent as a custom request.
    const std::string method = request.method.empty() ? "GET" : request.method;
    if (method == "HEAD")
        lib->easySetopt(curl, CURLOPT_NOBODY, 1L);
    else if (method != "GET" || ! request.body.empty())
        lib->easySetopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());

    if (! request.body.empty())
    {
        // The size is given, so the body may hold zero bytes. curl reads request.body during
        // perform, which is still alive then.
        lib->easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        lib->easySetopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }

    const CURLcode result = lib->easyPerform(curl);

    long status = 0;
    // The status is read even on failure: it is whatever response code arrived, or 0 when none
    // did.
    lib->easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.statusCode = static_cast<int>(status);

    if (result != CURLE_OK)
    {
        // tooLarge is tested first because that abort shows up as a write error, not as a callback
        // abort.
        if (transfer.tooLarge)
            response.error = "Response too large";
        else if (result == CURLE_ABORTED_BY_CALLBACK)
            response.error = "Request cancelled";
        else
            response.error = errorText[0] != '\0' ? errorText : lib->easyStrerror(result);
    }
    else if (! transfer.body.empty())
    {
        // On failure any partial body is dropped, so a caller never sees a cut-off body.
        response.body = std::move(transfer.body);
    }

    // Freed only after the transfer, since curl keeps using the header list and error buffer until
    // perform returns.
    lib->slistFreeAll(headers);
    lib->easyCleanup(curl);
    return response;
}

} // namespace pelmora
