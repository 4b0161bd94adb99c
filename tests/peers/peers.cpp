/*
 * Starts and stops the test peers: real server programs run as a Child whose configuration and log
 * live in a TempDir, plus in-process TCP and DNS responders serving on their own threads. Each
 * server wrapper writes its configuration, spawns the program with stdout and stderr sent to a
 * log, then sets ready_ from waitForPort, so a test checks ready() before using it. ScriptedPeer
 * and DnsStub own a bound socket and threads that poll with short timeouts, so their destructors
 * can set stop_ and join within tens of milliseconds. timedPrefix builds a separate install tree
 * that links back to the installed one.
 */
#include "tests/peers/peers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vt::peers {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The default is relative, so it resolves against the current directory of the test process.
std::string peersDir() {
    const char* d = std::getenv("VT_PEERS_DIR");
    return d ? d : "tests/peers";
}

// The port goes out in network byte order: 8080 (0x1F90) is stored as the bytes 0x1F then 0x90.
sockaddr_in endpoint(const std::string& addr, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    return sa;
}

} // namespace

// mkdtemp replaces XXXXXX with unique characters and creates the folder with mode 0700; if it
// fails, path_ stays empty and the destructor removes nothing.
TempDir::TempDir() {
    const char* base = std::getenv("VT_NETNS_DIR");
    std::string tmpl =
        std::string(base ? base : fs::temp_directory_path().c_str()) + "/peer.XXXXXX";
    if (char* made = mkdtemp(tmpl.data()))
        path_ = made;
}

// The error_code overload keeps a failed removal from throwing out of a destructor.
TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty())
        fs::remove_all(path_, ec);
}

// An error making the folders is ignored here; the open then fails and the stream state turns the
// result false.
bool writeFile(const std::string& path, const std::string& content) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    return static_cast<bool>(f);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool setHosts(const std::string& content) {
    const char* hosts = std::getenv("VT_NETNS_HOSTS");
    return hosts && writeFile(hosts, content); // truncates in place: the bind mount follows
}

// posix_spawn does not search PATH, so argv[0] must be a full path. The file actions run in order:
// the log (or /dev/null) is opened on fd 1 in append mode, stderr is made a copy of it, and stdin
// reads /dev/null. If spawning fails, pid_ stays -1, so running() is false and stop() does
// nothing.
Child::Child(const std::vector<std::string>& argv, const std::string& logFile) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = logFile.empty() ? "/dev/null" : logFile;
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

// The source is left at -1 so only one object stops and reaps the process.
Child::Child(Child&& o) noexcept : pid_(o.pid_) {
    o.pid_ = -1;
}
Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        // The child this object already holds is stopped before it takes the other's.
        stop();
        pid_ = o.pid_;
        o.pid_ = -1;
    }
    return *this;
}
Child::~Child() {
    stop();
}

// Signal 0 only tests whether the pid exists; a child that exited but was not yet reaped still
// counts as running.
bool Child::running() const {
    return pid_ > 0 && ::kill(pid_, 0) == 0;
}

// After SIGTERM it checks every 20 ms, 100 times, so for about 2 s, before SIGKILL and a blocking
// reap.
void Child::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Each attempt uses a fresh socket and closes it, 30 ms apart, so the default 10 s bound allows
// about 330 attempts.
bool waitForPort(const std::string& addr, int port, milliseconds bound) {
    const auto deadline = steady_clock::now() + bound;
    const sockaddr_in sa = endpoint(addr, port);
    while (steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (ok)
            return true;
        usleep(30000);
    }
    return false;
}

Nginx::Nginx(const std::string& addr, int port, const std::string& root) {
    const std::string d = dir_.path();
    for (const char* sub : {"logs", "tmp"})
        fs::create_directories(d + "/" + sub);
    // The server stays in the foreground as a single process, so the pid Child holds is the one
    // serving. Every path it writes to is under the scratch folder.
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/logs/error.log info;\n"
         << "events { worker_connections 64; }\nhttp {\n"
         << "  log_format raw '$request|$request_length|$status';\n"
         << "  access_log " << d << "/logs/access.log raw;\n";
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << "  " << t << "_temp_path " << d << "/tmp/" << t << ";\n";
    conf << "  types { text/html html; }\n  server {\n    listen " << addr << ":" << port
         << ";\n    root " << root << ";\n  }\n}\n";
    writeFile(d + "/nginx.conf", conf.str());
    // -p sets the prefix that relative paths in the configuration resolve against.
    child_ = Child({"/usr/sbin/nginx", "-c", d + "/nginx.conf", "-p", d}, d + "/stderr.log");
    ready_ = waitForPort(addr, port);
}

// The whole log is read again on each call, so every call returns all lines logged so far.
std::vector<std::string> Nginx::accessLog() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(dir_.path() + "/logs/access.log"));
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

FtpServer::FtpServer(const std::string& addr, int port, const std::string& user,
                     const std::string& password, const std::string& home) {
    child_ = Child({"/usr/bin/python3", peersDir() + "/ftpd.py", addr, std::to_string(port), user,
                    password, home},
                   dir_.file("ftpd.log"));
    ready_ = waitForPort(addr, port);
}

std::string FtpServer::log() const {
    return readFile(dir_.file("ftpd.log"));
}

TimeService::TimeService(const std::string& addr) {
    // inetd resolves the service name time to port 37, and internal makes inetd answer it itself.
    writeFile(dir_.file("inetd.conf"), addr + ":time\tstream\ttcp\tnowait\troot\tinternal\n");
    child_ = Child({"/usr/sbin/inetd", "-d", dir_.file("inetd.conf")}, dir_.file("inetd.log"));
    ready_ = waitForPort(addr, 37);
}

ScriptedPeer::ScriptedPeer(const std::string& addr, int port, Mode mode, std::string reply)
    : mode_(mode), reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // SO_REUSEADDR lets a port still in TIME_WAIT from an earlier test be bound again.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in sa = endpoint(addr, port);
    // On failure fd_ becomes -1, ready() is false and no thread starts.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd_, 16) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // The 50 ms poll lets the loop see stop_ quickly. The slot is added under the lock before its
    // thread starts, so serve can index received_ by slot even after the vector grows.
    acceptor_ = std::thread([this] {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            ++connections_;
            std::lock_guard lock(m_);
            received_.emplace_back();
            const std::size_t slot = received_.size() - 1;
            threads_.emplace_back([this, c, slot] { serve(c, slot); });
        }
    });
}

// The acceptor is joined first, so threads_ stops growing before the loop joins its threads.
ScriptedPeer::~ScriptedPeer() {
    stop_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    for (auto& t : threads_)
        t.join();
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<std::string> ScriptedPeer::received() const {
    std::lock_guard lock(m_);
    return received_;
}

void ScriptedPeer::serve(int c, std::size_t slot) {
    // Reads what arrives until a line end has come and 200 ms passed without more, or the
    // client closed, or the test ends.
    auto readRequest = [&] {
        bool sawLineEnd = false;
        auto quietSince = steady_clock::now();
        while (!stop_) {
            pollfd p{c, POLLIN, 0};
            const int r = ::poll(&p, 1, 20);
            if (r > 0) {
                char buf[4096];
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    return;
                std::lock_guard lock(m_);
                received_[slot].append(buf, static_cast<std::size_t>(n));
                // The check covers everything received on this connection, so a line end from an
                // earlier chunk still counts.
                sawLineEnd = received_[slot].find('\n') != std::string::npos;
                quietSince = steady_clock::now();
            } else if (sawLineEnd && steady_clock::now() - quietSince > milliseconds(200)) {
                return;
            }
        }
    };
    auto sendAll = [&](const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            // MSG_NOSIGNAL turns a closed client into a failed send instead of SIGPIPE, which ends
            // the loops below.
            const ssize_t n = ::send(c, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    switch (mode_) {
    case Mode::Reply:
        readRequest();
        sendAll(reply_);
        break;
    case Mode::Greet:
        sendAll(reply_);
        break;
    case Mode::Stall:
        readRequest();
        if (!reply_.empty() && !sendAll(reply_))
            break;
        while (!stop_)
            usleep(20000);
        break;
    case Mode::Reset: {
        readRequest();
        sendAll(reply_);
        // A reset drops any data still queued, so the pause gives the reply time to leave first.
        usleep(50000);
        linger l{1, 0}; // closing with a zero linger sends a reset
        setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        break;
    }
    case Mode::Endless:
    case Mode::Flood:
        if (mode_ == Mode::Endless)
            readRequest();
        // Ends when a send fails because the client went away, or when the test stops.
        while (!stop_ && sendAll(reply_)) {
        }
        break;
    }
    ::close(c);
}

DnsStub::DnsStub(Mode mode) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in sa = endpoint("127.0.0.1", 53);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    thread_ = std::thread([this, mode] {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            unsigned char q[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Fewer than 12 bytes cannot hold a DNS header; such datagrams are neither counted nor
            // answered.
            if (n < 12)
                continue;
            ++questions_;
            if (mode == Mode::Silent)
                continue;
            // The question sent back as an answer: QR and RA set, RCODE 3 (no such name).
            q[2] = static_cast<unsigned char>(q[2] | 0x80);
            // Byte 2 keeps the opcode and RD and gains QR, so 0x01 becomes 0x81. Byte 3 keeps only
            // the 0x70 bits and gains RA and RCODE 3, so 0x00 becomes 0x83.
            q[3] = static_cast<unsigned char>((q[3] & 0x70) | 0x80 | 0x03);
            ::sendto(fd_, q, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
                     len);
        }
    });
}

DnsStub::~DnsStub() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

// The copy overwrites an earlier one, so the same root can be used again. Every other entry of the
// installed bin is linked one by one, and lib and share are linked as whole folders.
std::string timedPrefix(const std::string& installedPrefix, const std::string& root,
                        const std::string& timedProgram) {
    namespace fs = std::filesystem;
    const std::string prefix = root + "/prefix";
    std::error_code ec;
    fs::create_directories(prefix + "/bin", ec);
    if (ec)
        return "";
    fs::copy_file(timedProgram, prefix + "/bin/vantora", fs::copy_options::overwrite_existing, ec);
    if (ec)
        return "";
    for (const auto& entry : fs::directory_iterator(installedPrefix + "/bin", ec))
        if (entry.path().filename() != "vantora")
            fs::create_symlink(entry.path(), prefix + "/bin/" + entry.path().filename().string(), ec);
    for (const char* dir : {"lib", "share"})
        fs::create_directory_symlink(installedPrefix + "/" + dir, prefix + "/" + dir, ec);
    return ec ? "" : prefix;
}

} // namespace vt::peers
