// What a user does to a control that the window code never does itself:
// choosing an item of a combo box's list, opening the list, turning a page,
// a right click on a grid's row. Each test program links one binding's
// definitions, which deliver the action as that system delivers the user's,
// so that the binding's own handling runs (the handler the window code set
// is called as it would be for the user).
#pragma once
#include "ui/controls.h"

namespace corvalen::ui::testing {

// The item's text into the field, then OnChange; nothing for an index
// outside the list.
void Choose(ComboBox& combo, int index);
// The list opens (OnDropDown) and closes.
void DropDown(ComboBox& combo);
// The page turns, then OnChange; nothing for the page shown or one outside.
void ChoosePage(PageControl& pages, int index);
// A right click on a data row (0 for below the rows): the row becomes
// current, then OnContextMenu.
void RightClick(StringGrid& grid, int row);

}  // namespace corvalen::ui::testing
