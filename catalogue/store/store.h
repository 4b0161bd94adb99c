// The catalogue file: its password setting, the header that start-up restores and the
// compactor strips (the at-rest transform), atomic replacement of the file, and opening it
// through the engine component.
#pragma once

#include "outside/com/com.h"
#include "outside/dao/dao.h"
#include "outside/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vt::catalogue {

// The built-in catalogue password: 13 decimal digits, composed at run time.
std::string defaultPassword();
// The key file that replaces the built-in password: settings folder + "/catalogue.key".
std::string keyFilePath();
// The catalogue password: the key file's first line when the file exists (it must be a
// regular file of this user, readable by nobody else), else the built-in one. vantora and
// vtenc both call this.
Result<std::string> cataloguePassword();
// The key file's first line; nullopt when there is no key file. Refused as above.
Result<std::optional<std::string>> readKeyFile();
// Creates the key file (0600) holding key; fails when it exists. Never writes through a link.
Status writeKeyFile(std::string_view key);
// A new catalogue key: 32 random bytes from libsodium as 64 hexadecimal characters.
std::string newCatalogueKey();

// Where the user's catalogue key is kept: the key file, or the desktop keyring when the user
// chose it (catalogue/store/keyring.h).
struct KeyPlace {
    std::string where; // named in messages, e.g. "the key file '/home/u/.config/...'"
    std::function<Result<std::optional<std::string>>()> read; // nullopt: no key kept there
    std::function<Status(const std::string&)> write;          // keeps a new key
};
KeyPlace keyFilePlace();

// Connect texts: the main program's "; pwd=" + password and the compactor's ";pwd=" + password.
std::string connectText(std::string_view password);
std::string compactConnectText(std::string_view password);

// True when bytes begin with the engine's 32-byte file header.
bool hasHeader(std::string_view bytes);
// The engine's form: bytes unchanged when they have the header, else the header + bytes.
std::string withHeader(std::string_view bytes);
// The at-rest form: bytes without the header when they have it, else bytes unchanged.
std::string atRest(std::string_view bytes);

// Puts the header back in front of the catalogue at path when it lacks it. A file that has
// it is not touched. Returns whether the file was rewritten.
Result<bool> restoreHeader(const std::string& path);
// Replaces the file at path by bytes: a new file beside it, flushed, renamed over it (the
// old content stays whole until the rename; the permission bits are kept).
Status replaceFile(const std::string& path, std::string_view bytes);
// Reads a whole file.
Result<std::string> readFile(const std::string& path);

// Creates the engine component by its class id.
Result<com::Ptr<dao::IDBEngine>> createEngine();
// Gives the catalogue at path a new password: compacted through the engine into a copy
// beside it under the new key, then put in its place in one step.
Status rekeyCatalogue(dao::IDBEngine& engine, const std::string& path, std::string_view oldPassword,
                      std::string_view newPassword);
// Restores the header and opens the catalogue at path exclusively and writable, as the main
// program does at start. A catalogue still sealed with the built-in password while password
// comes from the key file is first given that password.
// Leftovers of an interrupted re-keying beside the catalogue are removed once it is open.
Result<std::unique_ptr<dao::Database>>
openCatalogue(dao::IDBEngine& engine, const std::string& path, std::string_view password);
// Opens the catalogue as the main program does: with the key kept at place; when there is
// none yet and the catalogue is still sealed with the built-in password, a new key of the
// user's own is made, kept at place and the catalogue re-sealed with it. A failed open for a
// wrong key names where the key was looked for.
Result<std::unique_ptr<dao::Database>> openUserCatalogue(dao::IDBEngine& engine,
                                                         const std::string& path,
                                                         const KeyPlace& place = keyFilePlace());

} // namespace vt::catalogue
