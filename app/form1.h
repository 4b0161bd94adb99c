// Form1, the main window: status view, settings controls, clock and about panels, the frame
// area where the subsystems' frames stand, and the life cycle's window side (Form_Load and
// ShutdownProgram). It implements the Shell that the subsystems see.
#pragma once

#include "app/browser.h"
#include "app/parts.h"
#include "shell/shell.h"

#include <QHash>
#include <QMainWindow>

#include <functional>
#include <memory>

class QAbstractButton;
class QGridLayout;
class QTimer;

namespace vt {

class IdleFollower;

// The program-wide folders (TempFolder ends with "/", the others without a trailing "/").
struct Folders {
    QString windowsFolder, tempFolder, startFolder, systemFolder;
};

// Everything Form1 uses from outside; the program passes the real ones, tests their fakes.
struct Dependencies {
    Folders folders;
    std::unique_ptr<dao::Database> catalogue;
    std::unique_ptr<hosted::Dialogs> dialogs;
    std::unique_ptr<hosted::Dialer> dialer;
    std::unique_ptr<browser::Registry> registry;
    std::unique_ptr<browser::Tasks> tasks;
    // The compactor started at shutdown (vtenc beside the running program).
    QString compactorPath;
    // Constructs the subsystems' parts (wireParts unless a test gives its own).
    std::function<void(Shell&, Parts&)> wire = wireParts;
    // Ends the program after shutdown (quits the event loop unless a test gives its own).
    std::function<void()> endProgram;
};

class Form1 : public QMainWindow, public Shell {
  public:
    explicit Form1(Dependencies deps, QWidget* parent = nullptr);
    ~Form1() override;

    // Shell
    QWidget* window() override { return this; }
    ProgramState& state() override { return state_; }
    dao::Database& catalogue() override { return *catalogue_; }
    hosted::Dialogs& dialogs() override { return *dialogs_; }
    hosted::Dialer& dialer() override { return *dialer_; }
    bool isActive() override;
    void waitSeconds(int seconds) override;
    void doEvents() override;
    void updateTitle() override;
    void openAddress(const QString& address) override;
    void openWithRegisteredProgram() override;
    double startBrowser(const QString& argument) override;
    void setValue(const char* control, int value) override;
    void showFrame(const char* name) override;
    void addFrame(QWidget* frame) override;
    void detectAddress() override;
    void syncClock() override;
    void checkIP() override;
    void checkTextFiles() override;
    void activateClicked() override;
    void refreshFileList() override;
    void fillLinkList(std::int64_t fileId, const std::string& pageText) override;
    void unloadHiddenForms() override;

    // Form_Load: clock timer, FirstPass, CheckForRecords, "Activate at Startup".
    void formLoad();
    // ShutdownProgram, the one way out; runs once, later calls do nothing.
    void shutdownProgram();
    bool shutdownStarted() const { return shutdownStarted_; }

    // File > "Network Settings…": the extension settings window, modal.
    void showNetworkSettings();
    // The subsystems' parts (the settings window's panels).
    const Parts& parts() const { return parts_; }

    // CheckForRecords: "Activate" enabled by the catalogue's rows, the marked-link list, the
    // settings file (written with the defaults when missing) applied to the controls.
    void checkForRecords();
    // UpdateSettings: writes the settings file from the controls (a new file renamed over the
    // old one); the error text when it cannot be written.
    [[nodiscard]] Status updateSettings();
    // The settings file's path.
    QString settingsPath() const;

    // Timer2_Timer: the clock display and the resets of the clock-synchronisation flags.
    void timer2Timer();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildWindow();
    void connectHandlers();
    // Runs the click handler registered for a control.
    void click(QAbstractButton* button);
    void onClick(QAbstractButton* button, std::function<void()> handler);
    int checkValue(const char* name);

    // Click handlers with their control names.
    void command1Click();
    void check2Click();
    void check3Click();
    void option3Click();
    void option9Click();
    void option10Click();
    void image2Click();
    void command6Click();
    void listIcon(int list, bool open);
    void counterClick(int list);
    void list1Click(int index);
    void label40Click();

    // Declared in this order so that parts go before the catalogue closes.
    ProgramState state_;
    std::unique_ptr<dao::Database> catalogue_;
    std::unique_ptr<hosted::Dialogs> dialogs_;
    std::unique_ptr<hosted::Dialer> dialer_;
    std::unique_ptr<browser::Registry> registry_;
    std::unique_ptr<browser::Tasks> tasks_;
    QString compactorPath_;
    std::function<void()> endProgram_;
    Parts parts_;

    QGridLayout* frameArea_ = nullptr;
    IdleFollower* idle_ = nullptr; // shows the idle panel when no frame is shown
    QTimer* timer2_ = nullptr;
    QHash<QAbstractButton*, std::function<void()>> handlers_;
    bool titleSet_ = false;
    bool shutdownStarted_ = false;
};

// The maker's web address opened by the about panel.
inline constexpr const char* kMakerAddress = "http://www.vantora.example/";

} // namespace vt
