#include "outside/http/fetch.h"

#include "outside/log/log.h"
#include "outside/socket/event_wait.h"
#include "outside/socket/kept_connections.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

namespace vt::http {
namespace {

bool startsNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    return std::string(s);
}

// The authority part (between "://" and the next "/", "?" or "#").
std::string_view authority(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    url.remove_prefix(scheme + 3);
    return url.substr(0, url.find_first_of("/?#"));
}

// Everything one transfer touches on the worker thread.
struct Transfer {
    Sink sink;
    std::uint64_t ceiling = 0;
    std::uint64_t enough = 0;
    std::chrono::seconds stall{60};
    std::uint64_t bytes = 0;
    curl_off_t seen = -1; // the byte count at the last progress call
    std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
    bool stalled = false, tooBig = false, badStatus = false, sinkRefused = false, cut = false;
    long status = 0;
    Validators validators;
    CURL* curl = nullptr;
    char error[CURL_ERROR_SIZE] = {};
};

size_t onBody(char* data, size_t size, size_t n, void* p) {
    auto& t = *static_cast<Transfer*>(p);
    size_t len = size * n;
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
        // An error page is not the document: none of it reaches the sink.
        t.status = code;
        t.badStatus = true;
        return 0;
    }
    // Enough of the document: the piece up to the bound is the last one, and the transfer ends.
    const bool last = t.enough > 0 && t.bytes + len > t.enough;
    if (last)
        len = static_cast<size_t>(t.enough - t.bytes);
    if (t.bytes + len > t.ceiling) {
        t.tooBig = true;
        return 0;
    }
    t.bytes += len;
    t.lastByte = std::chrono::steady_clock::now();
    if (len > 0 && !t.sink(std::string_view(data, len))) {
        t.sinkRefused = true;
        return 0;
    }
    if (last) {
        t.cut = true;
        return 0;
    }
    return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* p) {
    auto& t = *static_cast<Transfer*>(p);
    const std::string_view line(data, size * n);
    if (startsNoCase(line, "HTTP/")) {
        // A new answer (after a redirect): only the final one's validators count.
        t.validators = {};
    } else if (startsNoCase(line, "etag:")) {
        t.validators.etag = trimmed(line.substr(5));
    } else if (startsNoCase(line, "last-modified:")) {
        t.validators.lastModified = trimmed(line.substr(14));
    }
    return size * n;
}

// Called at least once a second while the transfer runs: a stall is no new byte for the bound,
// whatever phase the transfer is in (connected, waiting for the answer, reading the body).
int onProgress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(p);
    const auto now = std::chrono::steady_clock::now();
    if (dlnow != t.seen) {
        t.seen = dlnow;
        t.lastByte = now;
        return 0;
    }
    if (now - t.lastByte >= t.stall) {
        t.stalled = true;
        return 1;
    }
    return 0;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Handles put aside while connections are kept (net::KeepConnections), each with the open
// connections it holds: the next fetch from the same server goes over one of them.
class KeptHandles {
  public:
    CURL* take() {
        std::lock_guard lock(m_);
        if (handles_.empty())
            return nullptr;
        CURL* c = handles_.back();
        handles_.pop_back();
        return c;
    }
    void keep(CURL* c) {
        curl_easy_reset(c); // options point into the ended fetch; the connections stay
        std::lock_guard lock(m_);
        handles_.push_back(c);
    }
    void closeAll() {
        std::vector<CURL*> all;
        {
            std::lock_guard lock(m_);
            all.swap(handles_);
        }
        for (CURL* c : all)
            curl_easy_cleanup(c);
    }

  private:
    std::mutex m_;
    std::vector<CURL*> handles_;
};

KeptHandles& kept() {
    static KeptHandles* k = [] {
        auto* handles = new KeptHandles;
        net::onKeepingEnds([handles] { handles->closeAll(); });
        return handles;
    }();
    return *k;
}

// A fetch's handle: a kept one when there is one, else a new one; kept again at its end while
// connections are kept, else closed.
struct HandleEnd {
    void operator()(CURL* c) const {
        if (net::keepingConnections())
            kept().keep(c);
        else
            curl_easy_cleanup(c);
    }
};
using Handle = std::unique_ptr<CURL, HandleEnd>;

Handle takeHandle() {
    if (net::keepingConnections())
        if (CURL* c = kept().take())
            return Handle(c);
    return Handle(curl_easy_init());
}

std::string statusText(long status) {
    return "the server answered " + std::to_string(status);
}

} // namespace

bool answeredOtherThan2xx(const Reply& reply) {
    return reply.outcome == Outcome::Failed && reply.status != 0 &&
           (reply.status < 200 || reply.status > 299);
}

bool isHttps(std::string_view address) {
    return startsNoCase(address, "https://");
}
bool isHttp(std::string_view address) {
    return startsNoCase(address, "http://");
}

std::string shownUrl(std::string_view url) {
    return log::withoutUserInfo(url);
}

Reply fetch(const Request& request, const Sink& sink) {
    globalInit();
    Reply reply;
    const std::string shown = shownUrl(request.url);
    auto failWith = [&](std::string why) {
        reply.outcome = Outcome::Failed;
        reply.error = why;
        log::warning("http.fetch_failed",
                     {{"url", shown}, {"status", std::to_string(reply.status)}, {"reason", why}});
        return reply;
    };
    if (!isHttp(request.url) && !isHttps(request.url))
        return failWith("only http:// and https:// addresses are fetched");
    if (authority(request.url).find('@') != std::string_view::npos)
        return failWith("an address with a user name is not fetched");

    auto t = std::make_shared<Transfer>();
    t->sink = sink;
    t->ceiling = request.ceiling;
    t->enough = request.enough;
    t->stall = request.stall;
    Handle handle = takeHandle();
    if (!handle)
        return failWith("the web client could not start");
    CURL* c = handle.get();
    t->curl = c;
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // HTTP/2 where the server offers it over TLS, else HTTP/1.1 (never HTTP/2 in the clear).
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect.count()));
    // A reader of the beginning alone takes a longer document too (cut at its bound).
    if (request.enough == 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.ceiling));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Vantora");
    curl_slist* headers = nullptr;
    // The validators go back exactly as the server wrote them (a server may compare the date
    // as text), never re-formatted from a parsed time.
    if (!request.conditional.etag.empty())
        headers =
            curl_slist_append(headers, ("If-None-Match: " + request.conditional.etag).c_str());
    if (!request.conditional.lastModified.empty())
        headers = curl_slist_append(
            headers, ("If-Modified-Since: " + request.conditional.lastModified).c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, curl_slist_free_all);
    if (headers)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    auto rc = std::make_shared<std::atomic<int>>(CURLE_OPERATION_TIMEDOUT);
    // The stall bound ends every transfer; the wait itself needs no bound of its own.
    (void)net::runWithEvents([t, rc] { *rc = curl_easy_perform(t->curl); },
                             std::chrono::hours(24 * 365));
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    reply.status = t->badStatus ? t->status : code;
    reply.bytes = t->bytes;
    reply.validators = t->validators;
    reply.cut = t->cut;

    if (t->badStatus)
        return failWith(statusText(reply.status));
    if (t->stalled)
        return failWith("no byte arrived for " + std::to_string(request.stall.count()) + " s");
    if (t->tooBig || *rc == CURLE_FILESIZE_EXCEEDED)
        return failWith("the document is larger than " + std::to_string(request.ceiling) +
                        " bytes");
    if (t->sinkRefused)
        return failWith("the document could not be stored");
    if (*rc != CURLE_OK && !t->cut)
        return failWith(t->error[0] ? std::string(t->error)
                                    : std::string(curl_easy_strerror(CURLcode(rc->load()))));
    if (code == 304 && !request.conditional.empty()) {
        reply.outcome = Outcome::NotModified;
        log::info("http.fetch", {{"url", shown}, {"status", "304"}, {"outcome", "not modified"}});
        return reply;
    }
    if (code < 200 || code > 299)
        return failWith(statusText(code));
    reply.outcome = Outcome::Fetched;
    std::vector<log::Field> fields{
        {"url", shown}, {"status", std::to_string(code)}, {"bytes", std::to_string(t->bytes)}};
    if (t->cut)
        fields.push_back({"cut", "at the reader's bound"});
    log::write(log::Level::Info, "http.fetch", fields);
    return reply;
}

} // namespace vt::http
