// The hidden host windows of the main program: Form2 (TimeClient1, FtpClient1 and the socket
// control kelTCP1) and Form6 (Socket1). A host is loaded when one of its controls is first
// used and unloaded on request; each load gives fresh control instances. Callers hold the
// shared control they got for the length of one procedure, so an unload that happens while
// they wait (events run meanwhile) never pulls a control from under them; the next use after
// it gets a fresh one. The hosts belong to the main window but are made here, below the
// subsystems: clock/, publish/ and sync/ reach the controls through them, app/ unloads them.
#pragma once

#include "outside/hosted/hosted.h"
#include "outside/result.h"
#include "shell/program_state.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vt::forms {

// kelTCP1 as the main program uses it: the computer's own addresses and host name.
class KelTcpHost {
  public:
    virtual ~KelTcpHost() = default;
    // MGetLocalHostIPnth: the address at index, "" past the last one.
    virtual Result<std::string> localHostIPnth(std::int16_t index) = 0;
    // MGetLocalHostName: the computer's host name.
    virtual Result<std::string> localHostName() = 0;
};

// How each control instance is made; tests put fakes or recorders here.
struct Factories {
    std::function<std::shared_ptr<hosted::TimeClient>()> timeClient;
    std::function<std::shared_ptr<hosted::FtpClient>()> ftpClient;
    std::function<std::shared_ptr<KelTcpHost>()> kelTcp;
    std::function<std::shared_ptr<hosted::Socket>()> socket;
};

// The real components: the RFC 868 client with the system clock setter, the libcurl FTP
// client, the kelTCP control created by its class id, and the TCP socket.
Factories realFactories();

// The two hidden hosts of one main window. form2Loaded in the program state follows Form2.
class HiddenForms {
  public:
    HiddenForms(ProgramState& state, Factories factories);

    // Form2's controls (Form2 is loaded by the call when it is not).
    std::shared_ptr<hosted::TimeClient> timeClient1();
    std::shared_ptr<hosted::FtpClient> ftpClient1();
    std::shared_ptr<KelTcpHost> kelTCP1();
    // Form6's control (Form6 is loaded by the call when it is not).
    std::shared_ptr<hosted::Socket> socket1();

    bool form2Loaded() const { return form2_ != nullptr; }
    bool form6Loaded() const { return form6_ != nullptr; }
    // Unloading discards the host's control instances (and any connection they hold).
    void unloadForm2();
    void unloadForm6();
    // Unloads both (what the main window's unloadHiddenForms does).
    void unloadAll();

    // Replaces the factories and unloads both hosts: the next use gets the new controls.
    void setFactories(Factories factories);
    // Number of times each host has been loaded (a fresh load means fresh instances).
    int form2Loads() const { return form2Loads_; }
    int form6Loads() const { return form6Loads_; }

  private:
    struct Form2;
    struct Form6;
    Form2& form2();
    Form6& form6();

    ProgramState* state_;
    Factories factories_;
    std::shared_ptr<Form2> form2_;
    std::shared_ptr<Form6> form6_;
    int form2Loads_ = 0, form6Loads_ = 0;
};

// The hidden hosts that belong to the main window whose program state this is (made with the
// real factories on first call). One per ProgramState; dropped by releaseHiddenForms.
HiddenForms& hiddenForms(ProgramState& state);
// Forgets the hidden hosts of a program state that is going away.
void releaseHiddenForms(ProgramState& state);

} // namespace vt::forms
