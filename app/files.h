// Small file helpers of the main program.
#pragma once

#include "outside/result.h"

#include <QByteArray>
#include <QString>

namespace vt::files {
// Creates or replaces path with content: writes a new file beside it (mode 0600) and renames
// it over the old one, so a crash never leaves a half-written file; a symbolic link at path is
// replaced itself, never written through.
Status writeAtomically(const QString& path, const QByteArray& content);
} // namespace vt::files
