// Real servers for tests, started and stopped by the test inside the namespace that
// netns-run made: nginx (HTTP), pyftpdlib (FTP), openbsd-inetd's internal time service
// (RFC 868), and a scripted TCP peer for the failures no real server shows on demand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::peers {

// A fresh folder under VT_NETNS_DIR (or the temporary folder), removed with its content.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Writes a file whole (making its folders); false on failure.
bool writeFile(const std::string& path, const std::string& content);
// Reads a whole file; "" when it cannot be read.
std::string readFile(const std::string& path);
// Rewrites the namespace's hosts file in place (the name service reads it at every look-up).
bool setHosts(const std::string& content);

// A private copy of the installed layout under root/prefix whose bin/vantora is the test build
// with a shorter minute (timedProgram, reading VT_TIMER1_MS); the other programs, the system
// folder and the shipped data are links to the installed prefix's. Returns root + "/prefix",
// or "" when it cannot be made.
std::string timedPrefix(const std::string& installedPrefix, const std::string& root,
                        const std::string& timedProgram);

// A child process run from an argument list (never a shell); stopped and reaped on
// destruction.
class Child {
  public:
    Child() = default;
    explicit Child(const std::vector<std::string>& argv, const std::string& logFile = "");
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();
    bool running() const;
    void stop();

  private:
    int pid_ = -1;
};

// Waits until something accepts TCP connections on addr:port; false after the bound.
bool waitForPort(const std::string& addr, int port,
                 std::chrono::milliseconds bound = std::chrono::milliseconds(10000));

// nginx serving root on addr:port; the access log line of each request is
// "REQUEST|REQUEST_LENGTH|STATUS" (the request line as received and its length in bytes).
class Nginx {
  public:
    Nginx(const std::string& addr, int port, const std::string& root);
    bool ready() const { return ready_; }
    // The access log lines so far.
    std::vector<std::string> accessLog() const;

  private:
    TempDir dir_;
    Child child_;
    bool ready_ = false;
};

// pyftpdlib (run by /usr/bin/python3) with one user whose home is home (entry path "/").
class FtpServer {
  public:
    FtpServer(const std::string& addr, int port, const std::string& user,
              const std::string& password, const std::string& home);
    bool ready() const { return ready_; }
    std::string log() const;

  private:
    TempDir dir_;
    Child child_;
    bool ready_ = false;
};

// openbsd-inetd answering the Time protocol on addr port 37 with its internal service.
class TimeService {
  public:
    explicit TimeService(const std::string& addr);
    bool ready() const { return ready_; }

  private:
    TempDir dir_;
    Child child_;
    bool ready_ = false;
};

// A TCP peer that serves every connection with a script: what it received is recorded.
class ScriptedPeer {
  public:
    enum class Mode {
        Reply,   // waits for the request (a line end or a pause), sends reply, closes
        Greet,   // sends reply at once, then closes
        Stall,   // waits for the request, sends reply (if any), then neither sends nor closes
        Reset,   // waits for the request, sends reply, then resets the connection
        Endless, // waits for the request, then sends reply over and over until the peer goes
        Flood,   // sends reply over and over at once until the peer goes
    };
    ScriptedPeer(const std::string& addr, int port, Mode mode, std::string reply = "");
    ~ScriptedPeer();
    bool ready() const { return fd_ >= 0; }
    // Bytes received on each connection so far, in order of arrival.
    std::vector<std::string> received() const;
    int connections() const { return connections_; }

  private:
    void serve(int client, std::size_t slot);
    int fd_ = -1;
    Mode mode_;
    std::string reply_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex m_;
    std::vector<std::string> received_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A name server on 127.0.0.1 port 53 (the namespace's resolver address, see netns-run) that
// either never answers or answers every question with "no such name".
class DnsStub {
  public:
    enum class Mode { Silent, NoSuchName };
    explicit DnsStub(Mode mode);
    ~DnsStub();
    bool ready() const { return fd_ >= 0; }
    int questions() const { return questions_; }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> questions_{0};
    std::thread thread_;
};

} // namespace vt::peers
