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

// Engine error code of a catalogue that opens only with the built-in password while the user
// has a key of their own, and that was not adopted (see OpenChoices).
inline constexpr int kErrNotAdopted = 3900;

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
    std::string newKeyIn; // where write keeps a new key, for the notice; "" : where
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

// The catalogue at path in the engine's form for as long as an operation on it runs: the header
// is put back when the file lacks it, and a failed operation puts the very file back (byte for
// byte, mode included) unless the engine has replaced it meanwhile. The file as it was is kept
// under a hidden name beside it until then (a link, so no space is needed for it).
class EngineForm {
  public:
    // A guard that guards nothing (keep and undo do nothing).
    EngineForm() = default;
    // Restores the header of the catalogue at path when it lacks it.
    static Result<EngineForm> restore(const std::string& path);
    EngineForm(EngineForm&& other) noexcept;
    EngineForm& operator=(EngineForm&& other) noexcept;
    EngineForm(const EngineForm&) = delete;
    EngineForm& operator=(const EngineForm&) = delete;
    // Puts the file back as it was, unless keep() was called.
    ~EngineForm();
    // The operation succeeded: the engine's form stays.
    void keep();
    // The operation failed: the file as it was goes back in place, unless the engine has
    // replaced the restored file since (then that newer file stays).
    void undo();

  private:
    std::string path_, saved_, original_; // saved_: the old file's link; original_: its bytes
    bool active_ = false, linked_ = false;
    unsigned long long device_ = 0, inode_ = 0; // of the restored file
};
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
// Restores the header and opens the catalogue at path exclusively and writable with password,
// as the main program does at start; a failed open leaves the file as it was. Leftovers of an
// interrupted re-keying beside the catalogue are removed once it is open.
Result<std::unique_ptr<dao::Database>>
openCatalogue(dao::IDBEngine& engine, const std::string& path, std::string_view password);

// What openUserCatalogue may do beyond opening.
struct OpenChoices {
    // No key yet and a catalogue still sealed with the built-in password (the shipped one):
    // make a key of the user's own, keep it and re-seal the catalogue with it (vantora's first
    // start). False opens such a catalogue with the built-in password as it is.
    bool makeKey = true;
    // The user has a key, but the catalogue opens only with the built-in password, as one that
    // someone else put there would: true adopts it (re-sealed with the key); empty or false
    // refuses it (kErrNotAdopted) and leaves it as it was. where: where the key was found.
    std::function<bool(const std::string& path, const std::string& where)> adopt;
    // Told where a new key was kept, after it was logged (catalogue.key_created).
    std::function<void(const std::string& where)> keyCreated;
    // When given, an open that succeeds hands its EngineForm over here instead of keeping it,
    // so that the caller can undo it when what it does next fails.
    EngineForm* form = nullptr;
};

// Opens the catalogue as the main program does: with the key kept at place; see OpenChoices
// for a catalogue still sealed with the built-in password. A re-sealing cut short (the key kept,
// the catalogue not replaced yet) is finished. Every re-sealing is logged
// (catalogue.resealed). A failed open for a wrong key names where the key was looked for; a
// failed open leaves the file as it was.
Result<std::unique_ptr<dao::Database>> openUserCatalogue(dao::IDBEngine& engine,
                                                         const std::string& path,
                                                         const KeyPlace& place = keyFilePlace(),
                                                         const OpenChoices& choices = {});

} // namespace vt::catalogue
