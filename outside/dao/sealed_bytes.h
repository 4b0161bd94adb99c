// Bytes of one's own sealed in the catalogue's form with the catalogue's password, for files
// that keep secrets beside the catalogue (the names list). The format stays the engine's.
#pragma once

#include "outside/result.h"

#include <string>
#include <string_view>

namespace vt::dao {

// plain sealed under password with a fresh salt and nonce: the whole file.
Result<std::string> sealBytes(std::string_view password, std::string_view plain);
// The plain bytes inside sealed; kErrWrongPassword when password does not open it. Errors
// name path.
Result<std::string> unsealBytes(std::string_view sealed, std::string_view password,
                                const std::string& path);
// Replaces path's content by bytes: a new file beside it (owner bits only, 0600 when new),
// flushed, renamed over it.
Status replaceSealedFile(const std::string& path, std::string_view bytes);

} // namespace vt::dao
