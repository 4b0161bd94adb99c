// The file manager of the main window: the file list Frame9 (Combo1, the "File Info" box and
// the manager's buttons), the publishing editor Frame2, and adding and removing files through
// the "Add File" window Form3. Built on the main window's Shell; the catalogue, the dialogs and
// the link editor (fillLinkList) are reached through it.
#pragma once

#include "catalogue/files/file_rules.h"
#include "outside/result.h"
#include "shell/shell.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vt::files {

class AddFileForm;

class FileManager : public QObject {
  public:
    // Builds Frame9 and Frame2 and places them in the main window through the shell.
    explicit FileManager(Shell& shell);
    ~FileManager() override;

    // Command1_Click ("Manage"): fills the list in file-name order and shows Frame9.
    void fillFileList();
    // Combo1_Click: shows the selected file's information and prepares the editors.
    void combo1Click();
    // Combo1_Change: typing into the selector is undone at once.
    void combo1Change(const QString& text);
    void command9Click();  // "Properties"
    void command3Click();  // "OK" of the publishing editor: saves
    void command15Click(); // "Cancel" of the publishing editor
    void command19Click(); // "Browse" for the download location
    void command10Click(); // "Edit Links"
    void command11Click(); // "Close": back to the status view, or to none after a deactivation
    void label47Click();   // the published address in the browser
    void command12Click(); // "Add File": disables the main window and shows Form3
    void command5Click();  // "Remove"

    // AddFileDialog: lets the user choose the file of a kind and adds it.
    void addFileDialog(int kind);
    // The "Add File" window while it is shown.
    AddFileForm* form3() const { return form3_.get(); }
    // The last publishing values met while the list was filled.
    const LastPublishing& lastPublishing() const { return last_; }

  private:
    void build();
    void unloadForm3();
    // AddFile: reads the chosen file, writes the new Main row and shows it selected.
    [[nodiscard]] Status addFile(int kind, const std::string& fullPath, const std::string& fileName,
                                 const std::string& remoteAddress);
    [[nodiscard]] Result<MainRow> readRow(std::int64_t fileId);
    std::optional<std::int64_t> selectedFileId() const;
    void clearInfo();
    void report(const std::string& what, const Error& error);

    Shell& shell_;
    LastPublishing last_;
    std::string currentText_; // the current file's selector text
    bool filling_ = false;
    bool changedSinceActivated_ = false;
    bool statusBefore_ = true; // the status view stood where the manager was opened
    std::unique_ptr<AddFileForm> form3_;

    QComboBox* combo1_ = nullptr;
    QLabel *label46_ = nullptr, *label47_ = nullptr, *label41_ = nullptr, *label7_ = nullptr;
    QPushButton *command5_ = nullptr, *command9_ = nullptr, *command10_ = nullptr;
    QPushButton* command19_ = nullptr;
    QGroupBox* frame2_ = nullptr;
    QLineEdit *text1_ = nullptr, *text2_ = nullptr, *text3_ = nullptr, *text11_ = nullptr;
    QLineEdit *text8_ = nullptr, *text5_ = nullptr;
    QLabel *label8_ = nullptr, *label9_ = nullptr, *label18_ = nullptr;
};

} // namespace vt::files
