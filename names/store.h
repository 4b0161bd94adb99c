// Where the names live: the list with its secrets in a sealed file beside the catalogue
// (names.dat, in the catalogue file's own format: the engine's header, an Argon2id salt, a key
// check, then the list as JSON under XChaCha20-Poly1305, sealed with the catalogue's key), and
// the state of each name (names.state beside it: the last address each server accepted, the
// failures and stops; no secrets) as a small settings file. Both are written whole (a new file,
// 0600, flushed, renamed over the old one), so a killed program leaves the last whole version.
#pragma once

#include "names/rules.h"
#include "outside/conf/conf.h"
#include "outside/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace vt::names {

// The files beside the catalogue in folder.
std::string listPath(const std::string& folder);
std::string statePath(const std::string& folder);

// Reads the list sealed with password; a missing file is an empty list. A list still sealed
// with the built-in catalogue password (written before the catalogue got a key of its own) is
// read and sealed again with password at once. A wrong key or a damaged file fails, naming it.
Result<std::vector<Name>> readList(const std::string& path, const std::string& password);
// Seals the list with password and writes it whole.
Status writeList(const std::string& path, const std::vector<Name>& names,
                 const std::string& password);

// The state file; a missing or unreadable one is an empty state (every name then updates once).
conf::Settings readState(const std::string& path);
Status writeState(const std::string& path, const conf::Settings& state);

// A fresh id or revision: 16 hexadecimal digits from the system's random source.
std::string newId();

} // namespace vt::names
