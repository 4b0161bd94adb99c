// Build step: writes the shipped empty catalogue (the two tables, no rows) in its at-rest form,
// sealed with the built-in password. Usage: vt_make_catalogue OUTPUT
#include "catalogue/store/schema.h"
#include "catalogue/store/store.h"
#include "outside/dao/sealed_file.h"

#include <cstdio>
#include <sqlite3.h>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vt_make_catalogue OUTPUT\n");
        // Wrong usage exits with status 2; every failure below exits with status 1.
        return 2;
    }
    sqlite3* db = nullptr;
    char* message = nullptr;
    // The schema runs in an in-memory database, so the empty catalogue exists only as the image
    // serialized below.
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db, vt::catalogue::kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "vt_make_catalogue: %s\n", message ? message : sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_int64 size = 0;
    // With flags 0, SQLite returns a fresh copy of the database image, which must be released with
    // sqlite3_free.
    unsigned char* image = sqlite3_serialize(db, "main", &size, 0);
    if (!image) {
        std::fprintf(stderr, "vt_make_catalogue: cannot serialize\n");
        return 1;
    }
    // The shipped catalogue is sealed with the key derived from the built-in password.
    auto key = vt::dao::detail::deriveKey(vt::catalogue::defaultPassword());
    if (!key) {
        std::fprintf(stderr, "vt_make_catalogue: %s\n", key.error().text.c_str());
        return 1;
    }
    std::string sealed = vt::dao::detail::seal(
        key.value(), std::string_view(reinterpret_cast<const char*>(image), size));
    sqlite3_free(image);
    sqlite3_close(db);
    FILE* out = std::fopen(argv[1], "wb");
    // A failed open, a short write or a failed close each count as failure, so a partial output is
    // reported.
    std::string rest = vt::catalogue::atRest(sealed);
    if (!out || std::fwrite(rest.data(), 1, rest.size(), out) != rest.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "vt_make_catalogue: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
