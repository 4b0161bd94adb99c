// The catalogue compactor's work, apart from its process: read the hand-off file, compact the
// catalogue through the engine, store the compacted copy in the at-rest form in place of the
// catalogue, and always delete the hand-off file.
#pragma once

#include "outside/dao/dao.h"

#include <functional>
#include <string>

namespace vt::vtenc {

enum class Outcome {
    Compacted, // the catalogue was replaced by its compacted at-rest form
    NoCopy,    // the compaction left no copy: nothing changed
    Recovered, // a step failed: the recovery step ran, the catalogue is as it was
};

struct Run {
    Outcome outcome = Outcome::Recovered;
    std::string detail; // why, when the recovery step ran
};

// Runs one compaction. engine makes the engine (called once the folder is known); password
// gives the catalogue password; processEvents is called where pending events are processed.
Run compact(const std::string& handOffPath,
            const std::function<Result<com::Ptr<dao::IDBEngine>>()>& engine,
            const std::function<Result<std::string>()>& password,
            const std::function<void()>& processEvents);

// The catalogue folder named by the hand-off file's first line ("" when missing or empty).
std::string folderFromHandOff(std::string_view content);

} // namespace vt::vtenc
