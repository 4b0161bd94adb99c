#include "outside/timeclient/time_client.h"

#include "outside/socket/socket.h"
#include "outside/timeclient/rfc868.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vt::timeproto {
namespace {

using namespace std::chrono;

std::string timeText(const std::tm& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

class SystemClockSetter final : public hosted::ClockSetter {
  public:
    Status setClock(std::int64_t unixSeconds) override {
        // The Time protocol counts whole seconds, truncated: a clock less than two seconds away
        // is as right as the answer can tell, and is left alone rather than stepped (possibly
        // backwards) to the truncated value.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const double away = static_cast<double>(unixSeconds) -
                            (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9);
        if (away > -2.0 && away < 2.0)
            return okStatus();
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(unixSeconds);
        if (clock_settime(CLOCK_REALTIME, &ts) != 0)
            return fail(std::string("The clock could not be set: ") + std::strerror(errno) + ".",
                        errno);
        return okStatus();
    }
};

class Rfc868Client final : public hosted::TimeClient {
  public:
    Rfc868Client(std::shared_ptr<hosted::ClockSetter> setter, QueryTimeouts t)
        : setter_(std::move(setter)), t_(t) {}

    void setPort(std::int16_t port) override { port_ = port; }
    void setHostName(const std::string& host) override { host_ = host; }

    Status query() override {
        net::SocketTimeouts st;
        st.resolve = t_.resolve;
        st.connect = t_.answer;
        st.read = milliseconds(250);
        auto socket = net::makeSocket(st);
        if (auto s = socket->setHostName(host_); !s)
            return s;
        socket->setRemotePort(static_cast<std::uint16_t>(port_));
        const auto deadline = steady_clock::now() + t_.answer;
        if (auto s = socket->connect(); !s)
            return s;
        std::string got, chunk;
        while (got.size() < 4 && !socket->isEof() && socket->isConnected() &&
               steady_clock::now() < deadline) {
            if (socket->read(chunk, 4 - static_cast<int>(got.size())) > 0)
                got += chunk;
        }
        socket->disconnect();
        const auto value = parseAnswer(got);
        if (!value)
            return fail("The time server " + host_ + " sent " + std::to_string(got.size()) +
                        " of the 4 bytes of a time answer.");
        const std::int64_t unix = unixFromTimeValue(*value);
        const time_t tt = static_cast<time_t>(unix);
        std::tm utc{}, local{};
        gmtime_r(&tt, &utc);
        localtime_r(&tt, &local);
        gmt_ = timeText(utc);
        local_ = timeText(local);
        last_ = unix;
        at_ = steady_clock::now();
        return okStatus();
    }

    std::string gmtTime() const override { return gmt_; }
    std::string localTime() const override { return local_; }
    std::optional<std::int64_t> lastUnixTime() const override { return last_; }

    Status setClock() override {
        if (!last_)
            return fail("There is no time answer to set the clock from.");
        if (!setter_)
            return fail("This time client cannot set the clock.");
        // The answer plus the time that has passed since it came.
        const auto since = duration_cast<seconds>(steady_clock::now() - at_).count();
        return setter_->setClock(*last_ + since);
    }

  private:
    std::shared_ptr<hosted::ClockSetter> setter_;
    QueryTimeouts t_;
    std::string host_;
    int port_ = 37;
    std::string gmt_, local_;
    std::optional<std::int64_t> last_;
    steady_clock::time_point at_;
};

} // namespace

std::unique_ptr<hosted::TimeClient> makeTimeClient(std::shared_ptr<hosted::ClockSetter> setter,
                                                   QueryTimeouts timeouts) {
    return std::make_unique<Rfc868Client>(std::move(setter), timeouts);
}

std::shared_ptr<hosted::ClockSetter> systemClockSetter() {
    return std::make_shared<SystemClockSetter>();
}

} // namespace vt::timeproto
