#pragma once

#include <curl/curl.h>

namespace pelmatic {

// The libcurl entry points the HTTP component calls. libcurl is loaded on the first request
// rather than when the program starts: it brings its TLS, Kerberos, LDAP and compression
// libraries, whose loading and set-up would otherwise delay the window's first paint.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// Loads libcurl and sets up its global state, once per process and from any thread; later
// calls return the same table. Throws HttpError naming the reason when libcurl cannot be
// loaded or started, and every later call throws the same.
const CurlLibrary& curlLibrary();

}  // namespace pelmatic
