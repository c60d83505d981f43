/*
 * Loads libcurl at run time and hands out its functions as a table of pointers. The first call to
 * Curl() runs Load(), which opens the library, resolves the symbols one by one through Resolve()
 * and then runs libcurl's global initialisation. Later calls return the same result, which is null
 * if any of those steps failed, so callers test it before use.
 */
#include "PwCommon/CurlLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ZRPW {

namespace {

// F is deduced from the pointer passed in, and dlsym knows nothing of signatures, so a wrongly
// declared pointer type still compiles and resolves.
template <typename F>
bool Resolve(void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(handle, name));
    if (out) return true;
    std::fprintf(stderr, "libcurl: %s is missing: %s\n", name, ::dlerror());
    return false;
}

const CurlLibrary* Load() {
    // Tests point this at a missing library to see every request fail cleanly.
    const char* name = std::getenv("KETU_TEST_CURL_LIBRARY");
    // Unset and empty both select the default name.
    if (!name || !*name) name = "libcurl.so.4";
    // Never closed: connections, share handles and the TLS library's state outlive any caller.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "libcurl: cannot load %s: %s\n", name, ::dlerror());
        return nullptr;
    }
    // Static, so the returned address stays valid; a table left half filled by a failure is never
    // returned.
    static CurlLibrary curl;
    CURLcode (*globalInit)(long) = nullptr;
    // The chain stops at the first missing symbol, so only that one is reported.
    if (!(Resolve(handle, "curl_global_init", globalInit) &&
          Resolve(handle, "curl_easy_init", curl.easy_init) &&
          Resolve(handle, "curl_easy_setopt", curl.easy_setopt) &&
          Resolve(handle, "curl_easy_perform", curl.easy_perform) &&
          Resolve(handle, "curl_easy_getinfo", curl.easy_getinfo) &&
          Resolve(handle, "curl_easy_cleanup", curl.easy_cleanup) &&
          Resolve(handle, "curl_slist_append", curl.slist_append) &&
          Resolve(handle, "curl_slist_free_all", curl.slist_free_all) &&
          Resolve(handle, "curl_mime_init", curl.mime_init) &&
          Resolve(handle, "curl_mime_free", curl.mime_free) &&
          Resolve(handle, "curl_mime_addpart", curl.mime_addpart) &&
          Resolve(handle, "curl_mime_name", curl.mime_name) &&
          Resolve(handle, "curl_mime_data", curl.mime_data) &&
          Resolve(handle, "curl_mime_filedata", curl.mime_filedata) &&
          Resolve(handle, "curl_share_init", curl.share_init) &&
          Resolve(handle, "curl_share_setopt", curl.share_setopt) &&
          Resolve(handle, "curl_share_cleanup", curl.share_cleanup)))
        return nullptr;
    // Never undone: curl_global_cleanup while a transfer runs elsewhere is unsafe.
    const CURLcode init = globalInit(CURL_GLOBAL_ALL);
    if (init != CURLE_OK) {
        std::fprintf(stderr, "libcurl: initialisation failed (%d)\n", static_cast<int>(init));
        return nullptr;
    }
    return &curl;
}

}  // namespace

const CurlLibrary* Curl() {
    static std::once_flag once;
    static const CurlLibrary* library = nullptr;
    // Threads arriving meanwhile wait here. A null result also counts as done, so a failed load is
    // not retried.
    std::call_once(once, [] { library = Load(); });
    return library;
}

}  // namespace ZRPW
