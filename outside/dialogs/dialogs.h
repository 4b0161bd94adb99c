// The real dialogs of the main program: the file dialog (CommonDialog1), the input box and the
// message box over QFileDialog, QInputDialog and QMessageBox, each owned by the active window.
#pragma once

#include "outside/hosted/hosted.h"

#include <QString>

namespace vt::hosted {

class QtDialogs : public Dialogs {
  public:
    std::optional<FileChoice> chooseFile(const FileRequest& request) override;
    std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                        const std::string& proposed) override;
    bool askYesNo(const std::string& text, const std::string& title) override;
    void message(const std::string& text, const std::string& title) override;
};

// A filter of the form "Name|*.a;*.b|All Files (*.*)|*.*" as a file dialog's name filters
// ("Name (*.a *.b);;All Files (*)"); "*.*" matches every file, with or without a dot.
QString nameFilters(const std::string& filter);

// The folder a dialog starts in: the requested one when it exists, else the home folder
// (a drive root such as "C:\" names nothing here).
QString startFolder(const std::string& requested);

} // namespace vt::hosted
