// Opening a document or web address with the program registered for its type: the registry
// look-up, the cutting of the program part out of the registered open command, and starting
// that program as a task. The cut and the splitting are pure functions; the registry and the
// task starter are small interfaces with real backends and test fakes.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vt::browser {

// The class registry's default values, looked up by key: a document type (".html") gives its
// file type name, "<type name>\shell\open\command" gives the open command; "" when missing.
class Registry {
  public:
    virtual ~Registry() = default;
    virtual QString defaultValue(const QString& key) = 0;
};

// Starts programs as tasks and brings running ones forward.
class Tasks {
  public:
    virtual ~Tasks() = default;
    // Starts program with an argument list (never through a shell); its task id, 0 on failure.
    virtual double start(const QString& program, const QStringList& arguments) = 0;
    // Brings the task forward; false when it no longer runs.
    virtual bool activate(double task) = 0;
};

// The program part of an open command, by the first rule that matches (1-based positions,
// the cut keeps the characters up to and including the matched one):
//   a blank, a double quote and "%1"      -> up to that blank;
//   " %1"                                  -> up to that blank;
//   a double quote followed by "%1"        -> up to that double quote;
//   a double quote, a blank, a double quote and "%" -> up to the first of those quotes;
//   " /"                                   -> up to that blank.
// nullopt when none matches (the caller keeps its previous program).
std::optional<QString> cutProgram(const QString& command);

// The registered program for a document type: the cut of its open command, or previous when
// the registry has no usable command.
QString registeredProgram(Registry& registry, const QString& documentType, const QString& previous);

// Replaces a leading "%SystemRoot%" (12 characters) with windowsFolder.
QString expandSystemRoot(const QString& program, const QString& windowsFolder);

// Splits a program text into the program and its leading arguments: blanks separate words,
// double quotes group them (and are removed), a backslash inside quotes escapes a quote or a
// backslash. Empty when the text holds no word.
QStringList splitCommand(const QString& text);

// An XDG desktop entry's Exec= value as an open command: the field codes %u %U %f %F become
// "%1", %i %c %k are dropped, %% becomes %.
QString execToCommand(const QString& exec);

// The real registry: the XDG MIME default application. ".ext" gives the desktop entry that
// `xdg-mime query default` names for the extension's MIME type; "<entry>\shell\open\command"
// gives that entry's Exec= line read as an open command.
class XdgRegistry : public Registry {
  public:
    QString defaultValue(const QString& key) override;
};

// The real task starter: detached processes; a task is its process id and counts as running
// while that process exists and is not a zombie.
class ProcessTasks : public Tasks {
  public:
    double start(const QString& program, const QStringList& arguments) override;
    bool activate(double task) override;
};

} // namespace vt::browser
