// Time servers for the clock's tests and benchmarks, started inside the namespace netns-run
// made: chrony as an NTP and NTS server (it never touches the clock: chronyd -x), a small NTP
// responder of ours for what chrony will not do on demand (a shifted clock, kiss-o'-death,
// silence, an unsynchronised answer), and a UDP relay that alters or forges answers on their
// way to the client.
#pragma once

#include "tests/peers/peers.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace vt::testclock {

// A test CA and a server certificate for names (tests/peers/tls-ca.sh); the CA file's path,
// "" on failure.
std::string makeCa(const std::string& dir, const std::vector<std::string>& names);

// chronyd serving this machine's clock at stratum 1 on addr:123, never adjusting it. With
// ntsName also NTS: key exchange on addr:4460 with a certificate for ntsName from a test CA
// (caFile()); ntsNtpServer, when given, is the NTP server the key exchange names.
class Chrony {
  public:
    Chrony(const std::string& addr, const std::string& ntsName = "",
           const std::string& ntsNtpServer = "");
    bool ready() const { return ready_; }
    std::string caFile() const { return dir_.file("ca/ca.pem"); }
    std::string log() const { return peers::readFile(dir_.file("chronyd.log")); }

  private:
    peers::TempDir dir_;
    peers::Child child_;
    bool ready_ = false;
};

// A UDP socket bound to addr:port whose datagrams a handler answers, on a thread of its own.
class UdpServer {
  public:
    // handler(request, from) gives the datagrams to send back to from (none: silence).
    using Handler = std::function<std::vector<std::string>(const std::string& request)>;
    UdpServer(const std::string& addr, int port, Handler handler);
    ~UdpServer();
    bool ready() const { return fd_ >= 0; }
    int requests() const { return requests_; }

  private:
    int fd_ = -1;
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// How our NTP responder answers.
struct Answer {
    std::int64_t shiftNs = 0; // its clock minus the true one
    int stratum = 2;
    int leap = 0;
    std::string kiss = {}; // with stratum 0: the kiss code
    bool silent = false;   // never answers
};
// The answer of a server with that behaviour to request (empty for silence).
std::string answerTo(const std::string& request, const Answer& a);

// Our NTP responder on addr:123.
class Responder : public UdpServer {
  public:
    Responder(const std::string& addr, Answer answer);
};

// A relay on addr:123 to target:123 whose answers pass through alter (which may drop, change
// or add datagrams; it gets the client's request too).
class Relay {
  public:
    using Alter = std::function<std::vector<std::string>(const std::string& request,
                                                         const std::string& answer)>;
    Relay(const std::string& addr, const std::string& target, Alter alter);
    bool ready() const { return server_.ready(); }

  private:
    std::string target_;
    Alter alter_;
    UdpServer server_;
};

} // namespace vt::testclock
