// A stand-in libcurl: every function the transport looks up, minus the one
// named by FAKE_CURL_WITHOUT_<name>. Its functions succeed without touching a
// network and count their calls in fakeCurlCalls, so a test can tell whether a
// library it should have refused was used.
#include <curl/curl.h>

#include <cstdarg>

extern "C"
{
    __attribute__((visibility("default"))) int fakeCurlCalls = 0;

    namespace
    {
    int handle;
    }

#ifndef FAKE_CURL_WITHOUT_curl_global_init
    CURLcode curl_global_init(long)
    {
        ++fakeCurlCalls;
        return CURLE_OK;
    }
#endif
#ifndef FAKE_CURL_WITHOUT_curl_global_cleanup
    void curl_global_cleanup() { ++fakeCurlCalls; }
#endif
#ifndef FAKE_CURL_WITHOUT_curl_easy_init
    CURL* curl_easy_init()
    {
        ++fakeCurlCalls;
        return &handle;
    }
#endif
#ifndef FAKE_CURL_WITHOUT_curl_easy_setopt
    CURLcode curl_easy_setopt(CURL*, CURLoption, ...)
    {
        ++fakeCurlCalls;
        return CURLE_OK;
    }
#endif
#ifndef FAKE_CURL_WITHOUT_curl_easy_perform
    CURLcode curl_easy_perform(CURL*)
    {
        ++fakeCurlCalls;
        return CURLE_COULDNT_CONNECT;
    }
#endif
#ifndef FAKE_CURL_WITHOUT_curl_easy_getinfo
    CURLcode curl_easy_getinfo(CURL*, CURLINFO info, ...)
    {
        ++fakeCurlCalls;
        if (info == CURLINFO_RESPONSE_CODE)
        {
            va_list args;
            va_start(args, info);
            *va_arg(args, long*) = 0;
            va_end(args);
        }
        return CURLE_OK;
    }
#endif
#ifndef FAKE_CURL_WITHOUT_curl_easy_strerror
    const char* curl_easy_strerror(CURLcode)
    {
        ++fakeCurlCalls;
        return "fake curl has no network";
    }
#endif
#ifndef FAKE_CURL_WITHOUT_curl_easy_cleanup
    void curl_easy_cleanup(CURL*) { ++fakeCurlCalls; }
#endif
#ifndef FAKE_CURL_WITHOUT_curl_slist_append
    curl_slist* curl_slist_append(curl_slist* list, const char*)
    {
        ++fakeCurlCalls;
        return list;
    }
#endif
#ifndef FAKE_CURL_WITHOUT_curl_slist_free_all
    void curl_slist_free_all(curl_slist*) { ++fakeCurlCalls; }
#endif
}
