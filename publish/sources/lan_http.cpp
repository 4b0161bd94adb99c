/*
 * Runs a batch of HTTP requests to LAN devices side by side on one libcurl multi handle. exchange
 * makes one easy handle per request, with its Transfer as callback data and as the CURLOPT_PRIVATE
 * pointer. It drives the multi loop until all requests end, the deadline passes or enough says
 * stop, then moves each Transfer's Answer out. onBody and onHeader enforce the byte limits by
 * returning 0. finish records a status or a reason. Anything still unfinished at the end is marked
 * and its partial data dropped.
 */
#include "publish/sources/lan_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace vt::sources::lan {
namespace {

using std::chrono::milliseconds;

// Per-request state shared by the callbacks, finish and the loop. The Over flags let finish tell a
// limit breach from other write errors.
struct Transfer {
    Answer answer;
    std::size_t headerBytes = 0;
    bool bodyOver = false, headersOver = false, finished = false;
    curl_slist* headers = nullptr;
    CURL* easy = nullptr;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Checks before appending, so the body never holds more than kLanAnswerLimit bytes.
    if (t->answer.body.size() + n > kLanAnswerLimit) {
        t->bodyOver = true;
        return 0; // ends the transfer (CURLE_WRITE_ERROR)
    }
    t->answer.body.append(data, n);
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The running total includes the bytes about to be refused, but text is appended only while
    // within the limit.
    t->headerBytes += n;
    if (t->headerBytes > kLanHeaderLimit) {
        t->headersOver = true;
        return 0;
    }
    t->answer.headers.append(data, n);
    return n;
}

// Truncates to whole milliseconds and never returns less than 1, because 0 means no timeout at all
// to libcurl.
long msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<long>(std::max<long long>(1, left));
}

CURL* prepare(const Request& r, Transfer& t, Clock::time_point deadline) {
    CURL* c = curl_easy_init();
    if (!c)
        return nullptr;
    const std::string url = urlText(r.url);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
#if CURL_AT_LEAST_VERSION(7, 85, 0)
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS, CURLPROTO_HTTP);
#endif
    // An empty proxy plus NOPROXY "*" keeps libcurl from using any proxy named in the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, msLeft(deadline));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, msLeft(deadline));
    // A body announced as larger than the limit is refused before it comes.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kLanAnswerLimit));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 16384L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "vantora UPnP/1.1");
    // "Expect:" with no value removes the header libcurl would add for a POST body, so the body is
    // sent without waiting for 100 Continue.
    t.headers = curl_slist_append(t.headers, "Expect:");
    for (const std::string& h : r.headers)
        t.headers = curl_slist_append(t.headers, h.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.headers);
    // COPYPOSTFIELDS makes libcurl keep its own copy, so r.body need not outlive this call.
    if (r.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
    } else if (r.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    // The PRIVATE pointer lets the loop find the Transfer behind a finished easy handle.
    curl_easy_setopt(c, CURLOPT_PRIVATE, &t);
    return c;
}

// On success only the status is read. On failure the most specific reason wins, and body and
// headers are cleared so no partial answer is returned.
void finish(Transfer& t, CURLcode rc, std::chrono::milliseconds bound) {
    t.finished = true;
    if (rc == CURLE_OK) {
        t.answer.done = true;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.answer.status);
        return;
    }
    // bodyOver is tested first because onBody returning 0 surfaces as a write error, not as a size
    // error code.
    if (t.bodyOver || rc == CURLE_FILESIZE_EXCEEDED)
        t.answer.error = "answer over " + std::to_string(kLanAnswerLimit / 1024) + " KiB";
    else if (t.headersOver)
        t.answer.error = "headers over " + std::to_string(kLanHeaderLimit / 1024) + " KiB";
    else if (rc == CURLE_OPERATION_TIMEDOUT)
        t.answer.error = "no whole answer in " + secondsText(bound);
    else
        t.answer.error = curl_easy_strerror(rc);
    t.answer.body.clear();
    t.answer.headers.clear();
}

} // namespace

std::string secondsText(milliseconds ms) {
    // Rounds to tenths: 1450 ms gives (1450+50)/100 = 15 tenths, "1.5 s"; 2000 ms gives 20 tenths,
    // "2 s".
    const long long tenths = (ms.count() + 50) / 100;
    return tenths % 10 ? std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s"
                       : std::to_string(tenths / 10) + " s";
}

std::vector<Answer> exchange(const std::vector<Request>& requests, Clock::time_point deadline,
                             const std::function<bool(std::size_t, const Answer&)>& enough) {
    // The whole allowance, used only in the wording of time-out reasons.
    const auto bound = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // Sized once and never resized, so the Transfer addresses given to libcurl stay valid, and
    // pointer difference gives a request's index.
    std::vector<Transfer> transfers(requests.size());
    std::unique_ptr<CURLM, void (*)(CURLM*)> multi(curl_multi_init(),
                                                   [](CURLM* m) { curl_multi_cleanup(m); });
    bool stop = false;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        Transfer& t = transfers[i];
        // If the multi handle could not be made, every request ends as "no HTTP client".
        t.easy = multi ? prepare(requests[i], t, deadline) : nullptr;
        if (!t.easy) {
            t.finished = true;
            t.answer.error = "no HTTP client";
            continue;
        }
        curl_multi_add_handle(multi.get(), t.easy);
    }
    // Starts at 1 so that the first curl_multi_perform runs.
    int running = 1;
    while (multi && running > 0 && !stop && Clock::now() < deadline) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(multi.get(), &queued)) {
            if (m->msg != CURLMSG_DONE)
                continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            // The Transfer comes back through the CURLOPT_PRIVATE pointer set in prepare.
            finish(*t, m->data.result, bound);
            const std::size_t index = static_cast<std::size_t>(t - transfers.data());
            if (enough && enough(index, t->answer))
                stop = true;
        }
        if (running > 0 && !stop) {
            // Waits at most 100 ms per turn, so the deadline and stop are checked again often.
            const long wait = std::min<long>(100, msLeft(deadline));
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait), nullptr);
        }
    }
    // Cleanup runs for every transfer, finished or not, and each handle is removed from the multi
    // before it is cleaned up.
    for (Transfer& t : transfers) {
        if (!t.finished) {
            // An unfinished transfer was cut short either by enough ("not needed") or by the
            // deadline.
            t.answer.error = stop ? "not needed" : "no whole answer in " + secondsText(bound);
            t.answer.body.clear();
            t.answer.headers.clear();
        }
        if (t.easy) {
            curl_multi_remove_handle(multi.get(), t.easy);
            curl_easy_cleanup(t.easy);
        }
        curl_slist_free_all(t.headers);
    }
    std::vector<Answer> out;
    out.reserve(transfers.size());
    for (Transfer& t : transfers)
        out.push_back(std::move(t.answer));
    return out;
}

Answer exchange(const Request& request, Clock::time_point deadline) {
    // The batch form returns one answer per request, so front() exists.
    return std::move(exchange(std::vector<Request>{request}, deadline).front());
}

} // namespace vt::sources::lan
