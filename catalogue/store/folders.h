// Where the system keeps its files, resolved alike by vantora, vtenc and setjet:
//   settings folder  $XDG_CONFIG_HOME/vantora (default ~/.config/vantora), mode 0700: vantora.ini,
//                    the hand-off file vt.tem, the catalogue key file, single-instance locks
//   data folder      $XDG_DATA_HOME/vantora (default ~/.local/share/vantora): components.ini
//   system folder    the installed component libraries and regsvr32: <prefix>/lib/vantora,
//                    found from the running executable in <prefix>/bin
//   shipped data     <prefix>/share/vantora: the empty catalogue VT.dat
#pragma once

#include "outside/result.h"

#include <QLockFile>
#include <QString>
#include <memory>
#include <string>

namespace vt::catalogue {

// The settings folder's path (not created).
std::string settingsFolder();
// The settings folder, created (mode 0700) when missing. Refused with a message when it exists
// but belongs to another user or others may write to it, or when there is no home folder.
Result<std::string> ensureSettingsFolder();
// The data folder's path.
std::string dataFolder();
// Succeeds when the data folder is missing or the user's own and writable by nobody else.
Status checkDataFolder();
// Succeeds when the catalogue at cataloguePath may be trusted: its folder (the folder vantora
// starts in) is the user's own and writable by nobody else, every folder above it is root's or
// the user's and, when others may write it, sticky (so nobody renames the folder away), and the
// catalogue, when there, is the user's own regular file that nobody else can write. The
// refusal names the place and the fix.
Status checkCatalogueFolder(const std::string& cataloguePath);
// The folder of the running executable.
std::string executableFolder();
// The system folder, relative to the running executable (bin/../lib/vantora when installed).
std::string systemFolder();
// The folder of shipped data, relative to the running executable (bin/../share/vantora).
std::string shippedDataFolder();
// The extension settings file: settings folder + "/vantora.conf" (outside/conf reads it).
std::string extensionSettingsPath();
// The hand-off file between vantora and vtenc: settings folder + "/vt.tem".
std::string handOffPath();
// The catalogue file name, composed at run time: "VT.dat".
std::string catalogueFileName();
// folder + "/" + catalogueFileName().
std::string cataloguePath(const std::string& folder);

// Holds the single-instance lock of the program called name (a lock file in the settings
// folder); nullptr when another instance holds it. Fails, with a message, when the settings
// folder is refused or the lock cannot be taken (a lock file that is not a regular file, a
// folder that cannot be written).
Result<std::unique_ptr<QLockFile>> takeSingleInstance(const QString& name);
// The same, with every failure as nullptr.
std::unique_ptr<QLockFile> singleInstance(const QString& name);

} // namespace vt::catalogue
