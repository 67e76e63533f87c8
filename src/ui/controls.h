// The control set the window code is written against: forms and the
// controls on them, with the properties and events the windows use, and
// nothing of the toolkit underneath. Two bindings implement it: Qt's
// (platform/qt_controls.h) and the Windows controls' (winui/). Positions and
// sizes are pixels in the parent's client area, texts UTF-8.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/edit_target.h"

namespace corvalen::ui {

struct Bounds {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Bounds&) const = default;
};

// The design's two faces: "MS Sans Serif" and "Courier New", or installed
// fonts of the same kind and metrics where they are missing.
enum class Face { kSansSerif, kFixed };
struct Font {
  Face face = Face::kSansSerif;
  int pixels = 11;
  bool underline = false;
};

// Colours are 0xRRGGBB, or one of the system's colours, which follow the
// user's scheme.
inline constexpr uint32_t kSystemWindowText = 0x01000000;
inline constexpr uint32_t kSystemButtonFace = 0x02000000;

// A panel's edge.
enum class Bevel { kNone, kEtched, kSunken };

class Control;
// Where a new control goes: on a form, a panel of one or a page's sheet.
using Parent = Control;

class Control {
 public:
  virtual ~Control() = default;
  virtual Bounds GetBounds() const = 0;
  virtual void SetBounds(const Bounds& bounds) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  // Shown on screen: the control and every parent up to its form.
  virtual bool Visible() const = 0;
  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& caption) = 0;
};

class Button : public Control {
 public:
  std::function<void()> OnClick;
  // A press, as the user's: nothing while the button is disabled.
  virtual void Click() = 0;
};

// Its caption beside a box; a press (Click, or the user's) toggles it and
// then calls OnClick.
class CheckBox : public Control {
 public:
  std::function<void()> OnClick;
  virtual bool Checked() const = 0;
  // Sets the mark without calling OnClick.
  virtual void SetChecked(bool checked) = 0;
  virtual void Click() = 0;
};

// A one-line text field; its caption is its text.
class Edit : public Control {
 public:
  virtual bool ReadOnly() const = 0;
  virtual void SetReadOnly(bool read_only) = 0;
  virtual void SetColors(uint32_t text, uint32_t background) = 0;
};

// A text field with a list to choose from; its caption is the field's
// text. OnDropDown runs before the list opens (to fill it afresh); OnChange
// when the user edits the text or chooses an item, not when the program
// sets either.
class ComboBox : public Control {
 public:
  std::function<void()> OnDropDown;
  std::function<void()> OnChange;
  virtual std::vector<std::string> Items() const = 0;
  // Keeps the text.
  virtual void SetItems(const std::vector<std::string>& items) = 0;
  // As the user would: the item's text into the field, then OnChange.
  virtual void Choose(int index) = 0;
  // As the user would: the list opens (OnDropDown), then closes.
  virtual void DropDown() = 0;
};

// Tabs over sheets: each sheet is a parent for controls, and only the
// active sheet's show. OnChange runs when the user turns to another page,
// not when the program does.
class PageControl : public Control {
 public:
  std::function<void()> OnChange;
  // A new last page; the sheet to put its controls on.
  virtual Parent& AddSheet(const std::string& caption) = 0;
  virtual int PageCount() const = 0;
  virtual std::string PageCaption(int index) const = 0;
  virtual int ActivePage() const = 0;
  virtual void SetActivePage(int index) = 0;
  // As the user would: the page turns, then OnChange.
  virtual void ChoosePage(int index) = 0;
};

// Rows of text in columns under a fixed title row: row 0 holds the titles
// and stays in view however the list scrolls; rows 1 on hold the data. A
// right click makes the row under the mouse current, then OnContextMenu
// runs with that row (0 for none) and the point on the screen.
class StringGrid : public Control {
 public:
  std::function<void(int row, int screen_x, int screen_y)> OnContextMenu;
  // All rows, the title row included.
  virtual int RowCount() const = 0;
  // Rows beyond the new count go; new rows come empty.
  virtual void SetRowCount(int rows) = 0;
  virtual std::string Cell(int column, int row) const = 0;
  virtual void SetCell(int column, int row, const std::string& text) = 0;
  virtual void SetColumnWidth(int column, int width) = 0;
  // The current row, 0 when no data row is current.
  virtual int Row() const = 0;
  virtual void SetRow(int row) = 0;
  // The data row at a height below the title row, -1 for none.
  virtual int RowAtY(int y) const = 0;
  // As the user would: a right click on `row`.
  virtual void RightClick(int row) = 0;
};

// A picture shown from its top left corner.
class Picture : public Control {
 public:
  // Decodes a JPEG file (a regular file only, never waiting on a FIFO or a
  // device), refusing a picture too large before decoding and scaling a
  // large one down while decoding to the smallest size that still covers
  // the control. Empty when shown, else why not (the picture is then empty).
  virtual std::string LoadJpegFile(const std::string& path) = 0;
  virtual void Clear() = 0;
  virtual bool Empty() const = 0;
};

// Text that sizes itself to its caption. A label can be a link: a colour
// of its own, a hand over it (once SetHandCursor has been called, as on the
// first mouse move), and a handler for a left click.
class Label : public Control {
 public:
  std::function<void()> OnClick;
  std::function<void()> OnMouseMove;
  virtual void SetTextColor(uint32_t rgb) = 0;
  virtual void SetHandCursor() = 0;
  // As the user would: a left click.
  void Click() {
    if (OnClick && Enabled()) OnClick();
  }
};

// A frame; the controls put on it stand inside it.
class Panel : public Control {};

class ProgressBar : public Control {
 public:
  virtual void SetRange(int low, int high) = 0;
  virtual int Position() const = 0;
  // Clamped to the range.
  virtual void SetPosition(int position) = 0;
};

// A dump view: a multi-line text control whose text changes only through
// the EditTarget calls. Every key goes to the key-down and key-press
// handlers, which decide; paste, drops and undo are closed off.
class RichEdit : public Control, public EditTarget {
 public:
  virtual void Clear() = 0;
  // Appends Windows-1251 text ("\r\n" for a break) at the end.
  virtual void Append(const std::string& text) = 0;
  virtual void SetBackgroundColor(uint32_t rgb) = 0;
  int Length() const { return static_cast<int>(Text().size()); }

  // Key-down: `key` is the Windows virtual key code; the handler may replace
  // it or set it to 0. The view then moves the caret for an arrow key and
  // does nothing for any other.
  std::function<void(RichEdit&, int& key)> OnKeyDown;
  // Key-press: the typed character as a Windows-1251 byte (or -1 when it has
  // none). The view never inserts it.
  std::function<void(RichEdit&, int& key)> OnKeyPress;
  // Called from OnKeyPress: once it has returned, the caret advances as one
  // Right-arrow key press would, through OnKeyDown.
  void AdvanceCaretAfterKey() { advance_pending_ = true; }

 protected:
  bool advance_pending_ = false;
};

// An item of a menu: a caption and a handler.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  std::function<void()> OnClick;
  virtual std::string Caption() const = 0;
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  // As the user choosing it: nothing while it is disabled.
  virtual void Click() = 0;
};

// A menu of the form's menu bar, or a popup menu.
class Menu {
 public:
  virtual ~Menu() = default;
  virtual MenuItem* AddItem(const std::string& caption) = 0;
  virtual void AddSeparator() = 0;
  // The items' captions in order, "-" for a separator.
  virtual std::vector<std::string> Captions() const = 0;
  // A popup menu at a point of the screen, until an item is chosen (its
  // handler runs) or the menu is dismissed.
  virtual void Popup(int screen_x, int screen_y) = 0;
};

// How a form looks: its title (an empty one stays empty, where the window
// system would put the program's name), its client area, whether its
// title bar has a close button, and whether it is the program's main
// window (a minimise button, a place on the task bar; the program's event
// loop ends when it closes).
struct FormStyle {
  std::string title;
  int client_width = 0, client_height = 0;
  bool close_button = true;
  Font font;
  bool main_window = false;
};

// A top-level window. It owns every control made on it (panels and what
// stands on them included); its bounds are its client area on the screen.
class Form : public Control {
 public:
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Centred on the screen's work area.
  virtual void CentreOnScreen() = 0;
  // Paints what changed now, without waiting for the event loop.
  virtual void Repaint() = 0;
  // A new last menu of the form's menu bar, which stands above the client
  // area (the area keeps its size).
  virtual Menu& AddMenu(const std::string& caption) = 0;
  // The captions of the menu bar's menus.
  virtual std::vector<std::string> MenuCaptions() const = 0;
  // Enter presses this button wherever the focus is (but on another
  // button); Escape does nothing on a form.
  virtual void SetDefaultButton(Button* button) = 0;
  // As the user closing it: OnClose runs, then the form hides.
  virtual void Close() = 0;
  std::function<void()> OnClose;
  // The user pressed Enter (the default button's press follows).
  virtual void PressEnter() = 0;
};

class ControlSet {
 public:
  virtual ~ControlSet() = default;
  virtual std::unique_ptr<Form> NewForm(const FormStyle& style) = 0;
  // Each control belongs to `form`; `parent` is the form or one of its panels.
  virtual Panel* NewPanel(Form& form, Parent& parent, const Bounds& bounds, Bevel bevel) = 0;
  Panel* NewPanel(Form& form, Parent& parent, const Bounds& bounds) {
    return NewPanel(form, parent, bounds, Bevel::kEtched);
  }
  virtual Button* NewButton(Form& form, Parent& parent, const std::string& caption, const Bounds& bounds) = 0;
  virtual Label* NewLabel(Form& form, Parent& parent, const std::string& caption, int left, int top,
                          const Font& font) = 0;
  // Text in a sunken frame of its own size, a line for the status bar.
  virtual Label* NewStaticText(Form& form, Parent& parent, const Bounds& bounds) = 0;
  virtual ProgressBar* NewProgressBar(Form& form, Parent& parent, const Bounds& bounds) = 0;
  virtual RichEdit* NewRichEdit(Form& form, Parent& parent, const Bounds& bounds, const Font& font) = 0;
  virtual CheckBox* NewCheckBox(Form& form, Parent& parent, const std::string& caption, const Bounds& bounds) = 0;
  virtual Edit* NewEdit(Form& form, Parent& parent, const std::string& text, const Bounds& bounds,
                        const Font& font) = 0;
  virtual ComboBox* NewComboBox(Form& form, Parent& parent, const Bounds& bounds, const Font& font) = 0;
  virtual PageControl* NewPageControl(Form& form, Parent& parent, const Bounds& bounds) = 0;
  virtual StringGrid* NewStringGrid(Form& form, Parent& parent, const Bounds& bounds, int columns, int row_height,
                                    const Font& font) = 0;
  virtual Picture* NewPicture(Form& form, Parent& parent, const Bounds& bounds) = 0;
  // A popup menu that belongs to `form`.
  virtual Menu* NewPopupMenu(Form& form) = 0;

  // Handles what the window system has queued but user input (clicks and
  // keys wait), painting included; returns at once when nothing is queued.
  virtual void ProcessEvents() = 0;
  // The program's event loop, until its main window closes; its exit code.
  virtual int Run() = 0;
  // An exception that escapes a handler is shown through this, and the
  // event loop goes on.
  std::function<void(const std::exception*)> OnException;
};

}  // namespace corvalen::ui
