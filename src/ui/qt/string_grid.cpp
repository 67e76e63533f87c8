#include "ui/qt/string_grid.h"

#include <QHeaderView>

namespace corvalen {

QtGrid::QtGrid(int columns, int row_height, QWidget* parent) : QTableWidget(1, columns, parent) {
  verticalHeader()->hide();
  // The minimum before the default: Qt clamps the default to the minimum.
  verticalHeader()->setMinimumSectionSize(row_height);
  verticalHeader()->setDefaultSectionSize(row_height);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setMinimumSectionSize(row_height);
  horizontalHeader()->setFixedHeight(row_height);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);
  for (int c = 0; c < columns; ++c) {
    setHorizontalHeaderItem(c, new QTableWidgetItem(QString()));
    setItem(0, c, new QTableWidgetItem(QString()));
  }
}

void QtGrid::SetRowCount(int rows) {
  const int old = rowCount();
  setRowCount(std::max(rows - 1, 0));
  for (int r = old; r < rowCount(); ++r) {
    for (int c = 0; c < columnCount(); ++c) setItem(r, c, new QTableWidgetItem(QString()));
  }
}

QString QtGrid::Cell(int column, int row) const {
  const QTableWidgetItem* item = row == 0 ? horizontalHeaderItem(column) : this->item(row - 1, column);
  return item ? item->text() : QString();
}

void QtGrid::SetCell(int column, int row, const QString& text) {
  if (row == 0) {
    horizontalHeaderItem(column)->setText(text);
    return;
  }
  if (QTableWidgetItem* cell = item(row - 1, column)) cell->setText(text);
}

int QtGrid::Row() const { return currentRow() + 1; }

void QtGrid::SetRow(int row) { setCurrentCell(row - 1, std::max(currentColumn(), 0)); }

int QtGrid::RowAtY(int y) const {
  const int r = rowAt(y);
  return r < 0 ? -1 : r + 1;
}

QRect QtGrid::CellRect(int column, int row) const {
  return row == 0 ? QRect() : visualItemRect(item(row - 1, column));
}

}  // namespace corvalen
