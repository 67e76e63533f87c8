#include "ui/qt/qt_grid.h"

#include <QHeaderView>
#include <algorithm>

#include "ui/qt/qt_form.h"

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

namespace {

class QtStringGrid : public QtControl<ui::StringGrid, QtGrid> {
 public:
  explicit QtStringGrid(QtGrid* grid) : QtControl(grid) {
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(grid, &QWidget::customContextMenuRequested, [this](const QPoint& pos) { ContextAt(pos); });
  }
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  int RowCount() const override { return w_->RowCount(); }
  void SetRowCount(int rows) override { w_->SetRowCount(rows); }
  std::string Cell(int column, int row) const override { return w_->Cell(column, row).toStdString(); }
  void SetCell(int column, int row, const std::string& text) override { w_->SetCell(column, row, Q(text)); }
  void SetColumnWidth(int column, int width) override { w_->setColumnWidth(column, width); }
  int Row() const override { return w_->Row(); }
  void SetRow(int row) override { w_->SetRow(row); }
  int RowAtY(int y) const override { return w_->RowAtY(y); }

 private:
  // A right click at `pos` in the viewport.
  void ContextAt(const QPoint& pos) {
    const int row = w_->RowAtY(pos.y());
    if (row > 0) w_->SetRow(row);
    const QPoint at = w_->viewport()->mapToGlobal(pos);
    Guard([&] {
      if (OnContextMenu) OnContextMenu(std::max(row, 0), at.x(), at.y());
    });
  }
};

}  // namespace

ui::StringGrid* QtControlSet::NewStringGrid(ui::Form& form, ui::Parent& parent, const ui::Bounds& b, int columns,
                                            int row_height, const ui::Font& font) {
  auto* grid = new QtGrid(columns, row_height, ClientOf(parent));
  grid->setGeometry(b.left, b.top, b.width, b.height);
  grid->setFont(FontOf(font));
  grid->horizontalHeader()->setFont(FontOf(font));
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->SetRowCount(1);  // the title row alone, until rows are asked for
  return FormOf(form).Own(std::make_unique<QtStringGrid>(grid));
}

}  // namespace corvalen
