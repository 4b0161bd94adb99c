// The property page of the socket control: the six address properties of the first selected
// control, reached only through member names, shown in fields and written back on apply.
#pragma once

#include "outside/automation/dispatch.h"

#include <QWidget>

#include <string>

class QLabel;
class QLineEdit;

namespace vt::keltcp {

class PropertiesPage : public QWidget {
  public:
    explicit PropertiesPage(QWidget* parent = nullptr);
    // Initialize: the fields' starting texts.
    void initialize();
    // Selection changed: the version and the six fields from control (may be null: no change).
    void selectionChanged(automation::IDispatch* control);
    // Apply: writes the fields to control in their order; stops at a port field whose value
    // does not fit 16 bits. Clears the changed flag on success.
    Status applyChanges(automation::IDispatch* control);
    // The changed flag: set whenever a field's text changes.
    bool changed() const { return changed_; }

  private:
    QLineEdit* field(const char* name, const char* label, const char* caption);
    QLineEdit* txtRemotePort_;
    QLineEdit* txtRemoteIP_;
    QLineEdit* txtRemoteHostName_;
    QLineEdit* txtLocalPort_;
    QLineEdit* txtLocalIP_;
    QLineEdit* txtLocalHostName_;
    QLabel* versionLabel_;
    bool changed_ = false;
};

// The numeric value of a port field's text (its leading number; 0 when there is none), or an
// error naming the field when it does not fit a 16-bit signed integer.
Result<std::int16_t> portValue(std::string_view field, std::string_view text);

} // namespace vt::keltcp
