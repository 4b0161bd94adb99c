// How socket and lookup notifications reach the control: non-blocking sockets registered for
// network events are watched by the event loop, and each event is posted as a message (number,
// handle, event in the low and error in the high 16 bits) to one of the control's hidden
// handler objects. Lookups run in a resolver thread and post their completion the same way.
#pragma once

#include "keltcp/hostentry.h"

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace vt::keltcp {

// Network events (the masks of a registration and the low word of a notification).
enum NetEvent : int {
    NetRead = 1,
    NetWrite = 2,
    NetOob = 4,
    NetAccept = 8,
    NetConnect = 16,
    NetClose = 32
};

// One posted notification.
class SocketMessage : public QEvent {
  public:
    enum Source { Socket, Lookup };
    SocketMessage(Source source, std::uint64_t ticket, int message, std::uintptr_t wParam,
                  std::uint32_t lParam);
    static QEvent::Type eventType();
    int netEvent() const { return static_cast<int>(lParam & 0xFFFF); }
    int error() const { return static_cast<int>(lParam >> 16); }

    Source source;
    std::uint64_t ticket; // registration (or lookup) this notification belongs to
    int message;
    std::uintptr_t wParam; // socket or lookup handle
    std::uint32_t lParam;
};

// A hidden handler object: hands every notification it receives to onMessage.
class HandlerObject : public QObject {
  public:
    HandlerObject(const QString& name, QObject* parent);
    std::function<void(const SocketMessage&)> onMessage;

  protected:
    bool event(QEvent* e) override;
};

// Registrations of sockets for network events, one object per control.
class AsyncSelect : public QObject {
  public:
    explicit AsyncSelect(QObject* parent = nullptr);
    ~AsyncSelect() override;
    // False when the event poller could not be made (nothing can be registered).
    bool ready() const { return epoll_ >= 0; }
    // Posts message to target for each event of mask on fd (mask 0 cancels the registration
    // but keeps watching nothing). Returns 0 or the control's error number.
    int select(int fd, QObject* target, int message, int mask);
    // Call after receiving or accepting on fd: posts again while more is waiting.
    void reenable(int fd);
    // Drops the registration of fd (before it is closed); its queued notifications go stale.
    void forget(int fd);
    // True while the registration that posted ticket is alive.
    bool live(std::uint64_t ticket) const;

  private:
    struct Registration {
        QPointer<QObject> target;
        int message = 0;
        int mask = 0;
        std::uint64_t ticket = 0;
        bool connectArmed = false;
        bool closeSent = false;
    };
    void onReady();
    void check(int fd, std::uint32_t ready);
    void post(const Registration& r, int fd, int event, int error);

    int epoll_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::map<int, Registration> regs_;
    std::uint64_t nextTicket_ = 1;
};

// Asynchronous host lookups in resolver threads.
class Resolver {
  public:
    Resolver() = default;
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    // Starts a lookup; its completion is posted to target as message with the handle (never 0)
    // and the control's error number in the high 16 bits. Returns 0 when none could start.
    std::uint32_t byName(const std::string& name, QObject* target, int message);
    std::uint32_t byAddress(std::uint32_t address, QObject* target, int message);
    // Cancels a pending lookup: its completion is never handed out.
    void cancel(std::uint32_t handle);
    // Takes the result of a completed lookup (nullopt when it failed); false when the handle
    // is not a live lookup (cancelled, or already taken).
    bool take(std::uint32_t handle, std::optional<HostEntry>* entry);

  private:
    struct Job;
    std::uint32_t start(std::function<std::optional<HostEntry>(int*)> work, QObject* target,
                        int message);
    std::map<std::uint32_t, std::shared_ptr<Job>> jobs_;
    std::uint32_t next_ = 0;
};

} // namespace vt::keltcp
