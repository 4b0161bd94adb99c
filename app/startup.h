// The program's life cycle outside the window: StartUp (one instance), ResolveFolders and
// StartProgram (the catalogue brought back to the engine's form and opened).
#pragma once

#include "app/form1.h"

class QApplication;
class QWidget;

namespace vt {

// ResolveFolders: the settings folder as WindowsFolder, the temporary folder with a trailing
// "/", the current folder as StartFolder, the component folder beside the program.
Folders resolveFolders(const QString& windowsFolder);

// StartProgram's catalogue side: restores the header of StartFolder/VT.dat and opens it
// through the engine component, exclusively and writable, with the catalogue key (made on the
// first start, with a notice); the engine's error text on failure, the file as it was. A
// catalogue that opens only with the built-in password once the user has a key is adopted
// only when the user says so in the window (askToAdopt); headless, it is refused.
Result<std::unique_ptr<dao::Database>> openCatalogue(const QString& startFolder);

// The window's question before a catalogue that opens only with the built-in password is
// adopted while the user has a key of their own (kept at where). True: adopt it. "No" is the
// default button, and Escape answers it too.
bool askToAdopt(QWidget* parent, const QString& path, const QString& where);

// StartUp: ends at once (0) when another instance runs; otherwise resolves the folders,
// restores and opens the catalogue, loads and shows Form1 and runs the event loop until
// ShutdownProgram. A catalogue that cannot be opened is shown to the user and written to
// stderr, and the status is 1.
int startUp(QApplication& app);

} // namespace vt
