#include "tools/vtenc/compactor.h"
#include "catalogue/store/folders.h"
#include "catalogue/store/store.h"
#include "outside/safefs/safefs.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::vtenc {

namespace {

void removeLeftovers(const std::string& folder);

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Recovery after a failed step: the catalogue is left as it was; a backup is put back only
// when the catalogue itself is gone. Our own compacted copy does not remain.
void recover(const std::string& folder) {
    if (folder.empty())
        return;
    std::string catalogue = catalogue::cataloguePath(folder);
    std::string backup = folder + "/cipp.tem";
    if (exists(catalogue)) {
        ::unlink(backup.c_str()); // ignoring errors, as when it is absent
    } else if (exists(backup)) {
        (void)::rename(backup.c_str(), catalogue.c_str());
    }
    removeLeftovers(folder);
}

// Removes the compacted copy "cip.tem" and the new files ".cip.tem.XXXXXX" that a killed
// compaction leaves beside the catalogue (each a whole sealed catalogue). Only one vtenc runs.
void removeLeftovers(const std::string& folder) {
    ::unlink((folder + "/cip.tem").c_str());
    safefs::removeTempCopies(folder, ".cip.tem.");
}

// Removes the new files ".VT.dat.XXXXXX" that a killed replacement of the catalogue left. Only
// while nobody holds the catalogue: a writer that does (vantora, the catalogue tool) may be
// writing one now.
void removeReplacementLeftovers(const std::string& folder) {
    const std::string path = catalogue::cataloguePath(folder);
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        safefs::removeTempCopies(folder, "." + catalogue::catalogueFileName() + ".");
    ::close(fd);
}

} // namespace

std::string folderFromHandOff(std::string_view content) {
    auto end = content.find_first_of("\r\n");
    std::string folder(content.substr(0, end));
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

Run compact(const std::string& handOffPath,
            const std::function<Result<com::Ptr<dao::IDBEngine>>()>& makeEngine,
            const std::function<Result<std::string>()>& password,
            const std::function<void()>& processEvents) {
    Run run;
    std::string folder;
    auto failed = [&](std::string why) {
        recover(folder);
        ::unlink(handOffPath.c_str()); // ignoring errors
        run.outcome = Outcome::Recovered;
        run.detail = std::move(why);
        return run;
    };

    auto handOff = catalogue::readFile(handOffPath);
    if (!handOff)
        return failed(handOff.error().text);
    folder = folderFromHandOff(handOff.value());
    if (folder.empty())
        return failed("the hand-off file '" + handOffPath + "' names no folder");
    // vantora writes its start folder in full; anything else would be read against whatever
    // folder this process happens to run in.
    if (folder.front() != '/')
        return failed("the hand-off file '" + handOffPath + "' names no absolute folder");
    std::string path = catalogue::cataloguePath(folder);
    std::string copy = folder + "/cip.tem";
    // A folder that others may steer is left untouched, recovery included.
    if (Status trusted = catalogue::checkCatalogueFolder(path); !trusted) {
        folder.clear();
        return failed(trusted.error().text);
    }
    // Files have no attributes to clear here; the copies are ours, so leftover ones go.
    removeLeftovers(folder);
    removeReplacementLeftovers(folder);
    if (!exists(path))
        return failed("cannot find the catalogue '" + path + "'");

    auto pwd = password();
    if (!pwd)
        return failed(pwd.error().text);
    auto engine = makeEngine();
    if (!engine)
        return failed(engine.error().text);
    auto st = engine.value()->compactDatabase(path, copy, "", std::nullopt,
                                              catalogue::compactConnectText(pwd.value()));
    processEvents();
    if (!st)
        return failed(st.error().text);
    if (!exists(copy)) {
        ::unlink(handOffPath.c_str());
        run.outcome = Outcome::NoCopy;
        return run;
    }
    auto bytes = catalogue::readFile(copy);
    processEvents();
    if (!bytes)
        return failed(bytes.error().text);

    // The catalogue is replaced in one step (a new file beside it, flushed, renamed over it)
    // and nothing is appended: a failure here leaves the old catalogue whole.
    run.outcome = Outcome::Compacted;
    if (auto replaced = catalogue::replaceFile(path, catalogue::atRest(bytes.value())); !replaced) {
        run.outcome = Outcome::Recovered;
        run.detail = replaced.error().text;
    }
    ::unlink(copy.c_str());
    processEvents();
    ::unlink(handOffPath.c_str()); // ignoring errors
    return run;
}

} // namespace vt::vtenc
