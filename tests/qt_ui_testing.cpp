// The user's actions on the Qt binding's controls, through the widgets'
// own signals and calls.
#include <QComboBox>
#include <QTabWidget>

#include "ui/qt/qt_controls.h"
#include "ui/qt/qt_grid.h"
#include "ui_testing.h"

namespace corvalen::ui::testing {

void Choose(ComboBox& combo, int index) {
  auto* box = static_cast<QComboBox*>(QtControlSet::WidgetOf(combo));
  if (index < 0 || index >= box->count()) return;
  box->setCurrentIndex(index);
  emit box->textActivated(box->itemText(index));  // as a choice from the list
}

void DropDown(ComboBox& combo) {
  auto* box = static_cast<QComboBox*>(QtControlSet::WidgetOf(combo));
  box->showPopup();
  box->hidePopup();
}

void ChoosePage(PageControl& pages, int index) {
  auto* tabs = static_cast<QTabWidget*>(QtControlSet::WidgetOf(pages));
  if (index < 0 || index >= tabs->count()) return;
  tabs->setCurrentIndex(index);
}

void RightClick(StringGrid& grid, int row) {
  auto* table = static_cast<QtGrid*>(QtControlSet::WidgetOf(grid));
  emit table->customContextMenuRequested(table->CellRect(0, row).center());  // in the viewport
}

}  // namespace corvalen::ui::testing
