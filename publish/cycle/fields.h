// Reading a catalogue row's fields where a missing or unreadable field counts as empty (text)
// or 0 (number), as the page check, the upload and the change monitor all read them.
#pragma once

#include "outside/dao/dao.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::fields {

// The field's bytes; empty when it cannot be read.
inline std::string text(const dao::Recordset& rs, std::string_view name) {
    Result<dao::Value> v = rs.field(name);
    return v ? v->text() : std::string();
}

// The field's number; 0 when it cannot be read.
inline std::int64_t number(const dao::Recordset& rs, std::string_view name) {
    Result<dao::Value> v = rs.field(name);
    return v ? v->number() : 0;
}

// Catalogue bytes as shown in the window (UTF-8).
inline QString shown(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace vt::fields
