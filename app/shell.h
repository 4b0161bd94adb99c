// The main window as the subsystems see it. Form1 (app/) implements this interface; the
// subsystem libraries (catalogue/, links/, publish/, sync/, clock/) receive a Shell& and reach
// the window's controls by their names, the program-wide state, the catalogue and each other
// through it, so that none of them links the window code or another subsystem directly.
#pragma once

#include "outside/dao/dao.h"
#include "outside/hosted/hosted.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QObject;

namespace vt {

// Program-wide values, one struct instead of scattered globals.
struct ProgramState {
    // Folders, fixed at start (TempFolder ends with "/").
    QString windowsFolder, tempFolder, startFolder, systemFolder;
    // Address state: written only by address detection and activation.
    QString currentIP, currentHost, lastIP;
    bool isOnline = false;
    bool firstPass = true;
    // Set when firstPass comes from an address change alone (not a start or an activation):
    // that baseline may keep a downloaded copy the server confirms unchanged (a 304).
    bool addressBaseline = false;
    bool form2Loaded = false;
    bool lineDropped = false;
    // Clock synchronisation.
    // gmtDate is the Greenwich date as "yyyy-MM-dd", empty until the first query.
    QString gmtTime, serverLocalTime, gmtDate;
    double gmtOffset = 0;       // fraction of a day
    double clockCorrection = 0; // fraction of a day
    bool hourSyncDone = false, daySyncDone = false, syncRequested = false;
    // Browser launching.
    QString documentType, browserProgram;
    double browserTask = 0;
    // Publishing: confirmed-current flag per Main row of the last cycle, keyed by FileID.
    std::map<std::int64_t, bool> pageCurrent;
    // Change monitor: what was last seen of each file, per FileID: a digest of its bytes and
    // their count (never the bytes themselves), and for a remote file the version the server
    // named (sent back as a conditional request).
    struct SeenFile {
        std::array<unsigned char, 32> digest{};
        std::uint64_t size = 0;
        std::string etag, lastModified;
        friend bool operator==(const SeenFile&, const SeenFile&) = default;
    };
    std::map<std::int64_t, SeenFile> lastContent;
    // The marked-link list loaded at start (MyLink of every FileInfos row, in table order;
    // index 0 holds the first row).
    std::vector<std::string> markedLinks;
};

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
