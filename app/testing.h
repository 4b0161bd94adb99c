// Test fixture for window tests: fakes of the outside pieces (dialogs, dialer, catalogue,
// browser registry and task starter) and a Form1 built on them in temporary folders.
//
//     vt::testing::Fixture fx;                  // temporary folders, empty catalogue
//     fx.catalogue->table("Main").push_back({{"FileID", 1}, {"FileName", "a.html"}});
//     auto& form = fx.form();                   // Form1 with the real wiring of every part
//     form.formLoad();
//     QTest::mouseClick(form.control<QPushButton>("Command4"), Qt::LeftButton);
//
#pragma once

#include "app/form1.h"

#include <QTemporaryDir>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vt::testing {

// Dialogs that answer from queues and record what was asked.
class FakeDialogs : public hosted::Dialogs {
  public:
    std::deque<std::optional<FileChoice>> fileAnswers; // empty queue: cancelled
    std::deque<std::optional<std::string>> inputAnswers;
    std::deque<bool> yesNoAnswers; // empty queue: No
    std::vector<FileRequest> fileRequests;
    std::vector<std::string> asked;    // prompts and questions, in order
    std::vector<std::string> messages; // message texts, in order
    std::vector<std::string> titles;   // the title of every input box, question and message
    std::vector<std::string> proposed; // the proposed answer of every input box

    std::optional<FileChoice> chooseFile(const FileRequest& request) override;
    std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                        const std::string& proposed) override;
    bool askYesNo(const std::string& text, const std::string& title) override;
    void message(const std::string& text, const std::string& title) override;
};

// A dialer whose state the test sets; raise() sends a status event.
class FakeDialer : public hosted::Dialer {
  public:
    bool isConnected = true;
    bool connected() const override { return isConnected; }
    void onStatus(std::function<void(std::int16_t&)> handler) override { handler_ = handler; }
    void raise(std::int16_t state) {
        if (handler_)
            handler_(state);
    }
    void onAddressChange(std::function<void()> handler) override { addressHandler_ = handler; }
    // An address event from the kernel.
    void raiseAddressChange() {
        if (addressHandler_)
            addressHandler_();
    }

  private:
    std::function<void(std::int16_t&)> handler_;
    std::function<void()> addressHandler_;
};

// An in-memory catalogue: tables of rows, "Select * from T" and "Select * from T where
// Field = N" statements (plus "Order By Field ASC"), counter key FileID/LinkID on addNew.
class FakeDatabase : public dao::Database {
  public:
    using Row = std::map<std::string, dao::Value>;
    std::vector<Row>& table(const std::string& name) { return tables_[name]; }
    bool closed = false;

    Result<std::unique_ptr<dao::Recordset>> openRecordset(std::string_view sql,
                                                          dao::RecordsetType type) override;
    Status close() override {
        closed = true;
        return okStatus();
    }

  private:
    std::map<std::string, std::vector<Row>> tables_;
};

// A registry with fixed default values.
class FakeRegistry : public browser::Registry {
  public:
    std::map<QString, QString> values;
    QString defaultValue(const QString& key) override {
        auto it = values.find(key);
        return it == values.end() ? QString() : it->second;
    }
};

// A task starter that records starts; tasks stay running until ended.
class FakeTasks : public browser::Tasks {
  public:
    struct Start {
        QString program;
        QStringList arguments;
    };
    std::vector<Start> starts;
    std::vector<double> activated;
    std::map<double, bool> running;
    double start(const QString& program, const QStringList& arguments) override;
    bool activate(double task) override;
};

// Temporary folders (settings folder, start folder, temp folder), the fakes, and a Form1 made
// on demand. The fakes stay reachable through the raw pointers after form() took them over.
class Fixture {
  public:
    Fixture();
    ~Fixture();

    QTemporaryDir root;
    Folders folders;
    FakeDatabase* catalogue;
    FakeDialogs* dialogs;
    FakeDialer* dialer;
    FakeRegistry* registry;
    FakeTasks* tasks;
    int endCount = 0;      // how often the program was ended
    QString compactorPath; // empty: no compactor is started
    // The wiring of the subsystems' parts; the real one unless a test replaces it first.
    std::function<void(Shell&, Parts&)> wire = wireParts;

    // Writes the settings file before the form loads.
    void writeSettings(const QByteArray& content);
    QByteArray readSettings() const;

    // The form, built at the first call.
    Form1& form();

  private:
    Dependencies deps_;
    std::unique_ptr<Form1> form_;
};

} // namespace vt::testing
