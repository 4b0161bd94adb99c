#include "clock/clock.h"

#include <array>
#include <stdexcept>

namespace vt::clocksync {
namespace {

// Public servers of the Time protocol (RFC 868, TCP port 37), from the list of the NIST
// Internet Time Service (https://tf.nist.gov/tf-cgi/servers.cgi; NIST's servers answer the
// Daytime, Time and NTP protocols). Slots 1-18 are the current list (Gaithersburg, Fort
// Collins WWV, Boulder, the round-robin name and the University of Colorado hosts); slots
// 19-37 are hosts named in earlier editions of the same list (NIST laboratory names and the
// hosts run for NIST by partners). A name that no longer answers only makes one query fail
// quietly; the next synchronisation picks another slot.
const std::array<const char*, kServerSlots> kServers = {
    "",
    "time-a-g.nist.gov",
    "time-b-g.nist.gov",
    "time-c-g.nist.gov",
    "time-d-g.nist.gov",
    "time-e-g.nist.gov",
    "time-a-wwv.nist.gov",
    "time-b-wwv.nist.gov",
    "time-c-wwv.nist.gov",
    "time-d-wwv.nist.gov",
    "time-e-wwv.nist.gov",
    "time-a-b.nist.gov",
    "time-b-b.nist.gov",
    "time-c-b.nist.gov",
    "time-d-b.nist.gov",
    "time-e-b.nist.gov",
    "time.nist.gov",
    "utcnist.colorado.edu",
    "utcnist2.colorado.edu",
    "time-a.nist.gov",
    "time-b.nist.gov",
    "time-c.nist.gov",
    "time-d.nist.gov",
    "time-nw.nist.gov",
    "wwv.nist.gov",
    "time-a.timefreq.bldrdoc.gov",
    "time-b.timefreq.bldrdoc.gov",
    "time-c.timefreq.bldrdoc.gov",
    "nist1-ny.ustiming.org",
    "nist1-nj.ustiming.org",
    "nist1-pa.ustiming.org",
    "nist1-chi.ustiming.org",
    "nist1-atl.ustiming.org",
    "nist1-la.ustiming.org",
    "nist1-sj.ustiming.org",
    "nist1-lv.ustiming.org",
    "nist1-lnk.binary.net",
    "ntp-nist.ldsbc.edu",
    "",
};

} // namespace

std::string timeServerName(int index) {
    if (index < 0 || index >= kServerSlots)
        throw std::out_of_range("time-server slot " + std::to_string(index) + " does not exist");
    return kServers[static_cast<std::size_t>(index)];
}

} // namespace vt::clocksync
