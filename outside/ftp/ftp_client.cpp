#include "outside/ftp/ftp_client.h"

#include "outside/http/server_settings.h"
#include "outside/log/log.h"
#include "outside/socket/event_wait.h"
#include "outside/socket/kept_connections.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::ftp {
namespace {

bool startsWithNoCase(const std::string& s, const char* prefix) {
    const std::string p(prefix);
    if (s.size() < p.size())
        return false;
    return std::equal(p.begin(), p.end(), s.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// The server field as error texts show it: a user name and password typed before an "@"
// are left out, so that they never reach a message.
std::string shownHost(const std::string& host) {
    return log::withoutUserInfo(host, true);
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One libcurl handle with everything a transfer on the worker touches; shared with the
// worker so that a worker left behind after a time-out finds it alive.
struct Session {
    CURLM* multi = nullptr; // holds the connections between transfers
    CURL* curl = nullptr;
    std::atomic<bool> cancel{false};
    bool abandoned = false; // a worker that did not end in time may still use it
    bool failed = false;    // a step failed on it: it is never kept for another login
    char error[CURL_ERROR_SIZE] = {};
    std::FILE* in = nullptr;
    std::string entryPath; // where the login started
    ~Session() {
        if (curl)
            curl_easy_cleanup(curl);
        if (multi)
            curl_multi_cleanup(multi); // sends QUIT on a live connection
        if (in)
            std::fclose(in);
    }
};

// Runs the session's transfer to its end (on a worker). libcurl's own loop (easy_perform) may
// sit out a whole second after the server names a passive data port, before it opens the data
// connection; this loop looks again at once, then after 1 ms, backing off to 100 ms while
// nothing happens (a wait for the server ends as soon as it answers).
CURLcode runTransfer(Session& s) {
    if (curl_multi_add_handle(s.multi, s.curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    int running = 1;
    long wait = 0;
    while (running) {
        if (curl_multi_perform(s.multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (!running)
            break;
        int ready = 0;
        if (curl_multi_poll(s.multi, nullptr, 0, static_cast<int>(wait), &ready) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        wait = ready ? 0 : std::clamp(wait * 2, 1L, 100L);
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(s.multi, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == s.curl)
            result = msg->data.result;
    (void)curl_multi_remove_handle(s.multi, s.curl);
    return result;
}

// Ends a session without waiting for the server's goodbye: its QUIT is said on a worker.
void close(std::shared_ptr<Session> s) {
    if (s)
        net::runInBackground([s = std::move(s)]() mutable { s.reset(); });
}

// Everything a login used: a later login with the same may take the session over.
struct SessionKey {
    std::string base, user, password, keyFile;
    bool tls = false, agent = false, passive = true;
    bool operator==(const SessionKey&) const = default;
    ~SessionKey() { std::fill(password.begin(), password.end(), '\0'); }
};

// Sessions logged out while connections are kept (net::KeepConnections), each ready for the
// next login to the same server with the same account; all closed when the keeping ends.
class KeptSessions {
  public:
    std::shared_ptr<Session> take(const SessionKey& key) {
        std::lock_guard lock(m_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->first == key) {
                auto s = std::move(it->second);
                kept_.erase(it);
                return s;
            }
        }
        return nullptr;
    }
    void keep(const SessionKey& key, std::shared_ptr<Session> s) {
        std::lock_guard lock(m_);
        for (auto& [k, old] : kept_) {
            if (k == key) {
                close(std::exchange(old, std::move(s)));
                return;
            }
        }
        kept_.emplace_back(key, std::move(s));
    }
    void closeAll() {
        std::vector<std::pair<SessionKey, std::shared_ptr<Session>>> all;
        {
            std::lock_guard lock(m_);
            all.swap(kept_);
        }
        for (auto& entry : all)
            close(std::move(entry.second));
    }

  private:
    std::mutex m_;
    std::vector<std::pair<SessionKey, std::shared_ptr<Session>>> kept_;
};

KeptSessions& kept() {
    static KeptSessions* k = [] {
        auto* sessions = new KeptSessions; // never destroyed: workers may close its sessions late
        net::onKeepingEnds([sessions] { sessions->closeAll(); });
        return sessions;
    }();
    return *k;
}

int progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Session*>(p)->cancel ? 1 : 0;
}

size_t readFile(char* buf, size_t size, size_t n, void* p) {
    return std::fread(buf, size, n, static_cast<Session*>(p)->in);
}

// The TCP connection's own bound within the longer login bound: SYN retries that give up
// after about 15 s (1 + 2 + 4 + 8), as the connect bound always did.
int boundConnect(void*, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        const int syns = 3;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_SYNCNT, &syns, sizeof syns);
    }
    return CURL_SOCKOPT_OK;
}

// Opens a local file for an upload only when it is a regular file; the open never waits (a
// FIFO at the path is refused, never read).
std::FILE* openRegular(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = "could not be read";
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "is not a regular file";
        return nullptr;
    }
    if (static_cast<std::uint64_t>(st.st_size) > servers::current().ceilingBytes) {
        ::close(fd);
        why = "is larger than the size ceiling";
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        why = "could not be read";
    }
    return f;
}

class CurlFtpClient final : public hosted::FtpClient {
  public:
    explicit CurlFtpClient(FtpTimeouts t) : t_(t) { globalInit(); }
    ~CurlFtpClient() override {
        close(std::move(session_));
        wipe();
    }

    void setMode(bool on) override { passive_ = on; }
    void setHostName(const std::string& host) override { host_ = host; }
    void setUserName(const std::string& user) override { user_ = user; }
    void setPassword(const std::string& password) override {
        wipe();
        password_ = password;
    }

    Status login() override {
        close(std::move(session_));
        entryPath_.clear();
        base_ = serverUrl(host_);
        if (base_.empty())
            return fail("The server \"" + shownHost(host_) +
                        "\" names a protocol other than FTP, FTPS "
                        "and SFTP.");
        if (base_.size() <= 6)
            return fail("No FTP server was given.");
        sftp_ = startsWithNoCase(base_, "sftp://");
        const servers::Settings settings = servers::current();
        // Explicit TLS: "ftpes://" (AUTH TLS on the FTP port, the data channel protected too),
        // or any plain FTP server when "Require TLS" is set.
        requireTls_ = startsWithNoCase(base_, "ftpes://") ||
                      (settings.requireTls && startsWithNoCase(base_, "ftp://"));
        if (startsWithNoCase(base_, "ftpes://"))
            base_ = "ftp://" + base_.substr(8);
        sshKeyFile_ = settings.sshKeyFile;
        sshAgent_ = settings.sshAgent;
        if (net::keepingConnections()) {
            // The same account on the same server, logged in earlier while connections are
            // kept: its session goes on, with this client's bounds.
            if (auto s = kept().take(key())) {
                setCommon(*s);
                entryPath_ = s->entryPath;
                session_ = std::move(s);
                return okStatus();
            }
        }
        auto s = std::make_shared<Session>();
        s->curl = curl_easy_init();
        s->multi = curl_multi_init();
        if (!s->curl || !s->multi)
            return fail("The FTP client could not start.");
        setCommon(*s);
        const std::string url = base_ + "/";
        curl_easy_setopt(s->curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(s->curl, CURLOPT_NOBODY, 1L); // connect and log in, transfer nothing
        curl_easy_setopt(s->curl, CURLOPT_TIMEOUT, static_cast<long>(t_.login.count()));
        // libcurl counts the whole FTP login as its connection phase: the login bound, not the
        // TCP connect bound, applies to it (each reply keeps its own bound).
        curl_easy_setopt(s->curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(t_.login.count()));
        auto r = perform(s, t_.login);
        if (!r) {
            // A worker left behind may still use the handle: it is not touched here again.
            close(std::move(s));
            return fail("Logging in to " + shownHost(host_) + " failed: " + r.error().text,
                        r.error().code);
        }
        curl_easy_setopt(s->curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(t_.connect.count()));
        const char* entry = nullptr;
        if (curl_easy_getinfo(s->curl, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry)
            entryPath_ = entry;
        s->entryPath = entryPath_;
        session_ = s;
        return okStatus();
    }

    std::string startDirectory() const override {
        std::string d = entryPath_;
        while (!d.empty() && d.back() == '/')
            d.pop_back();
        return d;
    }

    Status storeFile(const std::string& remotePath, const std::string& localPath) override {
        if (!session_)
            return fail("Not logged in to an FTP server.");
        auto s = session_;
        if (s->in)
            std::fclose(s->in);
        std::string why;
        s->in = openRegular(localPath, why);
        if (!s->in) {
            s->failed = true;
            return fail("The file " + localPath + " " + why + ".");
        }
        std::fseek(s->in, 0, SEEK_END);
        const long size = std::ftell(s->in);
        std::fseek(s->in, 0, SEEK_SET);
        const std::string absolute =
            (remotePath.empty() || remotePath[0] != '/') ? "/" + remotePath : remotePath;
        const std::string url = base_ + urlPath(absolute, sftp_);
        curl_easy_setopt(s->curl, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(s->curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(s->curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(s->curl, CURLOPT_READFUNCTION, readFile);
        curl_easy_setopt(s->curl, CURLOPT_READDATA, s.get());
        curl_easy_setopt(s->curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(s->curl, CURLOPT_TIMEOUT, static_cast<long>(t_.transfer.count()));
        auto r = perform(s, t_.transfer);
        if (!r)
            s->failed = true;
        if (s->abandoned) {
            // The worker still holds it; it closes with its last holder, never on this thread.
            session_.reset();
            close(std::move(s));
        } else {
            curl_easy_setopt(s->curl, CURLOPT_UPLOAD, 0L);
            std::fclose(s->in);
            s->in = nullptr;
        }
        if (!r) {
            return fail("Uploading " + absolute + " to " + shownHost(host_) +
                            " failed: " + r.error().text,
                        r.error().code);
        }
        return okStatus();
    }

    Status logout() override {
        // While connections are kept, a session that never failed waits for the next login to
        // the same account; else the handle's clean-up says QUIT and closes the connection.
        // FTP over TLS is not kept: over a control connection that goes on, libcurl (7.88)
        // opens the next data connection with a TLS 1.3 session that servers demanding the
        // control connection's session (vsftpd's default) refuse ("522 session reuse
        // required"), and the upload would fail.
        const bool tls = requireTls_ || startsWithNoCase(base_, "ftps://");
        if (session_ && !session_->failed && !session_->abandoned && !tls &&
            net::keepingConnections())
            kept().keep(key(), std::move(session_));
        close(std::move(session_));
        entryPath_.clear();
        return okStatus();
    }

  private:
    SessionKey key() const {
        return {base_, user_, password_, sshKeyFile_, requireTls_, sshAgent_, passive_};
    }

    void setCommon(Session& s) {
        CURL* c = s.curl;
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, s.error);
        curl_easy_setopt(c, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp,ftps,sftp");
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(t_.connect.count()));
        curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         static_cast<long>(t_.response.count()));
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(t_.stall.count()));
        curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, passive_ ? 1L : 0L);
        if (!passive_)
            curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &s);
        // SFTP: only a server whose key the user already trusts (listed in known_hosts); an
        // unknown or changed key fails the login.
        const char* home = std::getenv("HOME");
        const std::string known =
            home && *home ? std::string(home) + "/.ssh/known_hosts" : std::string("/dev/null");
        curl_easy_setopt(c, CURLOPT_SSH_KNOWNHOSTS, known.c_str());
        curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, boundConnect);
        if (requireTls_)
            curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        if (sftp_ && (!sshKeyFile_.empty() || sshAgent_)) {
            // A key file (the password is its passphrase, never sent to the server) and/or the
            // user's SSH agent instead of a password login.
            long types = 0;
            if (!sshKeyFile_.empty()) {
                types |= CURLSSH_AUTH_PUBLICKEY;
                curl_easy_setopt(c, CURLOPT_SSH_PRIVATE_KEYFILE, sshKeyFile_.c_str());
                const std::string pub = sshKeyFile_ + ".pub";
                if (::access(pub.c_str(), R_OK) == 0)
                    curl_easy_setopt(c, CURLOPT_SSH_PUBLIC_KEYFILE, pub.c_str());
                curl_easy_setopt(c, CURLOPT_KEYPASSWD, password_.c_str());
                curl_easy_setopt(c, CURLOPT_PASSWORD, "");
            }
            if (sshAgent_)
                types |= CURLSSH_AUTH_AGENT;
            curl_easy_setopt(c, CURLOPT_SSH_AUTH_TYPES, types);
        }
    }

    Result<int> perform(const std::shared_ptr<Session>& s, std::chrono::seconds bound) {
        auto rc = std::make_shared<std::atomic<int>>(CURLE_OPERATION_TIMEDOUT);
        const bool finished = net::runWithEvents(
            [s, rc] { *rc = runTransfer(*s); },
            std::chrono::duration_cast<std::chrono::milliseconds>(bound) + std::chrono::seconds(5));
        if (!finished) {
            s->cancel = true; // the worker ends at its next progress call
            s->abandoned = true;
            return fail("the server did not answer in time", CURLE_OPERATION_TIMEDOUT);
        }
        if (*rc != CURLE_OK) {
            std::string text = s->error[0] ? s->error : curl_easy_strerror(CURLcode(rc->load()));
            return fail(text, *rc);
        }
        return 0;
    }

    void wipe() {
        std::fill(password_.begin(), password_.end(), '\0');
        password_.clear();
    }

    FtpTimeouts t_;
    bool passive_ = true;
    std::string host_, user_, password_;
    std::string base_, entryPath_;
    bool sftp_ = false, requireTls_ = false, sshAgent_ = false;
    std::string sshKeyFile_;
    std::shared_ptr<Session> session_;
};

} // namespace

std::unique_ptr<hosted::FtpClient> makeFtpClient(FtpTimeouts timeouts) {
    return std::make_unique<CurlFtpClient>(timeouts);
}

std::string serverUrl(const std::string& serverField) {
    std::string f = serverField;
    while (!f.empty() && std::isspace(static_cast<unsigned char>(f.back())))
        f.pop_back();
    f.erase(0, f.find_first_not_of(" \t"));
    std::string scheme = "ftp://";
    for (const char* s : {"ftpes://", "ftps://", "sftp://", "ftp://"}) {
        if (startsWithNoCase(f, s)) {
            scheme = s;
            f.erase(0, std::string(s).size());
            break;
        }
    }
    if (f.find("://") != std::string::npos)
        return "";
    // Only the host (and port) part: a path or credentials in the field are not used.
    f = f.substr(0, f.find('/'));
    if (const auto at = f.rfind('@'); at != std::string::npos)
        f.erase(0, at + 1);
    return scheme + f;
}

std::string urlPath(const std::string& remotePath, bool sftp) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < remotePath.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(remotePath[i]);
        if (c == '/') {
            out += (i == 0 && !sftp) ? "/%2F" : "/";
        } else if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace vt::ftp
