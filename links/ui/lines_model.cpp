/*
 * Keeps each row's bytes exactly as set and decodes them only when a view asks, so line() and
 * lines() hand back the same bytes that were stored.
 */
#include "links/ui/lines_model.h"

#include "links/links.h"

namespace vt::links {

QString displayText(const std::string& bytes) {
    // Latin-1 maps every byte to one character, so bytes that are not valid UTF-8 still show, one
    // character per byte.
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

int LinesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LinesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
        return displayText(lines_[static_cast<std::size_t>(index.row())]);
    return {};
}

void LinesModel::setLines(std::vector<std::string> lines) {
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
}

void LinesModel::setLine(int row, std::string line) {
    if (row < 0 || row >= rowCount())
        return;
    lines_[static_cast<std::size_t>(row)] = std::move(line);
    // Only the changed row is reported, so views repaint that row instead of resetting the whole
    // list.
    emit dataChanged(index(row), index(row));
}

} // namespace vt::links
