// The main window as the subsystems see it. app/ implements it (Form1); the subsystems
// (catalogue/, clock/, links/, publish/, sync/, names/), the hidden host forms (shell/forms) and
// the tests' fake windows use it: each subsystem receives a Shell& and reaches the window's
// controls by their names, the program-wide state, the catalogue and the other subsystems
// through it, so that none of them links the window code or another subsystem directly. It
// stands below the subsystems, so no arrow from them runs up to app/.
#pragma once

#include "outside/dao/dao.h"
#include "outside/hosted/hosted.h"
#include "shell/program_state.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>

class QObject;

namespace vt {

// The services that Form1 offers to the subsystems.
class Shell {
  public:
    virtual ~Shell() = default;

    // The main window (Form1) itself; controls are found below it by objectName.
    virtual QWidget* window() = 0;
    // A control of the main window by its name ("Command4", "Label28", "List1_0", ...);
    // nullptr when there is none (a programming error).
    template <class T> T* control(const char* name) {
        return window()->findChild<T*>(QString::fromLatin1(name));
    }

    virtual ProgramState& state() = 0;
    virtual dao::Database& catalogue() = 0;
    virtual hosted::Dialogs& dialogs() = 0;
    virtual hosted::Dialer& dialer() = 0;

    // Whether Command4 reads "Deactivate".
    virtual bool isActive() = 0;
    // Waits whole seconds while processing pending events.
    virtual void waitSeconds(int seconds) = 0;
    // Processes pending events (a yield to the message loop).
    virtual void doEvents() = 0;
    // The window caption from the window state and IsOnline.
    virtual void updateTitle() = 0;
    // Opens an address with the registered browser (the label and list click handlers): a
    // second call while the browser that the first started still runs brings it forward.
    virtual void openAddress(const QString& address) = 0;
    // OpenWithRegisteredProgram: sets state().browserProgram from state().documentType (".html",
    // ".txt", ...); keeps the previous value when nothing usable is registered.
    virtual void openWithRegisteredProgram() = 0;
    // Starts state().browserProgram (a leading "%SystemRoot%" read as windowsFolder) with one
    // argument, as a detached process with an argument list; its task id, 0 on failure.
    virtual double startBrowser(const QString& argument) = 0;
    // Sets a check box (0, 1, 2) or option button (non-zero selects) of the main window from
    // code and runs its click handler as a user's click would: a check box's handler runs when
    // its value changes, an option button's whenever it is selected.
    virtual void setValue(const char* control, int value) = 0;

    // Frame switching: exactly one of "Frame5", "Frame9", "Frame2", "Frame4" is shown; any
    // other name (e.g. "") hides them all, and the window shows its idle panel.
    virtual void showFrame(const char* name) = 0;
    // Places a subsystem's frame (Frame9, Frame2, Frame4) in the main window where the status
    // view Frame5 stands; the frame starts hidden. Form1 takes ownership.
    virtual void addFrame(QWidget* frame) = 0;

    // Cross-subsystem calls, dispatched by Form1 to the subsystem that owns them.
    virtual void detectAddress() = 0;   // address detection
    virtual void syncClock() = 0;       // clock synchronisation
    virtual void checkIP() = 0;         // page check and publish pass
    virtual void checkTextFiles() = 0;  // change monitor pass
    virtual void activateClicked() = 0; // Command4_Click
    virtual void refreshFileList() = 0; // the "Manage" list filling
    virtual void fillLinkList(std::int64_t fileId, const std::string& pageText) = 0; // FillList
    // Unloads the hidden hosts Form2 and Form6 (each next use gets fresh controls).
    virtual void unloadHiddenForms() = 0;
};

} // namespace vt
