/*
 * Implements the network time client behind makeTimeClient. query() runs either the four-byte Time
 * protocol over TCP or an NTP/NTS measurement on a worker thread. Each success goes through keep,
 * which stores the Unix seconds, formats the UTC and local "hh:mm:ss" texts and stamps the
 * steady-clock moment. setClock works only from that stored state, so a successful query must come
 * first. An NTP measurement makes setClock move the clock by its offset; a Time-protocol answer is
 * first advanced by the time elapsed since it came.
 */
#include "outside/timeclient/time_client.h"

#include "outside/socket/event_wait.h"
#include "outside/socket/socket.h"
#include "outside/timeclient/rfc868.h"
#include "outside/timeclient/system_clock.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace vt::timeproto {
namespace {

using namespace std::chrono;

// Sixteen bytes hold the eight characters of "hh:mm:ss" and the terminator with room to spare.
std::string timeText(const std::tm& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

class TimeClient final : public NetworkTimeClient {
  public:
    TimeClient(std::shared_ptr<hosted::ClockSetter> setter, QueryTimeouts t)
        : setter_(std::move(setter)), t_(t) {}

    void setPort(std::int16_t port) override { port_ = port; }
    void setHostName(const std::string& host) override { host_ = host; }
    void setProtocol(Protocol protocol) override { protocol_ = protocol; }

    Status query() override {
        if (protocol_ == Protocol::Time)
            return queryTime();
        return queryNtp();
    }

    std::string gmtTime() const override { return gmt_; }
    std::string localTime() const override { return local_; }
    std::optional<std::int64_t> lastUnixTime() const override { return last_; }
    std::optional<ntp::Measurement> lastMeasurement() const override { return measured_; }

    Status setClock() override {
        if (!last_)
            return fail("There is no time answer to set the clock from.");
        if (!setter_)
            return fail("This time client cannot set the clock.");
        // measured_ is set only by queryNtp and reset by queryTime, so this branch follows an NTP
        // or NTS answer.
        if (measured_) {
            if (auto* corrector = dynamic_cast<ClockCorrector*>(setter_.get()))
                return corrector->correctBy(nanoseconds(measured_->offsetNs));
            const auto now = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
            // Without correctBy, the offset is added to the computer's time in nanoseconds and
            // rounded to a whole second: a time of 1700000000.4 s with an offset of +0.3 s gives
            // llround(1700000000.7) = 1700000001.
            return setter_->setClock(std::llround((now.count() + measured_->offsetNs) / 1e9));
        }
        // The answer plus the time that has passed since it came.
        const auto since = duration_cast<seconds>(steady_clock::now() - at_).count();
        // The elapsed time is truncated to whole seconds, so 2.9 s after the answer adds 2.
        return setter_->setClock(*last_ + since);
    }

  private:
    // The Time protocol: four bytes over TCP.
    Status queryTime() {
        net::SocketTimeouts st;
        st.resolve = t_.resolve;
        st.connect = t_.answer;
        // Each read waits at most 250 ms, so the loop checks the deadline, EOF and connection
        // state often instead of blocking for the whole answer bound.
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
            // Asks only for the bytes still missing, so got never grows past four.
            if (socket->read(chunk, 4 - static_cast<int>(got.size())) > 0)
                got += chunk;
        }
        socket->disconnect();
        const auto value = parseAnswer(got);
        if (!value)
            return fail("The time server " + host_ + " sent " + std::to_string(got.size()) +
                        " of the 4 bytes of a time answer.");
        keep(unixFromTimeValue(*value));
        // Clears any earlier NTP measurement so that setClock takes the whole-second path for this
        // answer.
        measured_.reset();
        return okStatus();
    }

    // NTP or NTS on a worker thread, the window's events running, within the query's bound.
    Status queryNtp() {
        const ClockSettings settings = currentClockSettings();
        ntp::QueryOptions o;
        o.samples = settings.samples;
        o.spacing = settings.sampleSpacing;
        o.answer = settings.answer;
        o.resolve = t_.resolve;
        o.keyExchange = settings.keyExchange;
        o.caFile = settings.ntsCaFile;
        const bool nts = protocol_ == Protocol::Nts;
        const auto port = static_cast<std::uint16_t>(port_);
        // The result lives in shared storage owned by both this call and the worker's lambda, so a
        // worker that finishes after the bound still writes into live memory.
        auto result = std::make_shared<std::optional<Result<ntp::Measurement>>>();
        const bool ended = net::runWithEvents(
            [result, host = host_, port, o, nts] {
                *result = nts ? ntp::queryNts(host, port, o) : ntp::queryNtp(host, port, o);
            },
            ntp::queryBound(o, nts));
        // A worker that outlived its bound may still write its result: it is not read then.
        if (!ended)
            return fail("The time server " + host_ + " gave no time in " +
                        std::to_string(ntp::queryBound(o, nts).count()) + " ms.");
        if (!*result)
            return fail("The time server " + host_ + " gave no time.");
        const Result<ntp::Measurement>& r = **result;
        if (!r)
            return r.error();
        const ntp::Measurement m = r.value();
        // The server's time when its answer came, in whole seconds for the texts.
        const std::int64_t serverNs = m.atUnixNs + m.offsetNs;
        // Floor division, not truncation toward zero: serverNs = -1 gives (-1 - 999999999) /
        // 1000000000 = -1, i.e. the second before the epoch, rather than 0.
        keep(serverNs >= 0 ? serverNs / 1000000000 : (serverNs - 999999999) / 1000000000);
        measured_ = m;
        return okStatus();
    }

    void keep(std::int64_t unix) {
        const time_t tt = static_cast<time_t>(unix);
        std::tm utc{}, local{};
        gmtime_r(&tt, &utc);
        localtime_r(&tt, &local);
        gmt_ = timeText(utc);
        local_ = timeText(local);
        last_ = unix;
        // The steady clock is used so that changes to the system clock, including ones setClock
        // makes, do not distort the elapsed time added later.
        at_ = steady_clock::now();
    }

    std::shared_ptr<hosted::ClockSetter> setter_;
    QueryTimeouts t_;
    Protocol protocol_ = Protocol::Time;
    std::string host_;
    int port_ = 37;
    std::string gmt_, local_;
    std::optional<std::int64_t> last_;
    std::optional<ntp::Measurement> measured_;
    steady_clock::time_point at_;
};

} // namespace

std::unique_ptr<NetworkTimeClient> makeTimeClient(std::shared_ptr<hosted::ClockSetter> setter,
                                                  QueryTimeouts timeouts) {
    return std::make_unique<TimeClient>(std::move(setter), timeouts);
}

std::shared_ptr<ClockCorrector> systemClockSetter() {
    return makeSystemClockSetter();
}

} // namespace vt::timeproto
