/*
 * Builds the hidden hosts on demand: each control accessor goes through form2() or form6(), which
 * make the host from the current factories on first use and again after every unload, counting
 * each load. Unloading resets the host's shared pointer, so a caller still holding a control keeps
 * it alive while the next accessor call makes fresh ones. A function-local map keeps one
 * HiddenForms per ProgramState address, created with the real factories on first lookup and
 * destroyed by releaseHiddenForms.
 */
#include "shell/forms/forms.h"

#include "outside/ftp/ftp_client.h"
#include "outside/socket/socket.h"
#include "outside/timeclient/time_client.h"
#include "shell/forms/keltcp_host.h"

#include <map>

namespace vt::forms {

struct HiddenForms::Form2 {
    std::shared_ptr<hosted::TimeClient> timeClient1;
    std::shared_ptr<hosted::FtpClient> ftpClient1;
    std::shared_ptr<KelTcpHost> kelTCP1;
};

struct HiddenForms::Form6 {
    std::shared_ptr<hosted::Socket> socket1;
};

Factories realFactories() {
    Factories f;
    f.timeClient = [] {
        return std::shared_ptr<hosted::TimeClient>(
            timeproto::makeTimeClient(timeproto::systemClockSetter()));
    };
    f.ftpClient = [] { return std::shared_ptr<hosted::FtpClient>(ftp::makeFtpClient()); };
    f.kelTcp = [] { return createKelTcpHost(); };
    f.socket = [] { return std::shared_ptr<hosted::Socket>(net::makeSocket()); };
    return f;
}

HiddenForms::HiddenForms(ProgramState& state, Factories factories)
    : state_(&state), factories_(std::move(factories)) {}

HiddenForms::Form2& HiddenForms::form2() {
    if (!form2_) {
        // The controls are made on the load, as a window makes its controls.
        auto f = std::make_shared<Form2>();
        // A factory left empty leaves its control null, so the accessor hands back an empty
        // pointer instead of failing.
        if (factories_.timeClient)
            f->timeClient1 = factories_.timeClient();
        if (factories_.ftpClient)
            f->ftpClient1 = factories_.ftpClient();
        if (factories_.kelTcp)
            f->kelTCP1 = factories_.kelTcp();
        form2_ = std::move(f);
        // The state's form2Loaded is set only here and cleared only in unloadForm2; Form6 has no
        // such flag in the state.
        ++form2Loads_;
        state_->form2Loaded = true;
    }
    return *form2_;
}

HiddenForms::Form6& HiddenForms::form6() {
    if (!form6_) {
        auto f = std::make_shared<Form6>();
        if (factories_.socket)
            f->socket1 = factories_.socket();
        form6_ = std::move(f);
        ++form6Loads_;
    }
    return *form6_;
}

std::shared_ptr<hosted::TimeClient> HiddenForms::timeClient1() {
    // Returned by value, so the caller's share of the control outlives a later unloadForm2.
    return form2().timeClient1;
}
std::shared_ptr<hosted::FtpClient> HiddenForms::ftpClient1() {
    return form2().ftpClient1;
}
std::shared_ptr<KelTcpHost> HiddenForms::kelTCP1() {
    return form2().kelTCP1;
}
std::shared_ptr<hosted::Socket> HiddenForms::socket1() {
    return form6().socket1;
}

void HiddenForms::unloadForm2() {
    form2_.reset();
    state_->form2Loaded = false;
}

void HiddenForms::unloadForm6() {
    form6_.reset();
}

void HiddenForms::unloadAll() {
    unloadForm2();
    unloadForm6();
}

void HiddenForms::setFactories(Factories factories) {
    factories_ = std::move(factories);
    unloadAll(); // controls made by the old factories go
}

namespace {
std::map<ProgramState*, std::unique_ptr<HiddenForms>>& all() {
    static std::map<ProgramState*, std::unique_ptr<HiddenForms>> forms;
    return forms;
}
} // namespace

HiddenForms& hiddenForms(ProgramState& state) {
    // operator[] inserts an empty slot for a state not seen before, and the next line fills it.
    auto& slot = all()[&state];
    if (!slot)
        slot = std::make_unique<HiddenForms>(state, realFactories());
    return *slot;
}

void releaseHiddenForms(ProgramState& state) {
    // Destroys the HiddenForms and its hosts; controls handed out earlier live on while callers
    // hold them.
    all().erase(&state);
}

} // namespace vt::forms
