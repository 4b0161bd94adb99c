// A list model over lines of bytes: shown as UTF-8 where the bytes are well-formed, as Latin-1
// where not; the bytes themselves are kept exactly. Serves List2 and List3, which may hold a
// hundred thousand lines.
#pragma once

#include <QAbstractListModel>

#include <string>
#include <vector>

namespace vt::links {

// The text shown for bytes: UTF-8 when well-formed, else Latin-1.
QString displayText(const std::string& bytes);

class LinesModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Replaces all lines at once.
    void setLines(std::vector<std::string> lines);
    // Replaces one line.
    void setLine(int row, std::string line);
    const std::string& line(int row) const { return lines_[static_cast<std::size_t>(row)]; }
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    std::vector<std::string> lines_;
};

} // namespace vt::links
