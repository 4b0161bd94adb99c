// The control as a container meets it: registration, creation by class id, properties,
// persistence, size, version, termination, and the property page.
#include "harness.h"

#include "outside/com/com.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace vt::keltcp::test {
namespace {

using automation::PropertyBag;

// registerOnce returns an empty string on success. Afterwards both classes, both interfaces and
// the type library must be registered, and creating the control by ProgID must work.
TEST(Registration, MakesBothClassesBothInterfacesAndTheLibraryKnown) {
    ASSERT_EQ(registerOnce(), "");
    auto control = com::registry::findClass(CLSID_kelTCP);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->progId, "ActiveX_kelTCP.kelTCP");
    EXPECT_TRUE(control->library.ends_with("libkelTCP.so"));
    EXPECT_TRUE(com::registry::findClass(CLSID_Properties));
    EXPECT_TRUE(com::registry::hasInterface(IID__kelTCP));
    EXPECT_TRUE(com::registry::hasInterface(DIID___kelTCP));
    EXPECT_TRUE(com::registry::hasTypeLibrary(LIBID_ActiveX_kelTCP));
    auto byProgId = com::createInstance(std::string_view("ActiveX_kelTCP.kelTCP"), IID__kelTCP);
    EXPECT_TRUE(byProgId) << (byProgId ? "" : byProgId.error().text);
}

// Properties use ids from 0x68030000 upward and methods ids from 0x60030014. One method name is
// written in lower case to show that lookup ignores letter case.
TEST(Members, NamesMapToTheirDispatchIds) {
    Container c;
    const std::vector<std::pair<const char*, DISPID>> table = {
        {"PLocalHostName", 0x68030007},  {"PLocalIP", 0x68030006},
        {"PLocalPort", 0x68030005},      {"PRemoteHostName", 0x68030004},
        {"PRemoteIP", 0x68030003},       {"PRemotePort", 0x68030002},
        {"PState", 0x68030001},          {"PErrorNum", 0x68030000},
        {"MClose", 0x60030014},          {"MGetLocalHostName", 0x60030015},
        {"MGetLocalHostIP", 0x60030016}, {"mgetlocalhostipnth", 0x60030017},
        {"MGetHostInfo", 0x60030018},    {"MConnect", 0x6003001A},
        {"MConnectPOP", 0x6003001B},     {"MListen", 0x6003001D},
        {"MSend", 0x6003001E},           {"MSendUDP", 0x6003001F},
        {"MListenUDP", 0x60030020},      {"MVersion", 0x60030021},
    };
    for (auto [name, id] : table) {
        DISPID got = 0;
        EXPECT_EQ(c.control()->GetIDsOfNames(name, &got), com::S_OK) << name;
        EXPECT_EQ(got, id) << name;
    }
    // The private procedures are not members.
    for (const char* hidden : {"StartLookup", "IsPositiveReply", "HostNameFromEntry"}) {
        DISPID got = 0;
        // Helper routines must answer like any unknown name.
        EXPECT_EQ(c.control()->GetIDsOfNames(hidden, &got), automation::DISP_E_UNKNOWNNAME);
    }
}

// A new control reports loopback addresses and an empty remote host name. Ports, state and error
// are 16-bit zeros, and no events fire.
TEST(Properties, NewInstanceValues) {
    Container c;
    EXPECT_EQ(c.get(dispid::PLocalHostName).toString(), "127.0.0.1");
    EXPECT_EQ(c.get(dispid::PLocalIP).toString(), "127.0.0.1");
    EXPECT_EQ(c.get(dispid::PRemoteIP).toString(), "0.0.0.0");
    EXPECT_EQ(c.get(dispid::PRemoteHostName).toString(), "");
    // Each number must be typed Int16, not just hold zero.
    for (DISPID id : {dispid::PLocalPort, dispid::PRemotePort, dispid::PState, dispid::PErrorNum}) {
        EXPECT_EQ(c.get(id).type(), automation::VarType::Int16);
        EXPECT_EQ(*c.get(id).toInt32(), 0);
    }
    EXPECT_TRUE(c.events.empty());
}

// This runs once at design time and once at run time. Puts to state, error and the local and
// remote addresses leave the values as they were and add nothing to changed.
TEST(Properties, ReadOnlySettersKeepTheValueAtDesignAndRunTime) {
    for (bool userMode : {false, true}) {
        Container c(userMode);
        c.put(dispid::PState, std::int16_t{5});
        c.put(dispid::PLocalIP, "10.1.2.3");
        c.put(dispid::PLocalHostName, "elsewhere");
        c.put(dispid::PRemoteIP, "10.1.2.3");
        c.put(dispid::PErrorNum, std::int16_t{7});
        EXPECT_EQ(c.state(), 0);
        EXPECT_EQ(c.get(dispid::PLocalIP).toString(), "127.0.0.1");
        EXPECT_EQ(c.get(dispid::PLocalHostName).toString(), "127.0.0.1");
        EXPECT_EQ(c.get(dispid::PRemoteIP).toString(), "0.0.0.0");
        EXPECT_EQ(c.error(), 0);
        EXPECT_TRUE(c.changed.empty());
    }
}

// Writable properties store the value converted to their type, the text "110" included. Each put
// adds the property name to changed, in order.
TEST(Properties, StoredSettersKeepTheValueAndNotify) {
    Container c;
    c.put(dispid::PLocalPort, 8080);
    c.put(dispid::PRemotePort, "110");
    c.put(dispid::PRemoteHostName, "mail.example.test");
    EXPECT_EQ(*c.get(dispid::PLocalPort).toInt32(), 8080);
    EXPECT_EQ(*c.get(dispid::PRemotePort).toInt32(), 110);
    EXPECT_EQ(c.get(dispid::PRemoteHostName).toString(), "mail.example.test");
    EXPECT_EQ(c.changed,
              (std::vector<std::string>{"PLocalPort", "PRemotePort", "PRemoteHostName"}));
    // An Integer property takes no value outside 16 bits.
    auto s = automation::putProperty(c.control(), dispid::PLocalPort, 70000);
    EXPECT_FALSE(s);
    EXPECT_EQ(*c.get(dispid::PLocalPort).toInt32(), 8080);
}

// Save writes only the values that differ from their defaults, under the property names. Names
// absent from the bag load as defaults, so PRemoteHostName and PLocalPort come back empty and
// zero.
TEST(Persistence, SavesUnderOwnNamesOmittingDefaultsAndLoadsWithDefaults) {
    Container c;
    auto persist = com::Ptr<automation::IDispatch>::share(c.control())
                       .as<automation::IPersistPropertyBag>(automation::IID_IPersistPropertyBag);
    ASSERT_TRUE(persist);
    PropertyBag empty;
    // A control still at its defaults saves nothing.
    persist->Save(empty);
    EXPECT_TRUE(empty.values().empty());

    c.put(dispid::PLocalPort, 8080);
    c.put(dispid::PRemoteHostName, "pop.example.test");
    PropertyBag bag;
    persist->Save(bag);
    EXPECT_EQ(bag.values().size(), 2u);
    EXPECT_EQ(*bag.read("PLocalPort", 0).toInt32(), 8080);
    EXPECT_EQ(bag.read("PRemoteHostName", "").toString(), "pop.example.test");

    // Loading reads all eight names; state and error are only numbers.
    PropertyBag saved;
    saved.write("PLocalHostName", "vthost", "127.0.0.1");
    saved.write("PLocalIP", "192.0.2.10", "127.0.0.1");
    saved.write("PRemoteIP", "198.51.100.7", "0.0.0.0");
    saved.write("PRemotePort", 110, 0);
    // State and error are refused through put, yet Load takes the stored numbers as they are.
    saved.write("PState", 2, 0);
    saved.write("PErrorNum", 10053, 0);
    Container d;
    auto persistD = com::Ptr<automation::IDispatch>::share(d.control())
                        .as<automation::IPersistPropertyBag>(automation::IID_IPersistPropertyBag);
    persistD->Load(saved);
    EXPECT_EQ(d.get(dispid::PLocalHostName).toString(), "vthost");
    EXPECT_EQ(d.get(dispid::PLocalIP).toString(), "192.0.2.10");
    EXPECT_EQ(d.get(dispid::PRemoteIP).toString(), "198.51.100.7");
    EXPECT_EQ(d.get(dispid::PRemoteHostName).toString(), "");
    EXPECT_EQ(*d.get(dispid::PRemotePort).toInt32(), 110);
    EXPECT_EQ(*d.get(dispid::PLocalPort).toInt32(), 0);
    EXPECT_EQ(d.state(), 2);
    EXPECT_EQ(d.error(), 10053);
    // No socket came with the loaded state: closing raises nothing.
    d.call(dispid::MClose);
    EXPECT_TRUE(d.events.empty());
}

// The extent is always 420 by 420. Neither SetExtent nor a direct resize of the widget changes it,
// and the widget keeps its first size.
TEST(Hosting, SizeIsForcedTo420Twips) {
    Container c;
    auto hosting = com::Ptr<automation::IDispatch>::share(c.control())
                       .as<automation::IControl>(automation::IID_IControl);
    std::int32_t cx = 0, cy = 0;
    hosting->GetExtent(&cx, &cy);
    EXPECT_EQ(cx, 420);
    EXPECT_EQ(cy, 420);
    QWidget* w = hosting->Widget(nullptr);
    ASSERT_TRUE(w);
    const QSize before = w->size();
    hosting->SetExtent(5000, 100);
    hosting->GetExtent(&cx, &cy);
    EXPECT_EQ(cx, 420);
    EXPECT_EQ(cy, 420);
    w->resize(300, 300);
    EXPECT_EQ(w->size(), before);
}

// MVersion gives the same text when idle, when listening and after a host lookup. Releasing a
// listening control fires exactly one EClose; releasing an idle one fires nothing.
TEST(Lifecycle, VersionInEveryStateAndOneECloseWhenDestroyedOpen) {
    Container c;
    EXPECT_EQ(c.call(dispid::MVersion).toString(), "kelTCP v3.01");
    // MListen returns 0 and moves the state to Listening.
    EXPECT_EQ(*c.call(dispid::MListen).toInt32(), 0);
    EXPECT_EQ(c.state(), state::Listening);
    EXPECT_EQ(c.call(dispid::MVersion).toString(), "kelTCP v3.01");
    c.call(dispid::MGetHostInfo, {""});
    EXPECT_EQ(c.call(dispid::MVersion).toString(), "kelTCP v3.01");
    c.release();
    EXPECT_EQ(c.ids(), std::vector<DISPID>{event::EClose});

    Container closed;
    closed.release();
    EXPECT_TRUE(closed.events.empty());
}

// MSend with no arguments is a bad parameter count. An unknown id is member-not-found, and so is a
// property put to the MVersion method.
TEST(Lifecycle, MembersCalledWrongAreRefused) {
    Container c;
    std::vector<Variant> none;
    Variant r;
    EXPECT_EQ(c.control()->Invoke(dispid::MSend, automation::Method, none, &r),
              automation::DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(c.control()->Invoke(0x12345, automation::Method, none, &r),
              automation::DISP_E_MEMBERNOTFOUND);
    std::vector<Variant> one{Variant("x")};
    EXPECT_EQ(c.control()->Invoke(dispid::MVersion, automation::PropertyPut, one, &r),
              automation::DISP_E_MEMBERNOTFOUND);
}

// ---- Property page ----

struct PageFixture : ::testing::Test {
    // Each page test creates a new page by class id after registration. detach and adopt let the
    // fixture's Ptr take over the reference without adding another.
    void SetUp() override {
        ASSERT_EQ(registerOnce(), "");
        auto created = com::createInstance(CLSID_Properties, automation::IID_IPropertyPage);
        ASSERT_TRUE(created) << created.error().text;
        page = com::Ptr<automation::IPropertyPage>::adopt(
            static_cast<automation::IPropertyPage*>(created.value().detach()));
        widget = page->Widget(nullptr);
        ASSERT_TRUE(widget);
    }
    // Fields are found by object name, so these tests depend on the page's widget names.
    QLineEdit* field(const char* name) { return widget->findChild<QLineEdit*>(name); }
    com::Ptr<automation::IPropertyPage> page;
    QWidget* widget = nullptr;
};

// Each field has its own labelled buddy. Read-only properties say so in their caption, and before
// SetObjects the fields show a new control's values.
TEST_F(PageFixture, ShowsCaptionsAndStartingTexts) {
    EXPECT_EQ(widget->windowTitle(), "kelTCP");
    const std::vector<std::tuple<const char*, const char*, const char*>> rows = {
        {"txtRemotePort", "lblRemotePort", "RemotePort:"},
        {"txtRemoteIP", "lblRemoteIP", "RemoteIP: (Read Only)"},
        {"txtRemoteHostName", "lblRemoteHostName", "RemoteHostName:"},
        {"txtLocalPort", "lblLocalPort", "LocalPort:"},
        {"txtLocalIP", "lblLocalIP", "LocalIP: (Read Only)"},
        {"txtLocalHostName", "lblLocalHostName", "LocalHostName: (Read Only)"},
    };
    for (auto [fieldName, labelName, caption] : rows) {
        auto* label = widget->findChild<QLabel*>(labelName);
        ASSERT_TRUE(label && field(fieldName)) << fieldName;
        EXPECT_EQ(label->text(), caption);
        EXPECT_EQ(label->buddy(), field(fieldName));
    }
    EXPECT_EQ(field("txtRemotePort")->text(), "0");
    EXPECT_EQ(field("txtLocalIP")->text(), "127.0.0.1");
    EXPECT_EQ(field("txtLocalHostName")->text(), "127.0.0.1");
}

// SetObjects fills the fields from the first selected control and marks the page dirty. Apply
// writes only to that control, skipping the read-only fields and converting the port texts.
TEST_F(PageFixture, SelectionFillsFieldsAndApplyWritesOnlyWhatTheControlTakes) {
    Container first, second;
    first.put(dispid::PRemotePort, 110);
    first.put(dispid::PRemoteHostName, "pop.example.test");
    page->SetObjects({com::Ptr<automation::IDispatch>::share(first.control()),
                      com::Ptr<automation::IDispatch>::share(second.control())});
    EXPECT_EQ(widget->findChild<QLabel*>("VersionLabel")->text(), "kelTCP v3.01");
    EXPECT_EQ(field("txtRemotePort")->text(), "110");
    EXPECT_EQ(field("txtRemoteHostName")->text(), "pop.example.test");
    EXPECT_EQ(field("txtRemoteIP")->text(), "0.0.0.0");
    EXPECT_TRUE(page->IsDirty()); // filling counts as a change

    std::string error;
    ASSERT_EQ(page->Apply(&error), com::S_OK);
    EXPECT_FALSE(page->IsDirty());
    field("txtRemoteHostName")->clear();
    QTest::keyClicks(field("txtRemoteHostName"), "www.example.test");
    EXPECT_TRUE(page->IsDirty());
    // "80abc" is written as 80 and an empty port as 0, unlike Variant's toInt32, which refuses
    // trailing letters.
    field("txtRemotePort")->setText("80abc");
    field("txtLocalPort")->setText("");
    field("txtRemoteIP")->setText("10.9.9.9");
    field("txtLocalIP")->setText("10.9.9.9");
    field("txtLocalHostName")->setText("other");
    ASSERT_EQ(page->Apply(&error), com::S_OK) << error;
    EXPECT_EQ(*first.get(dispid::PRemotePort).toInt32(), 80);
    EXPECT_EQ(first.get(dispid::PRemoteHostName).toString(), "www.example.test");
    EXPECT_EQ(*first.get(dispid::PLocalPort).toInt32(), 0);
    EXPECT_EQ(first.get(dispid::PRemoteIP).toString(), "0.0.0.0");
    EXPECT_EQ(first.get(dispid::PLocalIP).toString(), "127.0.0.1");
    EXPECT_EQ(first.get(dispid::PLocalHostName).toString(), "127.0.0.1");
    // Only the first selected control is written.
    EXPECT_EQ(*second.get(dispid::PRemotePort).toInt32(), 0);
    EXPECT_EQ(second.get(dispid::PRemoteHostName).toString(), "");
}

// Apply writes the fields in page order and stops at the first one it cannot write. Here 70000 for
// LocalPort fails, the error names that field, and the page stays dirty.
TEST_F(PageFixture, PortOutside16BitsStopsTheApplyAtThatField) {
    Container c;
    page->SetObjects({com::Ptr<automation::IDispatch>::share(c.control())});
    field("txtRemotePort")->setText("25");
    field("txtRemoteHostName")->setText("written.example.test");
    field("txtLocalPort")->setText("70000");
    std::string error;
    EXPECT_NE(page->Apply(&error), com::S_OK);
    EXPECT_NE(error.find("LocalPort"), std::string::npos) << error;
    EXPECT_TRUE(page->IsDirty());
    // Fields before the bad one were written, the bad one and those after it were not.
    EXPECT_EQ(*c.get(dispid::PRemotePort).toInt32(), 25);
    EXPECT_EQ(c.get(dispid::PRemoteHostName).toString(), "written.example.test");
    EXPECT_EQ(*c.get(dispid::PLocalPort).toInt32(), 0);
}

} // namespace
} // namespace vt::keltcp::test
