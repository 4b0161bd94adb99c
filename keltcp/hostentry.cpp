/*
 * Turns resolver host entries into the control's texts and runs blocking IPv4 lookups. Both
 * lookups share one retry loop around the reentrant resolver calls, and that loop copies the
 * resulting hostent into a self-contained HostEntry before its work buffer is freed. The entry
 * helpers then render the name and the chosen address, and both the name and dotted addresses pass
 * through cutHostText.
 */
#include "keltcp/hostentry.h"

#include "keltcp/rules.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace vt::keltcp {

std::string dotted(std::uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return cutHostText(text);
}

std::string hostNameFromEntry(const std::optional<HostEntry>& entry) {
    return entry ? cutHostText(entry->name) : std::string();
}

std::string addressFromEntry(const std::optional<HostEntry>& entry, int n) {
    if (!entry)
        return {};
    // A negative n is clamped to the first address, so n = -3 behaves as n = 0; n equal to the
    // number of addresses gives "".
    const int i = n < 0 ? 0 : n;
    if (static_cast<std::size_t>(i) >= entry->addresses.size())
        return {};
    return dotted(entry->addresses[static_cast<std::size_t>(i)]);
}

namespace {

std::optional<HostEntry> fromHostent(const hostent* h) {
    HostEntry e;
    if (h->h_name)
        e.name = h->h_name;
    // Only AF_INET entries yield addresses; any other family keeps just the name and an empty
    // address list.
    if (h->h_addrtype == AF_INET && h->h_addr_list)
        for (char** p = h->h_addr_list; *p; ++p) {
            std::uint32_t a = 0;
            // At most four bytes are copied per address, fewer when h_length is shorter, and the
            // remaining bytes stay zero.
            std::memcpy(&a, *p,
                        sizeof a < static_cast<std::size_t>(h->h_length)
                            ? sizeof a
                            : static_cast<std::size_t>(h->h_length));
            e.addresses.push_back(a);
        }
    return e;
}

template <class Call> std::optional<HostEntry> lookup(Call call, int* error) {
    // The buffer starts at 16384 bytes and doubles on each ERANGE, reaching 524288 on the sixth
    // try; if all six report ERANGE the error is 10055.
    std::vector<char> work(16384);
    for (int tries = 0; tries < 6; ++tries) {
        hostent h{};
        hostent* result = nullptr;
        int herr = 0;
        int rc = call(&h, work.data(), work.size(), &result, &herr);
        if (rc == ERANGE) {
            work.resize(work.size() * 2);
            continue;
        }
        if (rc == 0 && result) {
            if (error)
                *error = 0;
            // The hostent points into work, which is freed on return, so fromHostent copies
            // everything out first.
            return fromHostent(result);
        }
        // Any other outcome (non-zero rc, or rc 0 with no result) maps the resolver's host error
        // through wsaFromHostError.
        if (error)
            *error = wsaFromHostError(herr);
        return std::nullopt;
    }
    if (error)
        *error = 10055;
    return std::nullopt;
}

} // namespace

std::optional<HostEntry> lookupByName(const std::string& name, int* error) {
    return lookup([&](hostent* h, char* buf, std::size_t len, hostent** res,
                      int* herr) { return gethostbyname_r(name.c_str(), h, buf, len, res, herr); },
                  error);
}

std::optional<HostEntry> lookupByAddress(std::uint32_t address, int* error) {
    return lookup(
        [&](hostent* h, char* buf, std::size_t len, hostent** res, int* herr) {
            return gethostbyaddr_r(&address, sizeof address, AF_INET, h, buf, len, res, herr);
        },
        error);
}

std::optional<std::string> localHostName() {
    char work[124] = {};
    // One byte less than the zeroed buffer is passed, so the last byte is never written and the
    // text stays terminated.
    if (gethostname(work, sizeof work - 1) != 0)
        return std::nullopt;
    return cutHostText(std::string_view(work, sizeof work));
}

} // namespace vt::keltcp
