// The batch's yardstick: a bare libcurl multi program. It posts the request bodies of a file
// to one address at a given concurrency, reusing connections, and keeps nothing of the
// answers. It runs as a process of its own, as the command-line verifier does, so that both
// pay for starting and for talking to the server from another process.
//
//     pelmatic_bench_bare_curl_multi URL BODIES JOBS
//
// BODIES holds each body as its length in decimal, a newline, then its bytes. Exits 0 when
// every transfer ended well.
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The whole file in one read, and each body a view into it: the program pays for little more
// than the transfers.
std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string all(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(all.data(), static_cast<std::streamsize>(all.size()));
    return all;
}

std::vector<std::string_view> bodiesIn(std::string_view all) {
    std::vector<std::string_view> bodies;
    while (!all.empty()) {
        std::size_t length = 0;
        const auto [end, problem] = std::from_chars(all.data(), all.data() + all.size(), length);
        if (problem != std::errc() || end == all.data() + all.size() || *end != '\n') break;
        all.remove_prefix(std::size_t(end - all.data()) + 1);
        if (length > all.size()) break;
        bodies.push_back(all.substr(0, length));
        all.remove_prefix(length);
    }
    return bodies;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(size * count, '\0');
    return size * count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string url = argv[1];
    const std::string file = readAll(argv[2]);
    const std::vector<std::string_view> bodies = bodiesIn(file);
    const std::size_t jobs = std::strtoul(argv[3], nullptr, 10);
    if (bodies.empty() || jobs == 0) return 2;

    curl_global_init(CURL_GLOBAL_DEFAULT);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, "Expect:");
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles(jobs);
    std::vector<std::string> answers(jobs);
    std::map<CURL*, std::size_t> slotOf;
    std::size_t next = 0, finished = 0;
    const auto startNext = [&](std::size_t slot) {
        CURL* easy = handles[slot];
        answers[slot].clear();
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bodies[next].data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodies[next].size()));
        curl_multi_add_handle(multi, easy);
        ++next;
    };
    for (std::size_t slot = 0; slot < jobs; ++slot) {
        CURL* easy = handles[slot] = curl_easy_init();
        slotOf[easy] = slot;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answers[slot]);
        if (next < bodies.size()) startNext(slot);
    }
    bool failed = false;
    while (finished < bodies.size() && !failed) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            if (message->data.result != CURLE_OK) failed = true;
            curl_multi_remove_handle(multi, easy);
            ++finished;
            if (next < bodies.size()) startNext(slotOf[easy]);
        }
        if (finished < bodies.size()) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    for (CURL* easy : handles) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    curl_global_cleanup();
    if (failed) std::fputs("a transfer failed\n", stderr);
    return failed ? 1 : 0;
}
