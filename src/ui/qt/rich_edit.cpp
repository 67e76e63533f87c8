#include "ui/qt/rich_edit.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTextBlock>

#include "core/cp1251.h"
#include "core/hex_editor.h"

namespace corvalen {

QString FromCp1251(const std::string& bytes) {
  QString out;
  out.reserve(static_cast<int>(bytes.size()));
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      out += QChar('\n');
      ++i;
      continue;
    }
    out += QChar(static_cast<char16_t>(Cp1251ToUnicode(b)));
  }
  return out;
}

std::string ToCp1251(const QString& text) {
  std::string out;
  out.reserve(text.size());
  for (QChar ch : text) {
    char16_t u = ch.unicode();
    if (u == QChar::ParagraphSeparator || u == '\n') {
      out += "\r\n";
      continue;
    }
    out += static_cast<char>(UnicodeToCp1251(u).value_or('?'));
  }
  return out;
}

QtDumpView::QtDumpView(QWidget* parent) : QPlainTextEdit(parent) {
  setUndoRedoEnabled(false);
  setAcceptDrops(false);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTabChangesFocus(true);
}

int QtDumpView::QtPos(int pos) const {
  // Each block before the one holding `pos` adds one break position (Qt
  // counts a break as one, this control as two).
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    int len = b.length() - 1;  // without its separator
    if (pos <= len || !b.next().isValid()) return b.position() + std::min(pos, len);
    pos -= len;
    if (pos < 2) return b.next().position();  // between CR and LF
    pos -= 2;
  }
  return 0;
}

int QtDumpView::WinPos(int qt_pos) const {
  return qt_pos + document()->findBlock(qt_pos).blockNumber();
}

std::string QtDumpView::Text() const { return ToCp1251(document()->toRawText()); }

int QtDumpView::SelStart() const { return WinPos(textCursor().selectionStart()); }

void QtDumpView::SetSelStart(int pos) {
  QTextCursor c = textCursor();
  c.setPosition(QtPos(std::max(pos, 0)));
  setTextCursor(c);
}

int QtDumpView::SelLength() const {
  QTextCursor c = textCursor();
  return WinPos(c.selectionEnd()) - WinPos(c.selectionStart());
}

void QtDumpView::SetSelLength(int len) {
  QTextCursor c = textCursor();
  int start = WinPos(c.selectionStart());
  c.setPosition(QtPos(start));
  c.setPosition(QtPos(start + std::max(len, 0)), QTextCursor::KeepAnchor);
  setTextCursor(c);
}

std::string QtDumpView::SelText() const { return ToCp1251(textCursor().selectedText()); }

void QtDumpView::SetSelText(const std::string& text) {
  QTextCursor c = textCursor();
  c.insertText(FromCp1251(text));
  setTextCursor(c);
}

void QtDumpView::Append(const std::string& text) {
  QTextCursor c(document());
  c.movePosition(QTextCursor::End);
  c.insertText(FromCp1251(text));
}

int QtDumpView::VirtualKeyCode(int k) {
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return k;   // 'A'..'Z'
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return k;   // '0'..'9'
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return 112 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Backspace: return vk::kBack;
    case Qt::Key_Tab: case Qt::Key_Backtab: return 9;
    case Qt::Key_Return: case Qt::Key_Enter: return vk::kReturn;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return vk::kLeft;
    case Qt::Key_Up: return vk::kUp;
    case Qt::Key_Right: return vk::kRight;
    case Qt::Key_Down: return vk::kDown;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return vk::kDelete;
    case Qt::Key_Period: return 190;
    case Qt::Key_Comma: return 188;
    case Qt::Key_Minus: return 189;
    default: return k > 0 && k < 0x100 ? 0xBA : 0;  // other characters: an OEM key
  }
}

namespace {

// Keys that type no character on the desktop this tool was designed for,
// whatever text Qt attaches to them.
bool TypesNoCharacter(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Delete: case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up:
    case Qt::Key_Down: case Qt::Key_Home: case Qt::Key_End: case Qt::Key_PageUp:
    case Qt::Key_PageDown: case Qt::Key_Insert: case Qt::Key_Tab: case Qt::Key_Backtab:
      return true;
    default:
      return qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F35;
  }
}

// The character a key event types: Ctrl with a letter gives its control code.
int TypedCharacter(QKeyEvent* e) {
  QString text = e->text();
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  if (ctrl && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) return e->key() - Qt::Key_A + 1;
  if (e->key() == Qt::Key_Backspace) return kBackspaceChar;
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return ctrl ? '\n' : '\r';
  if (e->key() == Qt::Key_Escape) return 27;
  if (text.isEmpty()) return 0;  // no character at all
  if (text.size() != 1) return kNoCp1251Char;
  auto b = UnicodeToCp1251(text[0].unicode());
  return b ? *b : kNoCp1251Char;
}

}  // namespace

void QtDumpView::DispatchKeyDown(int vk, Qt::KeyboardModifiers modifiers) {
  int key = vk;
  if (OnKeyDown) OnKeyDown(this, key);
  if (key < vk::kLeft || key > vk::kDown) return;
  static const int kArrows[] = {Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down};
  // A key the handler replaced moves plainly; an arrow keeps its modifiers.
  QKeyEvent arrow(QEvent::KeyPress, kArrows[key - vk::kLeft],
                  key == vk ? modifiers & ~Qt::KeypadModifier : Qt::NoModifier);
  QPlainTextEdit::keyPressEvent(&arrow);
}

void QtDumpView::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) &&
      !(e->modifiers() & Qt::ControlModifier)) {
    focusNextPrevChild(e->key() == Qt::Key_Tab && !(e->modifiers() & Qt::ShiftModifier));
    return;
  }
  DispatchKeyDown(VirtualKeyCode(e->key()), e->modifiers());
  if (TypesNoCharacter(e->key())) return;
  // With Alt held a key is a menu key there and types nothing; Ctrl+Alt is
  // AltGr, which does type.
  const Qt::KeyboardModifiers mods = e->modifiers();
  if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier)) return;
  int ch = TypedCharacter(e);
  if (ch == 0 && e->text().isEmpty()) return;
  advance_pending_ = false;
  if (OnKeyPress) OnKeyPress(this, ch);
  if (advance_pending_) {
    advance_pending_ = false;
    DispatchKeyDown(vk::kRight, Qt::NoModifier);
  }
}

void QtDumpView::mousePressEvent(QMouseEvent* e) {
  // A press inside a selection would start dragging it, and a drop that
  // moves it elsewhere would cut it out of the dump: drop the selection first.
  if (e->button() == Qt::LeftButton && !(e->modifiers() & Qt::ShiftModifier)) {
    QTextCursor c = textCursor();
    c.clearSelection();
    setTextCursor(c);
  }
  QPlainTextEdit::mousePressEvent(e);
}

void QtDumpView::inputMethodEvent(QInputMethodEvent* e) { e->ignore(); }

void QtDumpView::contextMenuEvent(QContextMenuEvent* e) {
  // Only the actions that leave the text alone.
  QMenu menu(this);
  QAction* copy = menu.addAction(tr("Copy"), this, &QPlainTextEdit::copy);
  copy->setEnabled(textCursor().hasSelection());
  menu.addAction(tr("Select All"), this, &QPlainTextEdit::selectAll);
  menu.exec(e->globalPos());
}

void QtDumpView::dragEnterEvent(QDragEnterEvent* e) { e->ignore(); }
void QtDumpView::dropEvent(QDropEvent* e) { e->ignore(); }

}  // namespace corvalen
