// The option "Keep the catalogue key in my keyring": the catalogue key kept in the desktop's
// Secret Service (through qtkeychain) instead of the key file. The setting is [catalogue]
// keyring in vantora.conf (false by default: the key file). Every call waits for the keyring's
// answer while the event loop runs; a QCoreApplication must exist.
#pragma once

#include "catalogue/store/store.h"
#include "outside/conf/conf.h"

#include <optional>
#include <string>

namespace vt::catalogue::keyring {

// Whether the user chose the keyring; and the choice written into settings.
bool chosen(const conf::Settings& settings);
void choose(conf::Settings& settings, bool on);

// The key kept in the keyring; nullopt when the keyring holds none. Fails when the keyring
// cannot be reached.
Result<std::optional<std::string>> read();
// Keeps key in the keyring (replacing an older one).
Status write(const std::string& key);
// Removes the key from the keyring (succeeds when there was none).
Status remove();

// Where the key is looked for when the keyring is chosen: the keyring, then the key file (not
// moved yet); a new key is kept in the keyring.
KeyPlace place();
// Where the key is kept for these settings: place() or the key file.
KeyPlace placeFor(const conf::Settings& settings);

// Moves the key to where the choice says. toKeyring: the key file's key goes into the keyring,
// is read back, and only then the key file is removed. Otherwise: the keyring's key is written
// to a new key file (0600), and only then removed from the keyring. Nothing to move: nothing
// done. On failure the key stays where it was.
Status moveKey(bool toKeyring);

// The catalogue password as vtenc needs it: the key where these settings keep it, else the
// built-in password.
Result<std::string> cataloguePassword(const conf::Settings& settings);

} // namespace vt::catalogue::keyring
