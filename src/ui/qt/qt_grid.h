// QtGrid: the ROM list control. Rows are counted as the window code
// counts them: row 0 is the fixed title row, which stays in view however the
// list scrolls (it is the table's header), and rows 1 on hold the data.
#pragma once
#include <QTableWidget>

namespace corvalen {

class QtGrid : public QTableWidget {
 public:
  QtGrid(int columns, int row_height, QWidget* parent = nullptr);

  // All rows, the title row included.
  int RowCount() const { return rowCount() + 1; }
  // Rows beyond the new count go; new rows come empty.
  void SetRowCount(int rows);
  QString Cell(int column, int row) const;
  void SetCell(int column, int row, const QString& text);
  // The current row (0 when no data row is current), and making one current.
  int Row() const;
  void SetRow(int row);
  // The row at a height in the control's viewport, -1 for none.
  int RowAtY(int y) const;
  // Where a cell stands in the viewport.
  QRect CellRect(int column, int row) const;
};

}  // namespace corvalen
