#include "app/files.h"
#include "outside/safefs/safefs.h"

namespace vt::files {

Status writeAtomically(const QString& path, const QByteArray& content) {
    // A new file renamed over the name: a symbolic link there is replaced, never written through.
    return safefs::replaceFile(
        path.toStdString(),
        std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
}

} // namespace vt::files
