// The control set the window code is written against: forms and the
// controls on them, with the properties and events the windows use, and
// nothing of the toolkit underneath. Two bindings implement it: Qt's
// (ui/qt/qt_controls.h) and the Windows controls' (ui/win32/). Positions and
// sizes are pixels of a 96-DPI screen in the parent's client area (a binding
// scales them to its screen's DPI and reads them back so), texts UTF-8.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/cp1251_view.h"
#include "core/edit_target.h"
#include "core/hex_editor.h"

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
// when the user edits the text or chooses an item (which puts the item's
// text into the field first), not when the program sets either.
class ComboBox : public Control {
 public:
  std::function<void()> OnDropDown;
  std::function<void()> OnChange;
  virtual std::vector<std::string> Items() const = 0;
  // Keeps the text.
  virtual void SetItems(const std::vector<std::string>& items) = 0;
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
};

// A picture shown from its top left corner, a pixel of it a pixel on the
// screen (the control clips it).
class Picture : public Control {
 public:
  // `rgb`: rows from the top, three bytes (red, green, blue) a pixel. Pixels
  // that do not make width x height leave the picture empty.
  void SetImage(int width, int height, const std::vector<uint8_t>& rgb) {
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
      Clear();
      return;
    }
    ShowImage(width, height, rgb);
  }
  virtual void Clear() = 0;
  virtual bool Empty() const = 0;

 protected:
  // For the binding: pixels that make width x height, to show.
  virtual void ShowImage(int width, int height, const std::vector<uint8_t>& rgb) = 0;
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
// the calls of its TextView face. A binding implements that face (UTF-8,
// '\n' breaks, a position a character); the window code and the editor
// rules use the Windows-1251 face with two positions a break, which core's
// Cp1251View makes of it. Every key goes to the key-down and key-press
// handlers, which decide; paste, drops and undo are closed off.
class RichEdit : public Control, public TextView, public Cp1251View {
 public:
  RichEdit() : Cp1251View(static_cast<TextView&>(*this)) {}
  using Cp1251View::Clear;
  virtual void SetBackgroundColor(uint32_t rgb) = 0;

  // Key-down: `key` is the key as the editor names it (an arrow, Backspace,
  // Delete, or kOther for any other), whatever the system delivered; the
  // handler may replace it. The view then moves the caret for an arrow and
  // does nothing for any other key.
  std::function<void(RichEdit&, EditKey& key)> OnKeyDown;
  // Key-press: the typed character as a Windows-1251 byte (or
  // kNoCp1251Char when it has none). The view never inserts it.
  std::function<void(RichEdit&, int& key)> OnKeyPress;
  // Called from OnKeyPress: once it has returned, the caret advances as one
  // Right-arrow key press would, through OnKeyDown.
  void AdvanceCaretAfterKey() { advance_pending_ = true; }

 protected:
  // For the binding. A key went down: the key the handler leaves, whose
  // arrow the binding then carries out.
  EditKey KeyWentDown(EditKey pressed) {
    EditKey key = pressed;
    if (OnKeyDown) OnKeyDown(*this, key);
    return key;
  }
  // A character was typed: its code point (a control character as itself,
  // kBackspaceChar for Backspace; -1 for a key whose text is no single
  // character). True when the caret is then to advance: the binding
  // carries out a plain Right arrow through KeyWentDown.
  bool CharacterTyped(long code_point) {
    int key = TypedCp1251(code_point);
    advance_pending_ = false;
    if (OnKeyPress) OnKeyPress(*this, key);
    const bool advance = advance_pending_;
    advance_pending_ = false;
    return advance;
  }

 private:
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
  // Shown in front of the program's other windows and made the active one,
  // whether it was hidden or shown behind them.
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
  // Work for the user-interface thread, from any thread: done there in the
  // order posted, by the event loop (Run, a modal loop, ProcessEvents), never
  // inside this call. Work still queued when the set goes is dropped.
  virtual void Post(std::function<void()> work) = 0;
  // An exception that escapes a handler or posted work is shown through
  // this (null for one that is no std::exception), and the event loop goes on.
  std::function<void(const std::exception*)> OnException;

 protected:
  // For a binding: runs a handler of the window code's, giving what escapes
  // it to OnException.
  template <class F>
  void Guarded(F&& handler) const {
    try {
      handler();
    } catch (const std::exception& e) {
      if (OnException) OnException(&e);
    } catch (...) {
      if (OnException) OnException(nullptr);
    }
  }
};

}  // namespace corvalen::ui
