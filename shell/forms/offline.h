// Controls that never touch the network or the clock, for window tests of parts that do not
// exercise the network: every network call fails at once, as it would on a machine without a
// connection, and no clock is ever set.
#pragma once

#include "shell/forms/forms.h"

namespace vt::forms {

// Factories of such controls.
Factories offlineFactories();

} // namespace vt::forms
