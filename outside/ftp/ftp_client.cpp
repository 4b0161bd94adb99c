#include "outside/ftp/ftp_client.h"

#include "outside/http/server_settings.h"
#include "outside/log/log.h"
#include "outside/socket/event_wait.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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
    CURL* curl = nullptr;
    std::atomic<bool> cancel{false};
    bool abandoned = false; // a worker that did not end in time may still use it
    char error[CURL_ERROR_SIZE] = {};
    std::FILE* in = nullptr;
    ~Session() {
        if (curl)
            curl_easy_cleanup(curl); // sends QUIT on a live connection
        if (in)
            std::fclose(in);
    }
};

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
    ~CurlFtpClient() override { wipe(); }

    void setMode(bool on) override { passive_ = on; }
    void setHostName(const std::string& host) override { host_ = host; }
    void setUserName(const std::string& user) override { user_ = user; }
    void setPassword(const std::string& password) override {
        wipe();
        password_ = password;
    }

    Status login() override {
        session_.reset();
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
        auto s = std::make_shared<Session>();
        s->curl = curl_easy_init();
        if (!s->curl)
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
        curl_easy_setopt(s->curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(t_.connect.count()));
        if (!r)
            return fail("Logging in to " + shownHost(host_) + " failed: " + r.error().text,
                        r.error().code);
        const char* entry = nullptr;
        if (curl_easy_getinfo(s->curl, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry)
            entryPath_ = entry;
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
        if (!s->in)
            return fail("The file " + localPath + " " + why + ".");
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
        if (s->abandoned) {
            session_.reset(); // the worker still holds it and closes it at its end
        } else {
            curl_easy_setopt(s->curl, CURLOPT_UPLOAD, 0L);
            std::fclose(s->in);
            s->in = nullptr;
        }
        if (!r)
            return fail("Uploading " + absolute + " to " + shownHost(host_) +
                            " failed: " + r.error().text,
                        r.error().code);
        return okStatus();
    }

    Status logout() override {
        session_.reset(); // the handle's clean-up says QUIT and closes the connection
        entryPath_.clear();
        return okStatus();
    }

  private:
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
            [s, rc] { *rc = curl_easy_perform(s->curl); },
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
