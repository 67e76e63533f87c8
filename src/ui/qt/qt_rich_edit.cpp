#include "ui/qt/qt_rich_edit.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTextBlock>
#include <algorithm>

#include "core/hex_editor.h"
#include "ui/qt/qt_form.h"

namespace corvalen {

QtDumpView::QtDumpView(QWidget* parent) : QPlainTextEdit(parent) {
  setUndoRedoEnabled(false);
  setAcceptDrops(false);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTabChangesFocus(true);
}

std::string QtDumpView::Utf8Text() const {
  // The raw text keeps a no-break space (the plain text would make it a
  // space); its block separators are the breaks.
  QString text = document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QChar('\n'));
  return text.toStdString();
}

void QtDumpView::SetUtf8Text(const std::string& text) { setPlainText(QString::fromStdString(text)); }

void QtDumpView::Select(int start, int end) {
  const int last = document()->characterCount() - 1;
  QTextCursor c = textCursor();
  c.setPosition(std::clamp(start, 0, last));
  c.setPosition(std::clamp(end, 0, last), QTextCursor::KeepAnchor);
  setTextCursor(c);
}

void QtDumpView::ReplaceSelection(const std::string& text) {
  QTextCursor c = textCursor();
  c.insertText(QString::fromStdString(text));
  setTextCursor(c);
}

EditKey QtDumpView::EditKeyOf(int k) {
  switch (k) {
    case Qt::Key_Backspace: return EditKey::kBackspace;
    case Qt::Key_Left: return EditKey::kLeft;
    case Qt::Key_Up: return EditKey::kUp;
    case Qt::Key_Right: return EditKey::kRight;
    case Qt::Key_Down: return EditKey::kDown;
    case Qt::Key_Delete: return EditKey::kDelete;
    default: return EditKey::kOther;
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

// The character a key event types, as a code point: Ctrl with a letter
// gives its control code; -1 for text that is no single character.
long TypedCharacter(QKeyEvent* e) {
  QString text = e->text();
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  if (ctrl && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) return e->key() - Qt::Key_A + 1;
  if (e->key() == Qt::Key_Backspace) return kBackspaceChar;
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return ctrl ? '\n' : '\r';
  if (e->key() == Qt::Key_Escape) return 27;
  if (text.isEmpty()) return 0;  // no character at all
  const QList<uint> code_points = text.toUcs4();
  return code_points.size() == 1 ? static_cast<long>(code_points[0]) : -1;
}

}  // namespace

void QtDumpView::DispatchKeyDown(EditKey pressed, Qt::KeyboardModifiers modifiers) {
  const EditKey key = OnKeyDown ? OnKeyDown(pressed) : pressed;
  int arrow_key = 0;
  switch (key) {
    case EditKey::kLeft: arrow_key = Qt::Key_Left; break;
    case EditKey::kUp: arrow_key = Qt::Key_Up; break;
    case EditKey::kRight: arrow_key = Qt::Key_Right; break;
    case EditKey::kDown: arrow_key = Qt::Key_Down; break;
    default: return;
  }
  // A key the handler replaced moves plainly; an arrow keeps its modifiers.
  QKeyEvent arrow(QEvent::KeyPress, arrow_key, key == pressed ? modifiers & ~Qt::KeypadModifier : Qt::NoModifier);
  QPlainTextEdit::keyPressEvent(&arrow);
}

void QtDumpView::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) &&
      !(e->modifiers() & Qt::ControlModifier)) {
    focusNextPrevChild(e->key() == Qt::Key_Tab && !(e->modifiers() & Qt::ShiftModifier));
    return;
  }
  DispatchKeyDown(EditKeyOf(e->key()), e->modifiers());
  if (TypesNoCharacter(e->key())) return;
  // With Alt held a key is a menu key there and types nothing; Ctrl+Alt is
  // AltGr, which does type.
  const Qt::KeyboardModifiers mods = e->modifiers();
  if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier)) return;
  const long ch = TypedCharacter(e);
  if (ch == 0 && e->text().isEmpty()) return;
  if (OnCharacter && OnCharacter(ch)) DispatchKeyDown(EditKey::kRight, Qt::NoModifier);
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

namespace {

// The dump view on QtDumpView, whose hooks call this control's.
class QtRichEdit : public QtControl<ui::RichEdit, QtDumpView> {
 public:
  explicit QtRichEdit(QtDumpView* view) : QtControl(view) {
    view->OnKeyDown = [this](EditKey key) {
      EditKey left = EditKey::kOther;
      Guard([&] { left = KeyWentDown(key); });
      return left;
    };
    view->OnCharacter = [this](long code_point) {
      bool advance = false;
      Guard([&] { advance = CharacterTyped(code_point); });
      return advance;
    };
  }
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  std::string Utf8Text() const override { return w_->Utf8Text(); }
  void SetUtf8Text(const std::string& text) override { w_->SetUtf8Text(text); }
  int SelectionStart() const override { return w_->SelectionStart(); }
  int SelectionEnd() const override { return w_->SelectionEnd(); }
  void Select(int start, int end) override { w_->Select(start, end); }
  void ReplaceSelection(const std::string& text) override { w_->ReplaceSelection(text); }
  void SetBackgroundColor(uint32_t rgb) override {
    w_->setStyleSheet("QPlainTextEdit { background: " + ColorName(rgb) + "; }");
  }
};

}  // namespace

ui::RichEdit* QtControlSet::NewRichEdit(ui::Form& form, ui::Parent& parent, const ui::Bounds& b,
                                        const ui::Font& font) {
  auto* view = new QtDumpView(ClientOf(parent));
  view->setGeometry(b.left, b.top, b.width, b.height);
  view->setFont(FontOf(font));
  view->document()->setDocumentMargin(1);
  return FormOf(form).Own(std::make_unique<QtRichEdit>(view));
}

}  // namespace corvalen
