/*
 * Decides for every name and family whether an update is due, sends the due ones on a small pool
 * of threads through the Sender, and folds each answer into the state. The mutex m_ guards names_,
 * state_ and writeError_. run holds it while choosing jobs and again for each answer in keep, but
 * not while sending. So setNames may change the list during a run, and keep then drops answers for
 * entries removed or edited meanwhile. The state file is written after each kept answer, before
 * the log line. lines builds the page's view with secrets cleared, and summaryText folds those
 * lines into the tray text.
 */
#include "names/updater.h"

#include "names/store.h"
#include "outside/log/log.h"

#include <algorithm>
#include <thread>

namespace vt::names {
namespace {

const std::string& addressOf(const Addresses& a, Family f) {
    return f == Family::V4 ? a.v4 : a.v6;
}

} // namespace

// Each line's rank is its step's position in order, and each host keeps its lowest rank. For
// example, a.test V4 Waiting, a.test V6 Unchanged and b.test V4 Unchanged give a.test rank 1 and
// b.test rank 4, so the result is "1 retrying (a.test), 1 up to date".
std::string summaryText(const std::vector<Line>& lines) {
    // Worst first.
    const std::pair<Step, const char*> order[] = {{Step::Stopped, "stopped"},
                                                  {Step::Waiting, "retrying"},
                                                  {Step::NoAddress, "without an address"},
                                                  {Step::Send, "due"},
                                                  {Step::Unchanged, "up to date"}};
    // The search is linear and keyed by host, not id; hosts keep first-seen order, so names inside
    // a group follow the list.
    std::vector<std::pair<std::string, std::size_t>> worst; // host, index into order
    for (const Line& l : lines) {
        std::size_t rank = 0;
        while (rank < std::size(order) && order[rank].first != l.step)
            ++rank;
        // Steps missing from order (NotCarried) add nothing, so a host with only such lines is not
        // counted.
        if (rank == std::size(order))
            continue;
        auto it = std::find_if(worst.begin(), worst.end(),
                               [&](const auto& w) { return w.first == l.name.host; });
        if (it == worst.end())
            worst.emplace_back(l.name.host, rank);
        else
            it->second = std::min(it->second, rank);
    }
    std::string out;
    for (std::size_t rank = 0; rank < std::size(order); ++rank) {
        std::vector<std::string> hosts;
        for (const auto& [host, r] : worst)
            if (r == rank)
                hosts.push_back(host);
        if (hosts.empty())
            continue;
        std::string part = std::to_string(hosts.size()) + " " + order[rank].second;
        if (rank < 2) { // the ones to look at are named
            part += " (";
            for (std::size_t i = 0; i < hosts.size() && i < 3; ++i)
                part += (i ? ", " : "") + hosts[i];
            // Only three hosts are named: five stopped hosts read "5 stopped (a, b, c, ...)".
            part += hosts.size() > 3 ? ", ...)" : ")";
        }
        out += (out.empty() ? "" : ", ") + part;
    }
    return out;
}

// The state is read once, here; a missing or unreadable file starts empty, so every name sends
// once.
Updater::Updater(std::string statePath, Sender sender)
    : statePath_(std::move(statePath)), sender_(std::move(sender)), state_(readState(statePath_)) {}

void Updater::setNames(std::vector<Name> names) {
    std::lock_guard lock(m_);
    names_ = std::move(names);
    // Done under the lock, so a keep running alongside never writes state for a dropped id
    // afterwards.
    forgetOthers(state_, names_);
}

std::vector<Name> Updater::names() const {
    std::lock_guard lock(m_);
    return names_;
}

bool Updater::empty() const {
    std::lock_guard lock(m_);
    return names_.empty();
}

conf::Settings Updater::state() const {
    std::lock_guard lock(m_);
    return state_;
}

std::string Updater::writeError() const {
    std::lock_guard lock(m_);
    return writeError_;
}

std::vector<Outcome> Updater::run(const Addresses& addresses, bool force, const Settings& settings,
                                  std::int64_t now, const std::atomic<bool>* cancel, int parallel) {
    // Each job copies its Name, so sending works on a snapshot even if setNames replaces the list.
    std::vector<Job> jobs;
    {
        std::lock_guard lock(m_);
        for (const Name& n : names_)
            for (Family f : {Family::V4, Family::V6}) {
                const std::string& address = addressOf(addresses, f);
                const Step step = decide(n, f, factOf(state_, n, f), stopOf(state_, n), address,
                                         now, force, settings);
                if (step == Step::Send)
                    jobs.push_back({n, f, address});
            }
    }
    // outcomes is sized up front and each index is handed out once by next, so workers write
    // separate slots without a lock.
    std::vector<Outcome> outcomes(jobs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            const Job& job = jobs[i];
            Outcome& o = outcomes[i];
            o.name = job.name;
            o.family = job.family;
            o.address = job.address;
            // After cancel is set, the remaining jobs are not sent but still go through keep as a
            // transient "cancelled" answer.
            o.answer =
                (cancel && cancel->load()) ? noAnswer("cancelled") : sender_(job, settings, cancel);
            keep(o, settings, now);
        }
    };
    // One thread per job, capped at parallel, and a parallel of 0 or less counts as 1. Three jobs
    // with parallel 16 give three threads: two spawned plus the caller. Zero jobs spawn none, and
    // work() returns at once.
    const int threads = std::clamp<int>(static_cast<int>(jobs.size()), 0, std::max(1, parallel));
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back(work);
    // The caller works too; joining every thread before returning keeps jobs, outcomes and next
    // alive for the lambdas.
    work();
    for (std::thread& t : pool)
        t.join();
    return outcomes;
}

void Updater::keep(Outcome& o, const Settings& settings, std::int64_t now) {
    const Name& n = o.name;
    const std::string family = familyText(o.family);
    std::lock_guard lock(m_);
    // An answer for an entry that was removed or changed meanwhile is not kept.
    const auto it =
        std::find_if(names_.begin(), names_.end(), [&](const Name& x) { return x.id == n.id; });
    // Matching both id and revision means an edit made during the send discards the answer, which
    // belonged to the old settings.
    if (it == names_.end() || it->revision != n.revision)
        return;
    Fact fact = afterTry(factOf(state_, n, o.family), n, o.address, o.answer, now, settings);
    setFact(state_, n, o.family, fact);
    if (o.answer.verdict == Verdict::Permanent) {
        // The stop carries this revision, so Stop::stopped stops matching once the entry is edited
        // and gets a new revision.
        setStop(state_, n, {n.revision, o.answer.words});
        o.stopped = true;
    }
    // Kept on disk before it is told: a program killed after the log line has it.
    if (Status s = writeState(statePath_, state_); !s) {
        // A failure is logged only when its text changes, so a lasting fault does not log once per
        // answer; a good write clears it, so the next failure logs again.
        if (writeError_ != s.error().text)
            log::error("name.state_not_saved", {{"path", statePath_}, {"reason", s.error().text}});
        writeError_ = s.error().text;
    } else {
        writeError_.clear();
    }
    switch (o.answer.verdict) {
    case Verdict::Accepted:
        log::notice("name.updated", {{"name", n.host},
                                     {"family", family},
                                     {"address", o.address},
                                     {"answer", o.answer.words}});
        break;
    case Verdict::Transient:
        log::warning("name.not_updated", {{"name", n.host},
                                          {"family", family},
                                          {"address", o.address},
                                          {"reason", o.answer.words},
                                          {"retry_in", std::to_string(fact.nextTry - now) + " s"}});
        break;
    case Verdict::Permanent:
        log::error("name.stopped", {{"name", n.host},
                                    {"family", family},
                                    {"address", o.address},
                                    {"reason", o.answer.words}});
        break;
    }
}

std::vector<Line> Updater::lines(const Addresses& addresses, const Settings& settings,
                                 std::int64_t now,
                                 const std::function<std::string(std::int64_t)>& timeText) const {
    std::lock_guard lock(m_);
    std::vector<Line> out;
    for (const Name& n : names_)
        for (Family f : {Family::V4, Family::V6}) {
            // Families a name does not carry are skipped, so NotCarried never appears in the
            // returned lines.
            if (!n.carries(f))
                continue;
            const Fact fact = factOf(state_, n, f);
            const Stop stop = stopOf(state_, n);
            // force is false, so the page shows what a plain run would do now.
            const Step step =
                decide(n, f, fact, stop, addressOf(addresses, f), now, false, settings);
            Line line{n, f, step, resultLine(fact, stop, step, timeText)};
            // The secret is cleared only on this copy; names_ keeps it for sending.
            line.name.secret.clear();
            out.push_back(std::move(line));
        }
    return out;
}

} // namespace vt::names
