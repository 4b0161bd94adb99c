// The program's life cycle outside the window: StartUp (one instance), ResolveFolders and
// StartProgram (the catalogue brought back to the engine's form and opened).
#pragma once

#include "app/form1.h"

class QApplication;

namespace vt {

// ResolveFolders: the settings folder as WindowsFolder, the temporary folder with a trailing
// "/", the current folder as StartFolder, the component folder beside the program.
Folders resolveFolders(const QString& windowsFolder);

// StartProgram's catalogue side: restores the header of StartFolder/VT.dat and opens it
// through the engine component, exclusively and writable, with the catalogue password; the
// engine's error text on failure.
Result<std::unique_ptr<dao::Database>> openCatalogue(const QString& startFolder);

// StartUp: ends at once (0) when another instance runs; otherwise resolves the folders,
// restores and opens the catalogue, loads and shows Form1 and runs the event loop until
// ShutdownProgram. A catalogue that cannot be opened is shown to the user and written to
// stderr, and the status is 1.
int startUp(QApplication& app);

} // namespace vt
