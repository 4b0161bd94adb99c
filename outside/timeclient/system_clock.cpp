/*
 * Sets or corrects the system clock, either through the kernel directly or, without the right to
 * do so, through the timedate1 service on D-Bus. KernelClock slews small offsets and steps large
 * ones. SystemClock reads the settings and declines while the kernel or timedate1 reports the
 * clock synchronised. It then uses its own setter when mayStepItself allows, and the SetTime call
 * otherwise. Its helpers come through SystemClockParts; a missing helper either skips a check or
 * fails with kCannotSetClock.
 */
#include "outside/timeclient/system_clock.h"

#include "outside/log/log.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <unistd.h>

namespace vt::timeproto {
namespace {

using namespace std::chrono;

const QString kService = QStringLiteral("org.freedesktop.timedate1");
const QString kPath = QStringLiteral("/org/freedesktop/timedate1");

// Formats a nanosecond offset as signed milliseconds with three decimals: 1234567 ns gives
// "+1.235".
std::string milliseconds3(nanoseconds offset) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.3f", static_cast<double>(offset.count()) / 1e6);
    return buf;
}

// A D-Bus call whose answer is waited for within bound; on the window's thread its events run
// meanwhile (a service in this very process answers through them, too).
QDBusMessage callWithin(const QDBusConnection& bus, const QDBusMessage& message,
                        milliseconds bound) {
    // The bus is given bound as well, so the call ends on its own with an error once bound has
    // passed.
    QDBusPendingCall call = bus.asyncCall(message, static_cast<int>(bound.count()));
    auto* app = QCoreApplication::instance();
    // A local event loop is run only on the application's own thread; any other thread blocks in
    // waitForFinished.
    if (app && app->thread() == QThread::currentThread()) {
        if (!call.isFinished()) {
            QEventLoop loop;
            QDBusPendingCallWatcher watcher(call);
            QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop,
                             &QEventLoop::quit);
            // The timer, 200 ms past bound, ends the loop even if the finished signal never comes.
            QTimer::singleShot(bound + milliseconds(200), &loop, &QEventLoop::quit);
            loop.exec();
        }
    } else {
        call.waitForFinished(); // the call's own time-out bounds the wait
    }
    // A call that is still unfinished becomes a NoReply error, so callers only ever see a reply or
    // an error message.
    if (!call.isFinished())
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
                                        QStringLiteral("no answer in time"));
    return call.reply();
}

timespec nowRealtime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

class KernelClock final : public ClockCorrector {
  public:
    Status setClock(std::int64_t unixSeconds) override {
        timespec ts{};
        // Steps to whole seconds; the nanosecond field stays zero.
        ts.tv_sec = static_cast<time_t>(unixSeconds);
        if (clock_settime(CLOCK_REALTIME, &ts) != 0)
            return fail(std::string("The clock could not be set: ") + std::strerror(errno) + ".",
                        errno);
        log::notice("clock.stepped", {{"to_unix_s", std::to_string(unixSeconds)}});
        return okStatus();
    }

    Status correctBy(nanoseconds offset) override {
        timex tx{};
        if (abs(offset) < kStepThreshold) {
            // adjtime's slew: the kernel runs the clock up to 0.5 ms per second faster or slower
            // until the offset is made up, never stepping it.
            tx.modes = ADJ_OFFSET_SINGLESHOT;
            // ADJ_OFFSET_SINGLESHOT takes microseconds, so any part below a microsecond is
            // dropped.
            tx.offset = static_cast<long>(duration_cast<microseconds>(offset).count());
            if (clock_adjtime(CLOCK_REALTIME, &tx) < 0)
                return fail(std::string("The clock could not be slewed: ") + std::strerror(errno) +
                                ".",
                            errno);
            log::notice("clock.slewed", {{"offset_ms", milliseconds3(offset)}});
            return okStatus();
        }
        // A step by the offset, added by the kernel itself (no read-then-set race).
        tx.modes = ADJ_SETOFFSET | ADJ_NANO;
        // Splits the offset into seconds and a non-negative nanosecond part: -1.5 s gives -1 and
        // -500000000, which becomes -2 and 500000000.
        std::int64_t s = offset.count() / 1000000000;
        std::int64_t ns = offset.count() % 1000000000;
        if (ns < 0) {
            ns += 1000000000;
            --s;
        }
        tx.time.tv_sec = static_cast<time_t>(s);
        tx.time.tv_usec = static_cast<suseconds_t>(ns); // nanoseconds with ADJ_NANO
        if (clock_adjtime(CLOCK_REALTIME, &tx) < 0)
            return fail(std::string("The clock could not be set: ") + std::strerror(errno) + ".",
                        errno);
        log::notice("clock.stepped", {{"offset_ms", milliseconds3(offset)}});
        return okStatus();
    }
};

class SystemClock final : public ClockCorrector {
  public:
    explicit SystemClock(SystemClockParts parts) : p_(std::move(parts)) {}

    Status setClock(std::int64_t unixSeconds) override {
        // The settings are read on each call, so a change takes effect without making a new
        // setter.
        const ClockSettings settings = current();
        if (Status s = leftToTheSystem(settings); !s)
            return s;
        // The Time protocol counts whole seconds, truncated: a clock less than two seconds away
        // is as right as the answer can tell, and is left alone rather than stepped (possibly
        // backwards) to the truncated value.
        const timespec now = nowRealtime();
        // For example, an answer of 1000 with the clock at 998.7 gives away = 1.3, and the clock
        // is left alone; at 997.9 it gives 2.1, and the clock is set. The offset is used for
        // apply's checks and for the time-date service, while the own setter sets unixSeconds
        // itself.
        const double away = static_cast<double>(unixSeconds) -
                            (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9);
        if (away > -2.0 && away < 2.0)
            return okStatus();
        return apply(settings, nanoseconds(std::llround(away * 1e9)),
                     [&] { return p_.own ? p_.own->setClock(unixSeconds) : noSetter(); });
    }

    Status correctBy(nanoseconds offset) override {
        const ClockSettings settings = current();
        if (Status s = leftToTheSystem(settings); !s)
            return s;
        return apply(settings, offset,
                     [&] { return p_.own ? p_.own->correctBy(offset) : noSetter(); });
    }

  private:
    static Status noSetter() { return fail("There is no clock setter.", kCannotSetClock); }

    // Without a settings source, the struct's defaults apply.
    ClockSettings current() const {
        ClockSettings settings;
        if (p_.settings)
            settings = p_.settings();
        return settings;
    }

    // Fails with kKeptBySystemService while the system's time service keeps the clock (unless
    // the settings insist on setting it).
    Status leftToTheSystem(const ClockSettings& settings) {
        if (!settings.deferToSystemService)
            return okStatus();
        // A missing source leaves the kernel state empty or timedate not present, so keptBy finds
        // nothing to defer to from that source.
        std::optional<KernelClockState> kernel;
        if (p_.kernel)
            kernel = p_.kernel();
        TimedateState timedate;
        if (p_.bus)
            timedate = readTimedate(p_.bus(), p_.readBound);
        if (auto why = keptBy(kernel, timedate))
            return fail("kept by the system's time service (" + *why + ")", kKeptBySystemService);
        return okStatus();
    }

    Status apply(const ClockSettings& settings, nanoseconds offset,
                 const std::function<Status()>& own) {
        // A process that may step the clock itself uses its own setter for every offset, including
        // small ones; the paths below are taken only when it may not.
        if (p_.mayStepItself && p_.mayStepItself())
            return own();
        if (!settings.useTimedated)
            return fail("this program may not set the clock (it lacks CAP_SYS_TIME)",
                        kCannotSetClock);
        if (abs(offset) < kStepThreshold) {
            // The time-date service only steps, and asks the user each time: a correction this
            // small is not worth either.
            log::info("clock.left_alone",
                      {{"offset_ms", milliseconds3(offset)},
                       {"reason", "smaller than the step threshold; the time-date service "
                                  "only steps"}});
            return okStatus();
        }
        if (!p_.bus)
            return fail("there is no system bus", kCannotSetClock);
        // SetTime is given the offset as relative microseconds. Every failure is re-tagged
        // kCannotSetClock, keeping its text.
        Status s = timedateSetTime(p_.bus(), duration_cast<microseconds>(offset), p_.setTimeBound);
        if (!s)
            return fail(s.error().text, kCannotSetClock);
        log::notice("clock.stepped",
                    {{"offset_ms", milliseconds3(offset)}, {"by", "org.freedesktop.timedate1"}});
        return okStatus();
    }

    SystemClockParts p_;
};

} // namespace

std::optional<KernelClockState> readKernelClockState() {
    timex tx{}; // no modes: a read, allowed to anyone
    const int state = ntp_adjtime(&tx);
    if (state < 0)
        return std::nullopt;
    return KernelClockState{state, tx.status};
}

bool kernelSynchronised(const KernelClockState& k) {
    // Synchronised means ntp_adjtime did not return TIME_ERROR and status has no STA_UNSYNC bit.
    return k.state != TIME_ERROR && (k.status & STA_UNSYNC) == 0;
}

TimedateState readTimedate(const QDBusConnection& bus, milliseconds bound) {
    TimedateState t;
    if (!bus.isConnected())
        return t;
    QDBusMessage m = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    // GetAll takes an interface name, which here is the same as the service name.
    m << kService;
    const QDBusMessage reply = callWithin(bus, m, bound);
    // Any error or empty answer leaves present false, so the service counts as absent.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return t;
    const QVariantMap props = qdbus_cast<QVariantMap>(reply.arguments().at(0));
    t.present = true;
    t.ntp = props.value(QStringLiteral("NTP")).toBool();
    t.synchronised = props.value(QStringLiteral("NTPSynchronized")).toBool();
    return t;
}

Status timedateSetTime(const QDBusConnection& bus, microseconds offset, milliseconds bound) {
    if (!bus.isConnected())
        return fail("there is no system bus to reach the time-date service on");
    QDBusMessage m =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("SetTime"));
    // SetTime's arguments are the offset in microseconds, true for relative, and true for
    // interactive; allowing interactive authorisation lets the user be asked.
    m << static_cast<qlonglong>(offset.count()) << true << true;
    m.setInteractiveAuthorizationAllowed(true);
    const QDBusMessage reply = callWithin(bus, m, bound);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return okStatus();
    const std::string name = reply.errorName().toStdString();
    // Either error means no process owns the service name, so it is reported as the service being
    // absent.
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner")
        return fail("the system's time-date service (timedate1) is not there");
    return fail("the system's time-date service refused to set the clock (" + name + ": " +
                reply.errorMessage().toStdString() + ")");
}

std::optional<std::string> keptBy(const std::optional<KernelClockState>& kernel,
                                  const TimedateState& timedate) {
    // The kernel is checked first and wins; its message gives the state and the status in hex.
    if (kernel && kernelSynchronised(*kernel)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "the kernel's clock is synchronised: state %d, status 0x%x",
                      kernel->state, static_cast<unsigned>(kernel->status));
        return std::string(buf);
    }
    if (timedate.present && timedate.synchronised)
        return std::string("timedate1 reports the clock synchronised") +
               (timedate.ntp ? " (NTP on)" : "");
    return std::nullopt;
}

bool hasClockCapability() {
    __user_cap_header_struct header{};
    // Version 3 capabilities fill two 32-bit words, and pid 0 means this process.
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // CAP_SYS_TIME selects a word and a bit in it. Only the effective set counts, so a capability
    // that is permitted but not raised reads as false.
    return (data[CAP_SYS_TIME / 32].effective & (1u << (CAP_SYS_TIME % 32))) != 0;
}

std::shared_ptr<ClockCorrector> kernelClockSetter() {
    return std::make_shared<KernelClock>();
}

std::shared_ptr<ClockCorrector> makeSystemClockSetter(SystemClockParts parts) {
    return std::make_shared<SystemClock>(std::move(parts));
}

} // namespace vt::timeproto
