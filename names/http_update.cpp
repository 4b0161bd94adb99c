/*
 * Sends one name's update over HTTP with libcurl, either by the update protocol (HTTPS only,
 * address built by protocolUrl) or by a URL template (HTTP or HTTPS, with the address and an
 * optional POST body filled in by expand). The two callbacks share a Transfer. keepStart keeps at
 * most the first 4096 bytes of the answer and ends the transfer once that much has arrived, while
 * progress aborts it when the cancel flag is set. httpUpdate turns curl failures into noAnswer
 * texts and hands the status and kept text to the matching reader. send checks the entry first and
 * then picks DNS or HTTP.
 */
#include "names/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace vt::names {
namespace {

// The part of an answer that is read: the first line is all that counts.
constexpr std::size_t kAnswerLimit = 4096;

// Shared by keepStart and progress through their user pointers; full records that the answer
// limit, not a failure, ended the transfer.
struct Transfer {
    std::string body;
    bool full = false;
    const std::atomic<bool>* cancel = nullptr;
};

// Keeps only what fits under the limit. For example, with 4000 bytes kept and a 200-byte chunk it
// appends 96, sets full and returns 0, which curl reports as CURLE_WRITE_ERROR.
size_t keepStart(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->body.append(data, std::min(n, kAnswerLimit - t->body.size()));
    if (t->body.size() >= kAnswerLimit) {
        t->full = true;
        return 0; // ends the transfer (CURLE_WRITE_ERROR, expected)
    }
    return n;
}

// Any nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK; a null cancel pointer never
// aborts.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<Transfer*>(user);
    return t->cancel && t->cancel->load() ? 1 : 0;
}

// Whole seconds are shown as seconds and anything else as milliseconds: 30000 gives "30 s", 2500
// gives "2500 ms".
std::string secondsText(std::chrono::milliseconds bound) {
    const auto ms = bound.count();
    return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
}

} // namespace

Answer httpUpdate(const Job& job, std::chrono::milliseconds bound,
                  const std::atomic<bool>* cancel) {
    const Name& n = job.name;
    const bool protocol = n.method == Method::Http;
    const std::string url = protocol ? protocolUrl(n, job.address) : expand(n.url, n, job.address);
    // The handle is cleaned up on every return path.
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return noAnswer("no HTTP client");
    CURL* c = curl.get();
    Transfer t;
    t.cancel = cancel;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
#if CURL_AT_LEAST_VERSION(7, 85, 0)
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocol ? "https" : "http,https");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS,
                     protocol ? CURLPROTO_HTTPS : (CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    // A redirect is reported, not followed: the credentials stay with the server the user named.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // With this set, libcurl uses no signals, which it requires when used in threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(bound.count()));
    // The connection phase gets at most 15 s of the bound: 60000 ms gives 15000, and 5000 gives
    // 5000.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min<long long>(bound.count(), 15000)));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keepStart);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Basic authentication: always for the protocol; for a template with a user name that it
    // does not place itself.
    const bool placesCredentials = n.url.find("{user}") != std::string::npos ||
                                   n.url.find("{password}") != std::string::npos ||
                                   n.body.find("{user}") != std::string::npos ||
                                   n.body.find("{password}") != std::string::npos;
    if (protocol || (!n.user.empty() && !placesCredentials)) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, n.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, n.secret.c_str());
    }
    // Declared outside the if so the text lives through curl_easy_perform; CURLOPT_POSTFIELDS does
    // not copy it.
    std::string body;
    if (!protocol && n.post) {
        body = expand(n.body, n, job.address);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    }
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    // Stays 0 when no response arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A write error caused by the full buffer counts as a kept answer, not a failure.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.full)) {
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            return noAnswer("cancelled");
        if (rc == CURLE_OPERATION_TIMEDOUT)
            return noAnswer("no answer in " + secondsText(bound));
        // curl's own text names no URL, so no password placed in one can show.
        return noAnswer(curl_easy_strerror(rc));
    }
    return protocol ? readProtocolAnswer(status, t.body, job.address)
                    : readTemplateAnswer(n, status, t.body);
}

Answer send(const Job& job, const Settings& settings, const std::atomic<bool>* cancel) {
    // An entry that is not sound (say, imported without its secret) is never sent.
    if (Status ok = check(job.name); !ok)
        return {Verdict::Permanent, "settings", ok.error().text};
    if (job.name.method == Method::Dns)
        return dnsUpdate(job, settings.dnsBound, cancel);
    return httpUpdate(job, settings.httpBound, cancel);
}

} // namespace vt::names
