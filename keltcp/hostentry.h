// Host entries as the resolver's host-by-name and host-by-address calls give them (official
// name, IPv4 addresses in the resolver's own order), and the texts the control takes from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt::keltcp {

struct HostEntry {
    std::string name;                     // official name
    std::vector<std::uint32_t> addresses; // network byte order, resolver's order
};

// The official name, cut as host texts are; "" without an entry.
std::string hostNameFromEntry(const std::optional<HostEntry>& entry);
// The n-th address (from 0; a negative n gives the first) in dotted form; "" past the last.
std::string addressFromEntry(const std::optional<HostEntry>& entry, int n);
// An IPv4 address (network order) in dotted form.
std::string dotted(std::uint32_t address);

// Blocking lookups; on failure the entry is empty and *error holds the control's error number.
// By name through the host-by-name call, which keeps the hosts file's order of addresses.
std::optional<HostEntry> lookupByName(const std::string& name, int* error);
// By IPv4 address (network order).
std::optional<HostEntry> lookupByAddress(std::uint32_t address, int* error);
// The local host name, cut as host texts are; nullopt when the system gives none.
std::optional<std::string> localHostName();

} // namespace vt::keltcp
