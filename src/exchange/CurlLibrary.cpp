#include "exchange/CurlLibrary.h"

#include <dlfcn.h>

#include <string>

#include "exchange/HttpRequest.h"

namespace pelmatic {

namespace {

struct LoadResult {
    CurlLibrary library{};
    std::string failure;  // empty once loaded and started
};

template <typename Function>
void resolve(void* handle, const char* name, Function& into, std::string& failure) {
    if (!failure.empty()) return;
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        failure = std::string("the HTTP component lacks ") + name;
        return;
    }
    into = reinterpret_cast<Function>(symbol);
}

LoadResult load() {
    LoadResult result;
    // The library stays loaded for the rest of the process: its global state and its TLS
    // libraries must not be torn down under a handle some thread still holds.
    void* handle = dlopen(PELMATIC_CURL_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* reason = dlerror();
        result.failure =
            std::string("the HTTP component (" PELMATIC_CURL_SONAME ") could not be loaded: ") +
            (reason ? reason : "unknown reason");
        return result;
    }
    CurlLibrary& c = result.library;
    std::string& failure = result.failure;
    resolve(handle, "curl_global_init", c.global_init, failure);
    resolve(handle, "curl_easy_init", c.easy_init, failure);
    resolve(handle, "curl_easy_cleanup", c.easy_cleanup, failure);
    resolve(handle, "curl_easy_reset", c.easy_reset, failure);
    resolve(handle, "curl_easy_setopt", c.easy_setopt, failure);
    resolve(handle, "curl_easy_getinfo", c.easy_getinfo, failure);
    resolve(handle, "curl_easy_strerror", c.easy_strerror, failure);
    resolve(handle, "curl_multi_init", c.multi_init, failure);
    resolve(handle, "curl_multi_cleanup", c.multi_cleanup, failure);
    resolve(handle, "curl_multi_add_handle", c.multi_add_handle, failure);
    resolve(handle, "curl_multi_remove_handle", c.multi_remove_handle, failure);
    resolve(handle, "curl_multi_perform", c.multi_perform, failure);
    resolve(handle, "curl_multi_poll", c.multi_poll, failure);
    resolve(handle, "curl_multi_info_read", c.multi_info_read, failure);
    resolve(handle, "curl_multi_strerror", c.multi_strerror, failure);
    resolve(handle, "curl_slist_append", c.slist_append, failure);
    resolve(handle, "curl_slist_free_all", c.slist_free_all, failure);
    if (!failure.empty()) return result;

    // The global set-up (TLS among it) runs once, here, under the static's initialisation
    // guard, so no two threads ever run it at the same time.
    const CURLcode started = c.global_init(CURL_GLOBAL_DEFAULT);
    if (started != CURLE_OK)
        failure = std::string("the HTTP component could not start: ") + c.easy_strerror(started);
    return result;
}

}  // namespace

const CurlLibrary& curlLibrary() {
    static const LoadResult loaded = load();
    if (!loaded.failure.empty()) throw HttpError(loaded.failure);
    return loaded.library;
}

}  // namespace pelmatic
