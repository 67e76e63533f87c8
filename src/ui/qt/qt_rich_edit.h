// QtDumpView: the dump view's widget. A plain-text Qt editor holding the
// view's text as TextView says (UTF-8, a break one position; the document
// counts UTF-16 units, which are characters for all the editor puts there:
// Windows-1251 has none beyond them); its text
// changes only through those calls: every key goes to the key-down and
// character hooks, which decide; paste, drops, undo and input methods are
// closed off.
#pragma once
#include <QPlainTextEdit>
#include <functional>

#include "core/cp1251_view.h"
#include "core/hex_editor.h"

namespace corvalen {

class QtDumpView : public QPlainTextEdit, public TextView {
 public:
  explicit QtDumpView(QWidget* parent = nullptr);

  std::string Utf8Text() const override;
  void SetUtf8Text(const std::string& text) override;
  int SelectionStart() const override { return textCursor().selectionStart(); }
  int SelectionEnd() const override { return textCursor().selectionEnd(); }
  void Select(int start, int end) override;
  void ReplaceSelection(const std::string& text) override;

  // A key went down, as the editor names keys: the key to carry out (the
  // view moves the caret for an arrow).
  std::function<EditKey(EditKey pressed)> OnKeyDown;
  // A character was typed (its code point; -1 for a key whose text is no
  // single character): true when the caret is then to advance, as one plain
  // Right-arrow press through OnKeyDown, before any other key is handled
  // (keys typed faster than the event loop runs land in order).
  std::function<bool(long code_point)> OnCharacter;

  // A Qt key as the editor names keys.
  static EditKey EditKeyOf(int qt_key);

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
  // Runs a key-down through OnKeyDown and carries out the arrow it leaves.
  void DispatchKeyDown(EditKey key, Qt::KeyboardModifiers modifiers);
};

}  // namespace corvalen
