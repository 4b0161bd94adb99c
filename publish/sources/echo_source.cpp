/*
 * Asks a configured echo page over HTTP or HTTPS for this machine's public address. Only the start
 * of the answer is kept, and only a 2xx answer is read. The first address found in it must then
 * pass usable() under the settings. Each failure fills the outcome's reason and returns early;
 * only a full success sets the address.
 */
#include "publish/sources/sources.h"

#include <curl/curl.h>

#include <memory>

namespace vt::sources {
namespace {

struct Body {
    std::string text;
    bool full = false;
};

// Keeps the first 4 KiB and then ends the transfer: an endless or huge body costs no more.
size_t keepStart(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t n = size * count;
    // The append is capped at room, so text never grows past kEchoBodyLimit and room never goes
    // negative.
    const size_t room = kEchoBodyLimit - body->text.size();
    body->text.append(data, std::min(n, room));
    if (body->text.size() >= kEchoBodyLimit) {
        body->full = true;
        // Returning less than was handed over makes curl stop; fromEcho then accepts
        // CURLE_WRITE_ERROR when full is set.
        return 0; // stops the transfer (CURLE_WRITE_ERROR, expected)
    }
    return n;
}

} // namespace

Outcome fromEcho(const Settings& settings) {
    Outcome out{Source::Echo, {}, {}};
    const std::string& url = settings.echoUrl;
    // rfind from position 0 checks whether the text starts with the scheme; the check is
    // case-sensitive.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
        out.reason = url.empty() ? "no echo address set" : "the echo address is not http or https";
        return out;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        out.reason = "no HTTP client";
        return out;
    }
    Body body;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
#if CURL_AT_LEAST_VERSION(7, 85, 0)
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
    // A redirect is not followed, so a 3xx answer fails the 2xx check below.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, which matters when it runs outside the main
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Bounds the whole transfer, connection and body together.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.echoBound.count()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.echoCaFile.empty()) {
        // Only this CA: Debian's libcurl also trusts its CA folder unless told otherwise.
        curl_easy_setopt(c, CURLOPT_CAINFO, settings.echoCaFile.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    // The address the echo sees is the one of the family the request travels on.
    curl_easy_setopt(c, CURLOPT_IPRESOLVE,
                     settings.useIPv6 ? CURL_IPRESOLVE_WHATEVER : CURL_IPRESOLVE_V4);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keepStart);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "vantora");
    // A body cut off at the limit still leaves the response code of the headers already received.
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.full)) {
        out.reason =
            rc == CURLE_OPERATION_TIMEDOUT
                ? "no answer in " + std::to_string(settings.echoBound.count() / 1000) + " s"
                : std::string(curl_easy_strerror(rc));
        return out;
    }
    if (status < 200 || status > 299) {
        out.reason = "the echo address answered " + std::to_string(status);
        return out;
    }
    const auto found = firstAddress(body.text, settings.useIPv6);
    if (!found) {
        out.reason = "no address in the echo page";
        return out;
    }
    std::string why;
    // The reason written by usable() is passed on as the outcome's reason.
    if (!usable(*found, settings.acceptPrivate, settings.useIPv6, &why)) {
        out.reason = why;
        return out;
    }
    out.address = *found;
    return out;
}

} // namespace vt::sources
