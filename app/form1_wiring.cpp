// Constructs the subsystems' parts and connects the main window's cross-subsystem calls to
// them. Each subsystem adds its lines here: include its header, keep its part, fill its hooks,
// and add its library to vt_app_parts in app/CMakeLists.txt. Example:
//
//     auto& cycle = parts.keep(std::make_unique<publish::Cycle>(shell));
//     parts.activateClicked = [&cycle] { cycle.command4Click(); };
//
#include "app/desktop/desktop.h"
#include "app/parts.h"
#include "catalogue/files/file_manager.h"
#include "catalogue/store/key_panel.h"
#include "catalogue/store/keyring.h"
#include "clock/clock.h"
#include "clock/note.h"
#include "clock/panel.h"
#include "links/ui/link_editor.h"
#include "names/panel.h"
#include "publish/address/address.h"
#include "publish/address/panel.h"
#include "publish/address/republish.h"
#include "publish/address/router_watch.h"
#include "publish/cycle/cycle.h"
#include "shell/forms/forms.h"
#include "sync/monitor/monitor.h"
#include "sync/notify/form5.h"
#include "sync/remote/fetch_address.h"
#include "sync/remote/remote.h"
#include "sync/settings/servers_panel.h"

#include <QTimer>

namespace vt {
namespace {

// Forgets the hidden hosts Form2 and Form6 of this window when its parts go.
struct HiddenFormsOwner {
    ProgramState& state;
    ~HiddenFormsOwner() { forms::releaseHiddenForms(state); }
};

} // namespace

void wireParts(Shell& shell, Parts& parts) {
    // The catalogue key: "Keep the catalogue key in my keyring" on the settings window's page.
    parts.settingsPanels.push_back(
        [](QWidget* parent) -> SettingsPanel* { return new catalogue::KeyPanel(parent); });

    // Files and links: the file manager (Frame9, Frame2, Form3) and the link editor (Frame4).
    auto& linkEditor = parts.keep(std::make_unique<links::LinkEditor>(shell));
    auto& fileManager = parts.keep(std::make_unique<files::FileManager>(shell));
    parts.refreshFileList = [&fileManager] { fileManager.fillFileList(); };
    parts.fillLinkList = [&shell, &linkEditor](std::int64_t fileId, const std::string& text) {
        if (Status s = linkEditor.fillList(fileId, text); !s)
            shell.dialogs().message("The saved links could not be read.\n\n" + s.error().text,
                                    "Vantora");
    };
    // Network: the hidden hosts, address detection and clock synchronisation.
    parts.keep(std::make_unique<HiddenFormsOwner>(HiddenFormsOwner{shell.state()}));
    parts.unloadHiddenForms = [&shell] { forms::hiddenForms(shell.state()).unloadAll(); };
    parts.detectAddress = [&shell] { address::detectAddress(shell); };
    parts.syncClock = [&shell] { clocksync::syncClock(shell); };
    // The clock: the note under its settings (Frame8) and the "Clock" page of the settings window.
    clocksync::addClockNote(shell);
    parts.settingsPanels.push_back(
        [](QWidget* parent) -> SettingsPanel* { return new clocksync::ClockPanel(parent); });

    // Publishing: activation, the minute cycle, the page check, the change monitor and its
    // notification window (made on the first notification, kept until the window goes).
    auto readRemote = [&shell](const std::string& host, const std::string& path,
                               std::string& text) {
        return remote::readRemote(shell, host, path, "80", text);
    };
    auto closeForm6 = [&shell] { forms::hiddenForms(shell.state()).unloadForm6(); };
    publish::Services services;
    services.readRemote = readRemote;
    services.fetchPage = [&shell](const std::string& address, std::uint64_t enough,
                                  std::string& text) {
        return remote::fetchPage(shell, address, enough, text);
    };
    services.closeForm6 = closeForm6;
    services.ftpClient = [&shell] { return forms::hiddenForms(shell.state()).ftpClient1(); };
    auto& cycle = parts.keep(std::make_unique<publish::Cycle>(shell, services));
    auto& form5 = parts.keep(std::make_unique<std::unique_ptr<notify::Form5>>());
    sync::MonitorServices monitorServices;
    monitorServices.readRemote = readRemote;
    monitorServices.fetchRemote = [&shell](const std::string& address,
                                           const http::Validators& conditional,
                                           const http::Sink& sink) {
        return remote::fetchAddress(shell, address, conditional, sink);
    };
    monitorServices.closeForm6 = closeForm6;
    monitorServices.updatePage1 = [&cycle](std::int64_t fileId, int number) {
        return cycle.updatePage1(fileId, number);
    };
    auto& desktopWatch = parts.keep(std::make_unique<desktop::CycleWatch*>(nullptr));
    monitorServices.notify = [&shell, &form5, &desktopWatch](const QString& when,
                                                             const QString& webSite,
                                                             const QString& localPath) {
        if (desktopWatch)
            desktopWatch->locationChanged(webSite, localPath);
        // Without a display the log and the desktop notification tell what the window would.
        if (desktop::headless())
            return;
        if (!form5)
            form5 = std::make_unique<notify::Form5>(shell);
        form5->setChange(when, webSite, localPath);
        form5->viewFile();
    };
    auto& monitor = parts.keep(std::make_unique<sync::Monitor>(shell, monitorServices));
    parts.settingsPanels.push_back(
        [](QWidget* parent) -> SettingsPanel* { return new servers::ServersPanel(parent); });
    parts.activateClicked = [&cycle] { cycle.command4Click(); };
    parts.checkIP = [&cycle] { cycle.checkIP(); };
    parts.checkTextFiles = [&monitor] { monitor.checkTextFiles(); };
    parts.autoViewChanged = [&form5](int value) {
        if (form5)
            form5->setAutoView(value == 1);
    };
    if (auto* timer1 = shell.window()->findChild<QTimer*>(QStringLiteral("Timer1")))
        QObject::connect(timer1, &QTimer::timeout, shell.window(),
                         [&cycle] { cycle.timer1Timer(); });
    shell.dialer().onStatus([&cycle](std::int16_t& state) { cycle.dialer1Status(state); });

    // Address sources: the kernel's address events start the minute cycle's check at once, and
    // the "Address" page of the settings window.
    auto& republisher = parts.keep(std::make_unique<address::Republisher>(
        shell, [&cycle] { return cycle.running(); }, [&cycle] { cycle.timer1Timer(); }));
    // Names that follow the address: a run after each address check and, for IPv6, after the
    // kernel's address events (names/part.h); its page comes last.
    auto& namesPart = parts.keep(std::make_unique<names::Part>(
        shell, [] { return catalogue::keyring::cataloguePassword(conf::current()); },
        [&desktopWatch](const QString& summary, const QString& body) {
            if (desktopWatch)
                desktopWatch->nameStopped(summary, body);
        }));
    parts.detectAddress = [&shell, &namesPart] {
        address::detectAddress(shell);
        namesPart.addressChecked();
    };
    shell.dialer().onAddressChange([&republisher, &namesPart] {
        republisher.addressChanged();
        namesPart.addressEvent();
    });
    // The router's events and the polls of a router (or echo address) that sends none.
    auto& routerWatch = parts.keep(std::make_unique<address::RouterWatch>(
        shell, [&cycle] { return cycle.running(); }, [&cycle] { cycle.timer1Timer(); }));
    parts.ending = [&routerWatch] { routerWatch.end(); };
    // The settings window opens on the address page: it comes first.
    parts.settingsPanels.insert(parts.settingsPanels.begin(),
                                [&shell, &routerWatch](QWidget* parent) -> SettingsPanel* {
                                    return new address::AddressPanel(
                                        parent,
                                        [&shell](const sources::Settings& settings) {
                                            return address::askName(shell, settings);
                                        },
                                        [&routerWatch] { return routerWatch.statusText(); });
                                });

    parts.settingsPanels.push_back([&namesPart](QWidget* parent) -> SettingsPanel* {
        return new names::NamesPanel(parent, namesPart);
    });

    // Desktop: tray, notifications, File > "Log", the "Desktop" settings panel (after Timer1's
    // connection above: the cycle watch ends each cycle after the cycle ran).
    desktopWatch = &desktop::wire(shell, parts);
}

} // namespace vt
