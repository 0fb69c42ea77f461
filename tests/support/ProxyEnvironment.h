#pragma once

namespace pelmatic::test {

// libcurl honours the *_proxy variables; a test that talks to 127.0.0.1 must never be sent to
// a proxy, even when run by hand outside CTest (which sets these already). Runs once, before
// the first server starts and so before any transfer.
void keepProxiesAway();

}  // namespace pelmatic::test
