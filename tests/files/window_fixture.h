// Test helper: the real main window on the real engine, with a fresh copy of the shipped empty
// catalogue in a temporary folder, and dialogs that answer from queues.
#pragma once

#include "app/form1.h"
#include "app/testing.h"
#include "catalogue/store/store.h"
#include "outside/forms/forms.h"
#include "outside/forms/offline.h"

#include <QAbstractButton>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <filesystem>
#include <memory>

namespace vt::test {

class Window {
public:
    Window() {
        const QString base = root.path();
        for (const char* dir : {"config", "start", "tmp", "data", "files"})
            QDir(base).mkpath(QString::fromLatin1(dir));
        ::setenv("XDG_DATA_HOME", (base + "/data").toLocal8Bit().constData(), 1);
        ::setenv("XDG_CONFIG_HOME", (base + "/config").toLocal8Bit().constData(), 1);
        void* lib = ::dlopen(ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(lib, ::dlerror());
        auto reg = reinterpret_cast<com::DllRegisterServerFn>(::dlsym(lib, "DllRegisterServer"));
        QVERIFY(reg && reg() == com::S_OK);
        auto engine = catalogue::createEngine();
        QVERIFY2(engine, engine ? "" : engine.error().text.c_str());
        const std::string path = (base + "/start/VT.dat").toStdString();
        std::filesystem::copy_file(SHIPPED_CATALOGUE, path);
        auto restored = catalogue::restoreHeader(path);
        QVERIFY(restored);
        auto db = catalogue::openCatalogue(*engine.value(), path, catalogue::defaultPassword());
        QVERIFY2(db, db ? "" : db.error().text.c_str());
        engine_ = engine.value();

        Dependencies deps;
        deps.folders.windowsFolder = base + "/config";
        deps.folders.startFolder = base + "/start";
        deps.folders.tempFolder = base + "/tmp/";
        deps.folders.systemFolder = base + "/lib";
        auto dl = std::make_unique<testing::FakeDialogs>();
        dialogs = dl.get();
        deps.catalogue = std::move(db.value());
        deps.dialogs = std::move(dl);
        deps.dialer = std::make_unique<testing::FakeDialer>();
        deps.registry = std::make_unique<testing::FakeRegistry>();
        deps.tasks = std::make_unique<testing::FakeTasks>();
        deps.endProgram = [] {};
        form = std::make_unique<Form1>(std::move(deps));
        forms::hiddenForms(form->state()).setFactories(forms::offlineFactories());
        form->show();
    }

    // A file under the test's folder with the given content; its full path.
    QString file(const QString& name, const QByteArray& content) const {
        const QString p = root.path() + "/files/" + name;
        QFile f(p);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
        return p;
    }
    QString path(const QString& name) const { return root.path() + "/files/" + name; }

    template <class T> T* control(const char* name) {
        T* c = form->control<T>(name);
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    void click(const char* name) { control<QAbstractButton>(name)->click(); }

    // All rows of a statement, as field maps.
    std::vector<std::map<std::string, std::string>> rows(const std::string& sql) {
        std::vector<std::map<std::string, std::string>> out;
        auto rs = form->catalogue().openRecordset(sql, dao::RecordsetType::Snapshot);
        if (!rs)
            qFatal("%s", rs.error().text.c_str());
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

    QTemporaryDir root;
    com::Ptr<dao::IDBEngine> engine_; // outlives the window's catalogue
    testing::FakeDialogs* dialogs = nullptr;
    std::unique_ptr<Form1> form;
};

} // namespace vt::test
