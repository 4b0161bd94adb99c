// kelTCP1 made by its class id through the component layer and called by dispatch id.
#pragma once

#include "shell/forms/forms.h"

#include <memory>

namespace vt::forms {

// A kelTCP1 instance; when the control cannot be created, every call on it fails.
std::shared_ptr<KelTcpHost> createKelTcpHost();

} // namespace vt::forms
