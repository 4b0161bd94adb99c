// Test helper: the real main window on the real engine, with a fresh copy of the shipped empty
// catalogue in a temporary folder, and dialogs that answer from queues.
#pragma once

#include "app/form1.h"
#include "app/testing.h"
#include "catalogue/store/store.h"
#include "shell/forms/forms.h"
#include "shell/forms/offline.h"

#include <QAbstractButton>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <filesystem>
#include <memory>

namespace vt::test {

// Engine failures on purpose: the n-th update() or deleteCurrent() after arming fails.
struct Faults {
    // A zero target means that kind of failure is off. The counters count calls since the last
    // arm, starting at 1.
    int failUpdateAt = 0, failDeleteAt = 0;
    int updates = 0, deletes = 0;
    // Resets both counters, so the n-th call is counted from this point on. arm(0, 0) turns both
    // failures off.
    void arm(int update, int del) {
        failUpdateAt = update;
        failDeleteAt = del;
        updates = deletes = 0;
    }
};

// Every call is forwarded to the wrapped recordset except update and deleteCurrent. Those can
// return a failure instead, and then the wrapped call is not made.
class FaultyRecordset : public dao::Recordset {
  public:
    FaultyRecordset(std::unique_ptr<dao::Recordset> inner, Faults& faults)
        : in_(std::move(inner)), f_(faults) {}
    bool eof() const override { return in_->eof(); }
    Status moveNext() override { return in_->moveNext(); }
    long recordCount() const override { return in_->recordCount(); }
    Status findFirst(std::string_view c) override { return in_->findFirst(c); }
    bool noMatch() const override { return in_->noMatch(); }
    Status addNew() override { return in_->addNew(); }
    Status edit() override { return in_->edit(); }
    Status update() override {
        // The counter only moves while armed. After the target call it keeps growing past the
        // target, so only the n-th call fails and later ones pass through.
        if (f_.failUpdateAt && ++f_.updates == f_.failUpdateAt)
            return fail("Injected update failure.", 3021);
        return in_->update();
    }
    Status deleteCurrent() override {
        if (f_.failDeleteAt && ++f_.deletes == f_.failDeleteAt)
            return fail("Injected delete failure.", 3021);
        return in_->deleteCurrent();
    }
    dao::Bookmark lastModified() const override { return in_->lastModified(); }
    Status setBookmark(dao::Bookmark b) override { return in_->setBookmark(b); }
    Result<dao::Value> field(std::string_view n) const override { return in_->field(n); }
    Status setField(std::string_view n, dao::Value v) override {
        return in_->setField(n, std::move(v));
    }
    Status close() override { return in_->close(); }

  private:
    std::unique_ptr<dao::Recordset> in_;
    // A reference to the Window's Faults, shared by every recordset the database opens. The call
    // count therefore runs across recordsets, and the Window must outlive them.
    Faults& f_;
};

// Wraps every recordset it opens in a FaultyRecordset sharing the same Faults.
class FaultyDatabase : public dao::Database {
  public:
    FaultyDatabase(std::unique_ptr<dao::Database> inner, Faults& faults)
        : in_(std::move(inner)), f_(faults) {}
    Result<std::unique_ptr<dao::Recordset>> openRecordset(std::string_view sql,
                                                          dao::RecordsetType type) override {
        auto rs = in_->openRecordset(sql, type);
        // An error from the inner database is passed on unwrapped.
        if (!rs)
            return rs.error();
        // The explicit unique_ptr to the base type matches the Result's value type.
        return std::unique_ptr<dao::Recordset>(
            std::make_unique<FaultyRecordset>(std::move(rs.value()), f_));
    }
    Status close() override { return in_->close(); }

  private:
    std::unique_ptr<dao::Database> in_;
    Faults& f_;
};

// Builds a whole main window on a private copy of the catalogue. It creates the folders, points
// the environment at them, registers and creates the engine, copies the catalogue and opens the
// window, in that order.
class Window {
  public:
    Window() {
        const QString base = root.path();
        for (const char* dir : {"config", "start", "tmp", "data", "files"})
            QDir(base).mkpath(QString::fromLatin1(dir));
        ::setenv("XDG_DATA_HOME", (base + "/data").toLocal8Bit().constData(), 1);
        ::setenv("XDG_CONFIG_HOME", (base + "/config").toLocal8Bit().constData(), 1);
        // RTLD_NOW resolves every symbol at load, so a missing one fails here. A failing QVERIFY
        // returns from the constructor and leaves engine_ and form empty.
        void* lib = ::dlopen(ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(lib, ::dlerror());
        auto reg = reinterpret_cast<com::DllRegisterServerFn>(::dlsym(lib, "DllRegisterServer"));
        // The library's registration must succeed before createEngine is called.
        QVERIFY(reg && reg() == com::S_OK);
        auto engine = catalogue::createEngine();
        QVERIFY2(engine, engine ? "" : engine.error().text.c_str());
        engine_ = engine.value();
        const std::string path = catalogueFile();
        // copy_file without options throws if the target exists; the fresh temporary root makes
        // that impossible on the first open.
        std::filesystem::copy_file(SHIPPED_CATALOGUE, path);
        open();
    }

    // Closes the window and its catalogue, as at the end of a run, and opens both again.
    void reopen() {
        // The old window, and with it its catalogue, is destroyed before open creates new ones.
        // The dialogs, registry and tasks pointers are replaced by open, while faults keeps its
        // armed state.
        form.reset();
        open();
    }

    std::string catalogueFile() const { return (root.path() + "/start/VT.dat").toStdString(); }

    // Opens the catalogue (its header restored) and a main window on it.
    void open() {
        const QString base = root.path();
        const std::string path = catalogueFile();
        // The header is restored before the catalogue is opened.
        auto restored = catalogue::restoreHeader(path);
        QVERIFY(restored);
        auto db = catalogue::openCatalogue(*engine_, path, catalogue::defaultPassword());
        QVERIFY2(db, db ? "" : db.error().text.c_str());
        Dependencies deps;
        deps.folders.windowsFolder = base + "/config";
        deps.folders.startFolder = base + "/start";
        // Unlike the other folders, the temporary folder is given with a trailing "/".
        deps.folders.tempFolder = base + "/tmp/";
        deps.folders.systemFolder = base + "/lib";
        // The raw pointers are taken before the fakes are moved into Dependencies. Form1 then owns
        // them, and they stay valid only while form lives.
        auto dl = std::make_unique<testing::FakeDialogs>();
        dialogs = dl.get();
        // Every recordset the window opens goes through the fault wrapper.
        deps.catalogue = std::make_unique<FaultyDatabase>(std::move(db.value()), faults);
        deps.dialogs = std::move(dl);
        deps.dialer = std::make_unique<testing::FakeDialer>();
        auto reg = std::make_unique<testing::FakeRegistry>();
        registry = reg.get();
        deps.registry = std::move(reg);
        auto started = std::make_unique<testing::FakeTasks>();
        tasks = started.get();
        deps.tasks = std::move(started);
        // Ending the program does nothing, so a close inside a test cannot stop the test process.
        deps.endProgram = [] {};
        form = std::make_unique<Form1>(std::move(deps));
        // Hidden forms are built by the offline factories.
        forms::hiddenForms(form->state()).setFactories(forms::offlineFactories());
        form->show();
    }

    // A file under the test's folder with the given content; its full path.
    QString file(const QString& name, const QByteArray& content) const {
        // Overwrites an existing file. If opening fails, nothing is written but the path is still
        // returned.
        const QString p = root.path() + "/files/" + name;
        QFile f(p);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
        return p;
    }
    QString path(const QString& name) const { return root.path() + "/files/" + name; }

    // A missing control aborts the whole run with qFatal instead of returning null.
    template <class T> T* control(const char* name) {
        T* c = form->control<T>(name);
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    // The cast to QAbstractButton lets this click push buttons and radio buttons alike.
    void click(const char* name) { control<QAbstractButton>(name)->click(); }

    // All rows of a statement, as field maps.
    std::vector<std::map<std::string, std::string>> rows(const std::string& sql) {
        std::vector<std::map<std::string, std::string>> out;
        auto rs = form->catalogue().openRecordset(sql, dao::RecordsetType::Snapshot);
        if (!rs)
            qFatal("%s", rs.error().text.c_str());
        // The loop ends at eof or when moveNext fails.
        for (auto& set = *rs.value(); !set.eof();) {
            std::map<std::string, std::string> row;
            for (const char* f : {"FileID", "FileName", "WithLinks", "FilePart", "WebSite",
                                  "FTPsite", "UsName", "Password", "FTPsubdir"}) {
                if (auto v = set.field(f))
                    row[f] = v->text();
            }
            for (const char* f : {"LinkStart", "LinkEnd", "MyLink"})
                if (auto v = set.field(f))
                    row[f] = v->text();
            out.push_back(row);
            if (!set.moveNext())
                break;
        }
        return out;
    }

    // root is declared first, so it is destroyed last, after form has closed the catalogue file
    // inside it.
    QTemporaryDir root;
    Faults faults;
    com::Ptr<dao::IDBEngine> engine_; // outlives the window's catalogue
    // These point into objects owned by form and are replaced by every open.
    testing::FakeDialogs* dialogs = nullptr;
    testing::FakeRegistry* registry = nullptr;
    testing::FakeTasks* tasks = nullptr;
    std::unique_ptr<Form1> form;
};

} // namespace vt::test
