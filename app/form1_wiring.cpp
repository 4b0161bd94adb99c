// Constructs the subsystems' parts and connects the main window's cross-subsystem calls to
// them. Each subsystem adds its lines here: include its header, keep its part, fill its hooks,
// and add its library to vt_app_parts in app/CMakeLists.txt. Example:
//
//     auto& cycle = parts.keep(std::make_unique<publish::Cycle>(shell));
//     parts.activateClicked = [&cycle] { cycle.command4Click(); };
//
#include "app/parts.h"
#include "clock/clock.h"
#include "outside/forms/forms.h"
#include "publish/address/address.h"

namespace vt {
namespace {

// Forgets the hidden hosts Form2 and Form6 of this window when its parts go.
struct HiddenFormsOwner {
    ProgramState& state;
    ~HiddenFormsOwner() { forms::releaseHiddenForms(state); }
};

} // namespace

void wireParts(Shell& shell, Parts& parts) {
    // Network: the hidden hosts, address detection and clock synchronisation.
    parts.keep(std::make_unique<HiddenFormsOwner>(HiddenFormsOwner{shell.state()}));
    parts.unloadHiddenForms = [&shell] { forms::hiddenForms(shell.state()).unloadAll(); };
    parts.detectAddress = [&shell] { address::detectAddress(shell); };
    parts.syncClock = [&shell] { clocksync::syncClock(shell); };
}

} // namespace vt
