// Test helper: a temporary home with the engine registered and a fresh copy of the shipped
// empty catalogue in engine form.
#pragma once

#include "catalogue/store/store.h"
#include "tests/foundation/temp_home.h"

#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace vt::test {

// Each test gets its own temporary home holding a fresh copy of the shipped catalogue at path, and
// an engine created only after the library's DllRegisterServer succeeded. open() and bytes() both
// work on that copy, and tests may point path at another file before calling open().
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // RTLD_NOW resolves every symbol at load, so a broken library fails here and not partway
        // through a test. The handle is never closed, so the library stays loaded for the whole
        // process.
        void* lib = ::dlopen(ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(lib) << ::dlerror();
        auto reg = reinterpret_cast<com::DllRegisterServerFn>(::dlsym(lib, "DllRegisterServer"));
        ASSERT_TRUE(reg);
        // Registration has to succeed before createEngine can find the component.
        ASSERT_EQ(reg(), com::S_OK);
        auto e = catalogue::createEngine();
        ASSERT_TRUE(e) << e.error().text;
        engine = e.value();
        path = home.dir() / "VT.dat";
        std::filesystem::copy_file(SHIPPED_CATALOGUE, path);
        auto restored = catalogue::restoreHeader(path);
        // The result must be both a success and true; an error or a false value fails the set-up.
        ASSERT_TRUE(restored && restored.value());
    }

    std::unique_ptr<dao::Database> open(std::string_view connect = {}) {
        // An empty argument means the default password's connect text. Tests that need a wrong or
        // missing password pass their own text.
        std::string c = connect.empty() ? catalogue::connectText(catalogue::defaultPassword())
                                        : std::string(connect);
        // These flag values give a writable open. ReadOnlyOpenRefusesChanges passes them the other
        // way round to get a read-only one.
        auto db = engine->openDatabase(path, true, false, c);
        EXPECT_TRUE(db) << db.error().text;
        // On failure the test is already marked failed and nullptr comes back, so callers check
        // the pointer before using it.
        return db ? std::move(db.value()) : nullptr;
    }

    std::string bytes(const std::string& file) const {
        auto b = catalogue::readFile(file);
        // An unreadable or missing file reads as an empty string, so it compares equal to an empty
        // file.
        return b ? b.value() : std::string();
    }

    TempHome home;
    com::Ptr<dao::IDBEngine> engine;
    std::string path;
};

} // namespace vt::test
