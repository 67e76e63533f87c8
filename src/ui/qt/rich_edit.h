// QtDumpView: the dump view control. A plain-text Qt editor whose positions
// count a line break as two (CR LF), with selection start, length, selected
// text and its replacement in Windows-1251 bytes. Its text changes only
// through those calls: every key goes to the key-down and key-press hooks,
// which decide; paste, drops, undo and input methods are closed off.
#pragma once
#include <QPlainTextEdit>
#include <functional>

#include "core/edit_target.h"
#include "ui/virtual_keys.h"

namespace corvalen {

class QtDumpView : public QPlainTextEdit, public EditTarget {
 public:
  explicit QtDumpView(QWidget* parent = nullptr);

  std::string Text() const override;
  int SelStart() const override;
  void SetSelStart(int pos) override;
  int SelLength() const override;
  void SetSelLength(int len) override;
  std::string SelText() const override;
  void SetSelText(const std::string& text) override;

  void Clear() { clear(); }
  // Appends Windows-1251 text ("\r\n" for a break) at the end.
  void Append(const std::string& text);
  int Length() const { return static_cast<int>(Text().size()); }

  // Key-down: `key` is the Windows virtual key code; the handler may replace
  // it or set it to 0. The view then moves the caret for an arrow key and
  // does nothing for any other.
  std::function<void(QtDumpView*, int& key)> OnKeyDown;
  // Key-press: the typed character as a Windows-1251 byte (or -1 when it has
  // none). The view never inserts it.
  std::function<void(QtDumpView*, int& key)> OnKeyPress;
  // Called from OnKeyPress: once it has returned, the caret advances as one
  // Right-arrow key press would, through OnKeyDown, before any other key is
  // handled (keys typed faster than the event loop runs land in order).
  void AdvanceCaretAfterKey() { advance_pending_ = true; }

  // The Windows virtual key code of a Qt key, 0 if it has none.
  static int VirtualKeyCode(int qt_key);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  bool canInsertFromMimeData(const QMimeData*) const override { return false; }
  void insertFromMimeData(const QMimeData*) override {}
  void contextMenuEvent(QContextMenuEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  int QtPos(int pos) const;
  int WinPos(int qt_pos) const;
  // Runs a key-down through OnKeyDown and carries out the arrow it leaves.
  void DispatchKeyDown(int vk, Qt::KeyboardModifiers modifiers);

  bool advance_pending_ = false;
};

// Windows-1251 bytes ("\r\n" breaks) to Qt text ("\n" breaks) and back.
QString FromCp1251(const std::string& bytes);
std::string ToCp1251(const QString& text);

}  // namespace corvalen
