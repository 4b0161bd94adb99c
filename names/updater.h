// One run over every name: for each name and address family it decides whether an update is
// due (rules.h), sends the due ones in parallel (transport.h, each bounded), keeps what each
// server answered in the state and writes the state file after every answer, so that a killed
// program loses nothing a server accepted. Logs what changed. Blocking: run it on a worker
// thread; one run at a time per Updater.
#pragma once

#include "names/rules.h"
#include "names/transport.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vt::names {

// The addresses some source confirmed now ("" for a family none confirmed).
struct Addresses {
    std::string v4, v6;
    std::string v6Reason; // how the IPv6 address was chosen, or why there is none
};

// What a run did for one name and family that it did not leave alone.
struct Outcome {
    Name name;
    Family family = Family::V4;
    std::string address;
    Answer answer;
    bool stopped = false; // this answer stopped the entry
};

// A page's line per name and family.
struct Line {
    Name name; // the secret left out
    Family family = Family::V4;
    Step step = Step::NotCarried;
    std::string text;
};

// The names' standing in a few words for the tray: "1 stopped (cam.example.test), 2 up to date"
// (each name counted once, by its worst family: stopped, retrying, without an address, due, up
// to date); "" for no lines.
std::string summaryText(const std::vector<Line>& lines);

class Updater {
  public:
    using Sender =
        std::function<Answer(const Job&, const Settings&, const std::atomic<bool>* cancel)>;
    // statePath: the state file (read now); sender: how an update goes out (tests replace it).
    explicit Updater(std::string statePath, Sender sender = send);

    // The names from now on; the state of names no longer listed is dropped.
    void setNames(std::vector<Name> names);
    std::vector<Name> names() const;
    bool empty() const;

    // One run at now (seconds since 1970). force sends even an unchanged address (not to a
    // stopped entry, and never an address no source confirmed). At most `parallel` updates are
    // in flight at once. Returns the tries made.
    std::vector<Outcome> run(const Addresses& addresses, bool force, const Settings& settings,
                             std::int64_t now, const std::atomic<bool>* cancel = nullptr,
                             int parallel = 16);

    // What each carried family of each name stands at, as the page shows it.
    std::vector<Line> lines(const Addresses& addresses, const Settings& settings, std::int64_t now,
                            const std::function<std::string(std::int64_t)>& timeText) const;

    // The last state written (for tests and the page).
    conf::Settings state() const;
    // The last failure to write the state file ("" when the last write worked).
    std::string writeError() const;

  private:
    void keep(Outcome& outcome, const Settings& settings, std::int64_t now);

    std::string statePath_;
    Sender sender_;
    mutable std::mutex m_;
    std::vector<Name> names_;
    conf::Settings state_;
    std::string writeError_;
};

} // namespace vt::names
