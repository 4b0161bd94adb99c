// The catalogue engine against plain SQLite: opening, an update that reaches the disk, and
// compaction, for catalogues of about 1, 10 and 100 MB. Key derivation (Argon2id) is measured
// on its own; the engine's open and compaction include one derivation each.
// The sqlite3 rows run the sqlite3 command-line program on an unencrypted copy.
#include "catalogue/store/schema.h"
#include "catalogue/store/store.h"
#include "outside/dao/engine_impl.h"
#include "outside/dao/sealed_file.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace vt;

namespace {

// The catalogue's default password: every key derivation and every ";pwd=" connect string below
// uses it, so the sealed files built here open with it.
const std::string kPassword = catalogue::defaultPassword();

// One temporary folder per run, made by mkdtemp on the first call only (the static's initialiser
// runs once); main removes it with everything in it after the benchmarks.
fs::path workDir() {
    static fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "vt-bench-XXXXXX").string();
        return fs::path(::mkdtemp(tmpl.data()));
    }();
    return dir;
}

// Builds (once per size) a sealed catalogue and a plain SQLite copy of megabytes MB.
struct Pair {
    std::string sealed, plain;
};
// Builds each size once and caches it in made, so later benchmarks of the same size reuse the
// files. A size of N MB holds N * 16 rows of 64 KiB each: 1 MB gives 16 * 65536 = 1,048,576 bytes
// of page text. The rows are built in memory, copied plain with VACUUM INTO, then imaged, sealed
// with a freshly derived key and written.
const Pair& catalogueOf(int megabytes) {
    static std::map<int, Pair> made;
    if (auto it = made.find(megabytes); it != made.end())
        return it->second;
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, catalogue::kSchema, nullptr, nullptr, nullptr);
    // Seeded with the size, so a given size gets the same random page text on every run.
    std::mt19937 rng(megabytes);
    std::string page(64 * 1024, '\0');
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Main (FileName, FilePart, WithLinks) VALUES (?, ?, 0)", -1,
                       &insert, nullptr);
    // One transaction around all the inserts, so 1600 rows for 100 MB are committed together
    // rather than one by one.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < megabytes * 16; ++i) {
        for (auto& c : page)
            c = static_cast<char>('a' + rng() % 26);
        std::string name = "page" + std::to_string(i) + ".html";
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        // The page buffer stays unchanged until the step is done and is only refilled after the
        // reset, so SQLite may read it in place.
        sqlite3_bind_text(insert, 2, page.data(), static_cast<int>(page.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    Pair p{(workDir() / ("sealed" + std::to_string(megabytes))).string(),
           (workDir() / ("plain" + std::to_string(megabytes) + ".db")).string()};
    std::string vacuum = "VACUUM INTO '" + p.plain + "'";
    sqlite3_exec(db, vacuum.c_str(), nullptr, nullptr, nullptr);
    auto image = dao::detail::imageOf(db, p.sealed);
    sqlite3_close(db);
    auto key = dao::detail::deriveKey(kPassword);
    (void)dao::detail::writeNewFile(p.sealed, dao::detail::seal(key.value(), image.value()));
    return made[megabytes] = p;
}

// Runs the sqlite3 program found on PATH with the file and one statement, its output sent to
// /dev/null, and waits for it. Returns its exit status, or -1 when it could not be spawned or did
// not exit normally.
int runSqlite3(const std::string& file, const std::string& sql) {
    const char* argv[] = {"sqlite3", file.c_str(), sql.c_str(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, "sqlite3", &quiet, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The file's size in decimal megabytes, shown next to the timings.
void setSize(benchmark::State& state, const std::string& file) {
    state.counters["MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}

// A fixed salt, so every iteration repeats the same derivation.
void KeyDerivation(benchmark::State& state) {
    unsigned char salt[16] = {};
    for (auto _ : state)
        benchmark::DoNotOptimize(dao::detail::deriveKey(kPassword, salt));
}

void EngineOpen(benchmark::State& state) {
    const auto& c = catalogueOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Each iteration opens the sealed file, including one key derivation, and drops it at the
        // end of the loop body.
        auto db = dao::detail::openDatabase(c.sealed, true, false, ";pwd=" + kPassword);
        if (!db)
            state.SkipWithError(db.error().text.c_str());
    }
    setSize(state, c.sealed);
}

void Sqlite3Open(benchmark::State& state) {
    const auto& c = catalogueOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        runSqlite3(c.plain, "SELECT count(*) FROM Main");
    setSize(state, c.plain);
}

void EngineUpdateThenClose(benchmark::State& state) {
    const auto& c = catalogueOf(static_cast<int>(state.range(0)));
    // Opened once outside the timed loop, so only the update and its close are measured.
    auto db = dao::detail::openDatabase(c.sealed, true, false, ";pwd=" + kPassword);
    int n = 0;
    for (auto _ : state) {
        // The counter makes each value new, so every update really changes the row.
        auto rs = db.value()->openRecordset("Select * from Main where FileID = 1",
                                            dao::RecordsetType::Dynaset);
        (void)rs.value()->edit();
        (void)rs.value()->setField("WebSite", "http://example.org/" + std::to_string(++n));
        (void)rs.value()->update();
        if (auto st = rs.value()->close(); !st)
            state.SkipWithError(st.error().text.c_str());
    }
    setSize(state, c.sealed);
}

void Sqlite3UpdateThenClose(benchmark::State& state) {
    const auto& c = catalogueOf(static_cast<int>(state.range(0)));
    int n = 0;
    // Each update starts a fresh sqlite3 process, so its time includes that process's start and
    // its own open of the file.
    for (auto _ : state)
        runSqlite3(c.plain, "UPDATE Main SET WebSite = 'http://example.org/" + std::to_string(++n) +
                                "' WHERE FileID = 1");
    setSize(state, c.plain);
}

void EngineCompact(benchmark::State& state) {
    const auto& c = catalogueOf(static_cast<int>(state.range(0)));
    // The target is removed before each compaction so every iteration writes a new file, and
    // removed again at the end.
    std::string copy = c.sealed + ".cip";
    for (auto _ : state) {
        fs::remove(copy);
        if (auto st = dao::detail::compactDatabase(c.sealed, copy, "", ";pwd=" + kPassword); !st)
            state.SkipWithError(st.error().text.c_str());
    }
    fs::remove(copy);
    setSize(state, c.sealed);
}

void Sqlite3VacuumInto(benchmark::State& state) {
    const auto& c = catalogueOf(static_cast<int>(state.range(0)));
    std::string copy = c.plain + ".vac";
    for (auto _ : state) {
        fs::remove(copy);
        runSqlite3(c.plain, "VACUUM INTO '" + copy + "'");
    }
    fs::remove(copy);
    setSize(state, c.plain);
}

} // namespace

// Real time rather than CPU time, since the sqlite3 rows spend their work in child processes. Each
// Arg is the catalogue's size in MB.
BENCHMARK(KeyDerivation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EngineOpen)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sqlite3Open)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EngineUpdateThenClose)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Sqlite3UpdateThenClose)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(EngineCompact)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sqlite3VacuumInto)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removes the catalogues of every size once all benchmarks have run.
    fs::remove_all(workDir());
    return 0;
}
