// The hidden hosts Form2 and Form6: loaded on first use of a control, fresh instances after
// each unload, Form2Loaded kept in the program state, and a control in use outliving an
// unload that happens while its caller waits.
#include "shell/forms/forms.h"
#include "shell/forms/offline.h"

#include <gtest/gtest.h>

namespace {

using namespace vt;

TEST(HiddenForms, LoadOnFirstUseFreshAfterUnload) {
    ProgramState state;
    state.form2Loaded = false;
    forms::HiddenForms forms(state, forms::offlineFactories());
    EXPECT_FALSE(forms.form2Loaded());
    EXPECT_FALSE(forms.form6Loaded());

    auto time1 = forms.timeClient1();
    EXPECT_TRUE(state.form2Loaded);
    EXPECT_FALSE(forms.form6Loaded()); // Form6 is a window of its own
    // The controls of one load are the same instances for every use.
    EXPECT_EQ(forms.timeClient1(), time1);
    auto ftp1 = forms.ftpClient1();
    auto kel1 = forms.kelTCP1();
    EXPECT_EQ(forms.form2Loads(), 1);

    auto socket1 = forms.socket1();
    EXPECT_TRUE(forms.form6Loaded());
    forms.unloadForm6();
    EXPECT_FALSE(forms.form6Loaded());
    EXPECT_TRUE(state.form2Loaded);
    EXPECT_NE(forms.socket1(), socket1);

    forms.unloadAll();
    EXPECT_FALSE(state.form2Loaded);
    EXPECT_FALSE(forms.form2Loaded());
    EXPECT_FALSE(forms.form6Loaded());
    // A control held by its caller across the unload stays usable; the next use is fresh.
    EXPECT_FALSE(time1->query());
    EXPECT_NE(forms.timeClient1(), time1);
    EXPECT_NE(forms.ftpClient1(), ftp1);
    EXPECT_NE(forms.kelTCP1(), kel1);
    EXPECT_EQ(forms.form2Loads(), 2);
    EXPECT_EQ(forms.form6Loads(), 2);

    // New factories make new controls: what the old ones made is unloaded.
    auto time2 = forms.timeClient1();
    forms.setFactories(forms::offlineFactories());
    EXPECT_FALSE(state.form2Loaded);
    EXPECT_NE(forms.timeClient1(), time2);
}

TEST(HiddenForms, OnePairPerMainWindow) {
    ProgramState a, b;
    auto& fa = forms::hiddenForms(a);
    EXPECT_EQ(&forms::hiddenForms(a), &fa);
    EXPECT_NE(&forms::hiddenForms(b), &fa);
    fa.setFactories(forms::offlineFactories());
    (void)fa.kelTCP1();
    EXPECT_TRUE(a.form2Loaded);
    EXPECT_FALSE(b.form2Loaded);
    forms::releaseHiddenForms(a);
    forms::releaseHiddenForms(b);
}

} // namespace
