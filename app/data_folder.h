// The folder the menu's launcher starts vantora in. From a shell the catalogue stays where it
// always is (the current folder); "vantora --data-folder" first moves to the user's data
// folder, preparing it on first use as the run script does.
#pragma once

#include "outside/result.h"

#include <string>

namespace vt {

// The option the desktop file's Exec line passes.
inline constexpr const char* kDataFolderOption = "--data-folder";

// $XDG_DATA_HOME/vantora/data (default ~/.local/share/vantora/data).
std::string launcherDataFolder();

// Creates folder when missing (mode 0700, so are missing parents), keeps it private, copies
// shippedCatalogue into it (mode 0600) unless a catalogue is there, and makes it the current
// folder. An existing catalogue is never touched.
Status enterDataFolder(const std::string& folder, const std::string& shippedCatalogue);

// The line added to the error of a start-up that found no catalogue in the current folder.
std::string dataFolderHint(const std::string& folder);

} // namespace vt
