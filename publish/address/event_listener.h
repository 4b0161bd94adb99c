// What the router says by itself: the callback address of a UPnP event subscription (a small
// HTTP server that takes NOTIFY requests from the gateway alone, each within kEventLimit bytes
// and 2 s, a few at a time) and NAT-PMP address announcements (224.0.0.1:5350, from the gateway's
// port 5351 alone). Non-blocking sockets watched by the window's event loop: nothing here waits,
// and anything else that arrives is dropped unread or answered with an error.
#pragma once

#include "publish/sources/router_rules.h"

#include <QObject>

#include <functional>
#include <list>
#include <memory>
#include <string>

class QSocketNotifier;

namespace vt::address {

class EventListener : public QObject {
  public:
    // A complete NOTIFY request from the gateway; returns the status to answer (200, 412).
    using OnNotify = std::function<int(const sources::EventRequest&)>;
    using OnAnnouncement = std::function<void(const sources::Announcement&)>;

    EventListener(OnNotify onNotify, OnAnnouncement onAnnouncement);
    ~EventListener() override;

    // Listens for NOTIFY requests on local (a port of the kernel's choice) from `from` alone.
    // False when the socket cannot be made.
    bool listenForEvents(const std::string& local, const std::string& from);
    // The port listened on (0 when not listening).
    int port() const { return port_; }
    void stopEvents();

    // Listens for announcements from gateway on the interface that holds local.
    bool listenForAnnouncements(const std::string& local, const std::string& gateway);
    void stopAnnouncements();
    bool hearsAnnouncements() const { return udp_ >= 0; }

  private:
    struct Connection;
    void accept();
    void readFrom(Connection& c);
    void drop(Connection& c);
    void readAnnouncements();

    OnNotify onNotify_;
    OnAnnouncement onAnnouncement_;
    int tcp_ = -1, udp_ = -1, port_ = 0;
    std::string from_, gateway_;
    std::unique_ptr<QSocketNotifier> tcpNotifier_, udpNotifier_;
    std::list<std::unique_ptr<Connection>> connections_;
};

} // namespace vt::address
