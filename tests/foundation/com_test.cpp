// The component layer: GUID text forms, the registry file, creation by class id and ProgID,
// and the exports helper as a component library uses it.
#include "outside/com/com.h"
#include "tests/foundation/temp_home.h"
#include "tests/foundation/test_component.h"

#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace vt::com;

// Each case either fails to parse or parses to the braced, uppercase form; valid ones must also
// come back unchanged from a second parse of their own text. The lowercase, brace-less second case
// shows that braces are optional on input and that hex digits are uppercased on output.
TEST(Guid, ParseAndFormat) {
    struct Case {
        const char* text;
        const char* formatted; // nullptr: malformed
    };
    const Case cases[] = {
        {"{6E2A31C4-8B1D-4F57-9C3E-5A7D0B4E2F10}", "{6E2A31C4-8B1D-4F57-9C3E-5A7D0B4E2F10}"},
        {"6e2a31c4-8b1d-4f57-9c3e-5a7d0b4e2f10", "{6E2A31C4-8B1D-4F57-9C3E-5A7D0B4E2F10}"},
        {"{00000000-0000-0000-C000-000000000046}", "{00000000-0000-0000-C000-000000000046}"},
        {"{6E2A31C4-8B1D-4F57-9C3E-5A7D0B4E2F1}", nullptr},  // one digit short
        {"{6E2A31C4-8B1D-4F57-9C3E-5A7D0B4E2F10", nullptr},  // brace missing
        {"{6E2A31C4-8B1D-4F57-9C3E5-A7D0B4E2F10}", nullptr}, // dash misplaced
        {"{6E2A31C4-8B1D-4F57-9C3E-5A7D0B4E2FG0}", nullptr}, // not hex
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto g = Guid::parse(c.text);
        if (!c.formatted) {
            EXPECT_FALSE(g) << c.text;
            continue;
        }
        ASSERT_TRUE(g) << c.text;
        EXPECT_EQ(g->toString(), c.formatted);
        // Round trip: formatting and then parsing again must give an equal Guid, so toString loses
        // no information.
        EXPECT_EQ(Guid::parse(g->toString()), g);
    }
    // The first group is read as a number, so the text "00000001" gives data1 == 1.
    EXPECT_EQ(guid("{00000001-0000-0000-C000-000000000046}").data1, 1u);
}

TEST(Registry, RecordsReplacesAndRemoves) {
    vt::test::TempHome home;
    // The registry path follows the temporary home, so the test never reads or writes the user's
    // real components.ini.
    EXPECT_EQ(registry::path(), home.dir() / "data/vantora/components.ini");
    Guid a = guid("{11111111-2222-3333-4444-555555555555}");
    Guid b = guid("{11111111-2222-3333-4444-666666666666}");
    ASSERT_TRUE(registry::registerClass({a, "Test.A", "A", "/lib/a.so"}));
    // A second registration with the same class id overwrites the first; the lookups below see
    // only the newer library path.
    ASSERT_TRUE(registry::registerClass({a, "Test.A", "A", "/lib/a2.so"})); // replaces
    ASSERT_TRUE(registry::registerClass({b, "", "B", "/lib/b.so"}));
    ASSERT_TRUE(registry::registerInterface(b, "IB"));
    ASSERT_TRUE(registry::registerTypeLibrary(a, "LibA", "/lib/a2.so"));

    auto found = registry::findClass(a);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->library, "/lib/a2.so");
    EXPECT_EQ(found->progId, "Test.A");
    EXPECT_EQ(registry::findProgId("Test.A")->clsid, a);
    EXPECT_FALSE(registry::findProgId(""));
    EXPECT_TRUE(registry::hasInterface(b));
    EXPECT_TRUE(registry::hasTypeLibrary(a));

    // A ProgID moved to another class belongs to that class alone.
    ASSERT_TRUE(registry::registerClass({b, "Test.A", "B", "/lib/b.so"}));
    EXPECT_EQ(registry::findProgId("Test.A")->clsid, b);
    // Taking the ProgID "Test.A" for class b removes class a's whole entry, not just its ProgID.
    EXPECT_FALSE(registry::findClass(a));

    ASSERT_TRUE(registry::unregisterClass(b));
    // Unregistering a class that is already gone still reports success, so uninstall steps can
    // safely run twice.
    ASSERT_TRUE(registry::unregisterClass(b)); // absent: still fine
    ASSERT_TRUE(registry::unregisterInterface(b));
    ASSERT_TRUE(registry::unregisterTypeLibrary(a));
    EXPECT_FALSE(registry::findClass(b));
    EXPECT_FALSE(registry::hasInterface(b));
    EXPECT_FALSE(registry::hasTypeLibrary(a));
}

TEST(Create, UnregisteredClassNamesItAndSaysHowToRegister) {
    vt::test::TempHome home;
    Guid g = guid("{ABCDEF01-2345-6789-ABCD-EF0123456789}");
    auto r = createInstance(g);
    ASSERT_FALSE(r);
    // The error carries the class-not-registered code, and its text names the class id in braced
    // form together with the tool hints.
    EXPECT_EQ(r.error().code, REGDB_E_CLASSNOTREG);
    EXPECT_NE(r.error().text.find("{ABCDEF01-2345-6789-ABCD-EF0123456789}"), std::string::npos);
    EXPECT_NE(r.error().text.find("regsvr32"), std::string::npos);
    EXPECT_NE(r.error().text.find("setjet"), std::string::npos);
    // An unknown ProgID fails too, with no class id to fall back on.
    EXPECT_FALSE(createInstance("No.Such.Class"));

    // A registered library that is gone says so, too.
    ASSERT_TRUE(registry::registerClass({g, "", "gone", home.dir() / "missing.so"}));
    auto gone = createInstance(g);
    ASSERT_FALSE(gone);
    // A registered class whose library file does not exist fails, and the message names that file.
    EXPECT_NE(gone.error().text.find("missing.so"), std::string::npos);
}

// A registry (or its folder) that another user could have written is refused before any
// library it names is loaded.
TEST(Create, RegistryOthersCanSteerIsRefusedBeforeLoading) {
    vt::test::TempHome home;
    Guid g = guid("{ABCDEF01-2345-6789-ABCD-EF0123456780}");
    ASSERT_TRUE(registry::registerClass({g, "", "test", TEST_COMPONENT}));
    const std::string file = registry::path();
    const std::string folder = home.dir() / "data/vantora";
    struct Case {
        std::string path;
        unsigned mode;
        bool otherOwner;
        const char* says;
    };
    const Case cases[] = {
        {file, 0666, false, "other users can write"},
        {file, 0620, false, "other users can write"},
        {folder, 0777, false, "other users can write"},
        {folder, 0770, false, "other users can write"},
        {file, 0600, true, "belongs to user"},
        {folder, 0700, true, "belongs to user"},
    };
    // RTLD_NOLOAD only asks whether the library is already mapped. Recording this first lets the
    // final check hold only when this test would have been the first to load it.
    const bool loadedBefore = ::dlopen(TEST_COMPONENT, RTLD_NOW | RTLD_NOLOAD) != nullptr;
    for (const auto& c : cases) {
        // Ownership cases need chown to another uid, which only root may do, so other users skip
        // them.
        if (c.otherOwner && ::geteuid() != 0)
            continue; // only root can give a file away
        ::chmod(c.path.c_str(), c.mode);
        if (c.otherOwner) {
            // Gives the path to uid 65534 and leaves the group unchanged, because -1 means "no
            // change" to chown.
            ASSERT_EQ(::chown(c.path.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }
        auto r = createInstance(g);
        ASSERT_FALSE(r) << c.path << " " << std::oct << c.mode;
        EXPECT_NE(r.error().text.find(c.says), std::string::npos) << r.error().text;
        EXPECT_NE(r.error().text.find(c.path), std::string::npos) << r.error().text;
        // Writing to the registry is refused under the same conditions as reading it for creation.
        EXPECT_FALSE(registry::registerClass({g, "", "test", TEST_COMPONENT}));
        // Restores owner and mode (0600 for the file, 0700 for the folder) so each case differs
        // from the accepted state in only one respect.
        ASSERT_EQ(::chown(c.path.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
        ::chmod(c.path.c_str(), c.path == file ? 0600 : 0700);
    }
    if (!loadedBefore) {
        EXPECT_FALSE(::dlopen(TEST_COMPONENT, RTLD_NOW | RTLD_NOLOAD));
    }
}

// The fixture loads the test component fresh for each test. RTLD_LOCAL keeps its symbols out of
// the global namespace, so dlsym on this handle sees only what the library itself exports.
class Component : public ::testing::Test {
  protected:
    void SetUp() override {
        handle = ::dlopen(TEST_COMPONENT, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(handle) << ::dlerror();
    }
    template <class Fn> Fn sym(const char* name) {
        return reinterpret_cast<Fn>(::dlsym(handle, name));
    }
    vt::test::TempHome home;
    void* handle = nullptr;
};

TEST_F(Component, RegistersAndIsCreatedByClassIdAndProgId) {
    auto reg = sym<DllRegisterServerFn>("DllRegisterServer");
    auto unreg = sym<DllUnregisterServerFn>("DllUnregisterServer");
    auto canUnload = sym<DllCanUnloadNowFn>("DllCanUnloadNow");
    ASSERT_TRUE(reg && unreg && canUnload && sym<DllGetClassObjectFn>("DllGetClassObject"));
    // Nothing but the four exports leaves the library.
    EXPECT_FALSE(::dlsym(handle, "_ZN2vt3com6module13objectCreatedEv"));

    // Registering through the library's own export writes the class, interface and type library
    // entries in one call.
    ASSERT_EQ(reg(), S_OK);
    auto entry = registry::findClass(CLSID_TestAnswer);
    ASSERT_TRUE(entry);
    char real[PATH_MAX];
    ASSERT_TRUE(::realpath(TEST_COMPONENT, real));
    // The stored library path is the resolved absolute path, so it matches realpath of the build's
    // path rather than the path as written.
    EXPECT_EQ(entry->library, real);
    EXPECT_EQ(entry->progId, "Vantora.TestAnswer");
    EXPECT_TRUE(registry::hasInterface(IID_ITestAnswer));
    EXPECT_TRUE(registry::hasTypeLibrary(LIBID_TestAnswer));

    {
        auto byId = create<ITestAnswer>(CLSID_TestAnswer, IID_ITestAnswer);
        ASSERT_TRUE(byId) << byId.error().text;
        EXPECT_EQ(byId.value()->answer(), 42);
        EXPECT_EQ(canUnload(), S_FALSE); // an object lives
        auto byProgId = createInstance("Vantora.TestAnswer", IID_ITestAnswer);
        ASSERT_TRUE(byProgId);
        auto asUnknown = byProgId.value().as<IUnknown>(IID_IUnknown);
        EXPECT_TRUE(asUnknown);
        // Asking for an interface the object does not implement gives an empty result instead of a
        // pointer.
        EXPECT_FALSE(byProgId.value().as<IUnknown>(IID_IClassFactory)); // not offered
    }
    EXPECT_EQ(canUnload(), S_OK);
    auto wrongIface = createInstance(CLSID_TestAnswer, IID_IClassFactory);
    EXPECT_FALSE(wrongIface);
    // The class exists but does not offer the requested interface, so creation fails with
    // E_NOINTERFACE rather than class-not-registered.
    EXPECT_EQ(wrongIface.error().code, E_NOINTERFACE);

    ASSERT_EQ(unreg(), S_OK);
    EXPECT_FALSE(registry::findClass(CLSID_TestAnswer));
    EXPECT_FALSE(registry::hasInterface(IID_ITestAnswer));
    EXPECT_FALSE(createInstance(CLSID_TestAnswer));
}

TEST(ModulePath, NamesTheProgramItself) {
    char buf[PATH_MAX];
    // readlink does not NUL-terminate, so the byte count n, not a terminator, bounds the string
    // built below.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    // Passing the address of a function linked into the test program makes modulePath report the
    // program's own executable path.
    EXPECT_EQ(modulePath(reinterpret_cast<const void*>(&modulePath)), std::string(buf, n));
}
