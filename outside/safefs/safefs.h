// Files and folders that only their user may steer: the home folder without a shared fallback,
// the ownership and mode checks that settings, data and registry places must pass before the
// program trusts them, and a whole-file write that never follows a link at the file's name.
#pragma once

#include "outside/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vt::safefs {

// The user's home folder: $HOME when set and not empty, else the password database's entry
// for this user; "" when neither knows one (never a shared folder such as /tmp).
std::string homeFolder();

// Succeeds when path is missing, or is a folder of this user that nobody else can write
// (like OpenSSH, group- or other-writable is refused). what names the folder in the message,
// e.g. "settings folder".
Status checkPrivateFolder(const std::string& path, std::string_view what);
// The same for a file: missing, or a regular file of this user that nobody else can write.
Status checkPrivateFile(const std::string& path, std::string_view what);
// Succeeds when path is missing or is a regular file itself (not a link, FIFO, socket, device
// or folder): for the program's lock files, which Qt opens and reads without such a check.
Status checkPlainFile(const std::string& path, std::string_view what);

// Reads at most limit bytes of the file at path without ever waiting for a writer: opened
// non-blocking, and anything but a regular file is refused with a message naming what and
// path. nullopt when the file is missing. followLinks false refuses a link at the name too.
Result<std::optional<std::string>> readSmallFile(const std::string& path, std::size_t limit,
                                                 std::string_view what, bool followLinks = true);

// Replaces (or creates) the file at path with bytes: a new file beside it with the given mode,
// flushed, then renamed over the name. A symbolic link at path is replaced itself, never
// written through; the old content stays whole until the rename; on failure nothing is left.
Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode = 0600);

// Removes the files of folder named prefix + six characters: the new files that an interrupted
// write made from a mkstemp pattern (prefix + "XXXXXX"). Failures are ignored: only tidying up.
void removeTempCopies(const std::string& folder, std::string_view prefix);

} // namespace vt::safefs
