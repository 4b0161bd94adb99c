// Constructs the subsystems' parts and connects the main window's cross-subsystem calls to
// them. Each subsystem adds its lines here: include its header, keep its part, fill its hooks,
// and add its library to vt_app_parts in app/CMakeLists.txt. Example:
//
//     auto& cycle = parts.keep(std::make_unique<publish::Cycle>(shell));
//     parts.activateClicked = [&cycle] { cycle.command4Click(); };
//
#include "app/parts.h"

namespace vt {

void wireParts(Shell& shell, Parts& parts) {
    (void)shell;
    (void)parts;
}

} // namespace vt
