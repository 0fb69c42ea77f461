/*
 * Points this process's environment away from proxies, once and under call_once, however many test
 * servers ask and from whichever thread.
 */
#include "ProxyEnvironment.h"

#include <cstdlib>
#include <mutex>

namespace pelmatic::test {

void keepProxiesAway() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            unsetenv(name);
        setenv("NO_PROXY", "*", 1);
        setenv("no_proxy", "*", 1);
    });
}

}  // namespace pelmatic::test
