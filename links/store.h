// The link engine's catalogue work, without windows: reading a page's saved destinations from
// FileInfos and saving its marks there. The link editor window and the catalogue command line
// both go through these, so they store the same rows.
#pragma once

#include "links/links.h"
#include "outside/dao/dao.h"
#include "outside/result.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vt::links {

// Reads the saved destinations of the page fileId into saved (the first row of a start wins,
// as a find-first would find it). On a failure saved holds the rows read before it.
[[nodiscard]] Status readSavedLinks(dao::Database& catalogue, std::int64_t fileId,
                                    SavedLinks& saved);

// SaveList: stores the marked links of the listed page fileId and deletes the rows of links
// that are no longer marked, in list order (planSave). A failure before the first unmarked
// link ends the save and is returned; later failures are ignored. yield runs now and then
// during a long save (the window repaints).
[[nodiscard]] Status saveMarks(dao::Database& catalogue, std::int64_t fileId,
                               const std::vector<ListedLink>& list,
                               const std::function<void()>& yield = {});

} // namespace vt::links
