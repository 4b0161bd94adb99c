// Form3, the "Add File" window: the three kinds of file with their explanations, "OK" and
// "Cancel". Every way out (OK, Cancel, Escape, the window's close button) calls the given
// handlers, so the main window that was disabled for it is enabled again. Enter is "OK".
#pragma once

#include <QDialog>

#include <functional>

class QRadioButton;

namespace vt::files {

class AddFileForm : public QDialog {
  public:
    // onOk gets the chosen kind (0, 1 or 2); onClose runs for every other way out.
    AddFileForm(std::function<void(int kind)> onOk, std::function<void()> onClose);
    // The kind of the selected option (0 when none is selected).
    int kind() const;

    // Cancel, Escape and the window's close button.
    void reject() override;

  private:
    std::function<void(int)> onOk_;
    std::function<void()> onClose_;
    QRadioButton *option1_ = nullptr, *option2_ = nullptr, *option3_ = nullptr;
    bool done_ = false;
};

} // namespace vt::files
