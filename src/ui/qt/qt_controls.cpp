#include "ui/qt/qt_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QAccessible>
#include <QApplication>
#include <QAccessibleWidget>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <algorithm>

#include "ui/qt/fonts.h"
#include "ui/qt/rich_edit.h"
#include "ui/qt/string_grid.h"
#include "ui/qt/window_title.h"
#include "ui/mnemonics.h"

namespace corvalen {
namespace {

QFont FontOf(const ui::Font& font) {
  QFont f = DesignFont(font.face == ui::Face::kFixed ? DesignFace::kFixed : DesignFace::kSansSerif, font.pixels);
  f.setUnderline(font.underline);
  return f;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// What every control of this set holds: its widget, and the set whose
// OnException takes what escapes the window code's handlers (given when its
// form takes the control).
class QtWidgetHolder {
 public:
  explicit QtWidgetHolder(QWidget* widget) : widget_(widget) {}
  virtual ~QtWidgetHolder() = default;
  QWidget* widget() const { return widget_; }
  // Where controls put on this one go.
  virtual QWidget* client() const { return widget_; }
  const QtControlSet* set = nullptr;

 protected:
  template <class F>
  void Guard(F&& handler) const {
    if (set) set->Guard(std::forward<F>(handler));
    else handler();
  }

 private:
  QWidget* widget_;
};

// The properties every control has, on its widget. The widget belongs to its
// Qt parent (the form's dialog deletes it), never to this.
template <class Interface, class Widget>
class QtControl : public Interface, public QtWidgetHolder {
 public:
  explicit QtControl(Widget* w) : QtWidgetHolder(w), w_(w) {}
  ui::Bounds GetBounds() const override {
    const QRect r = w_->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
  }
  void SetBounds(const ui::Bounds& b) override { w_->setGeometry(b.left, b.top, b.width, b.height); }
  bool Enabled() const override { return w_->isEnabled(); }
  void SetEnabled(bool enabled) override { w_->setEnabled(enabled); }
  bool Visible() const override { return w_->isVisible(); }

 protected:
  Widget* w_;
};

class QtButton : public QtControl<ui::Button, QPushButton> {
 public:
  explicit QtButton(QPushButton* b) : QtControl(b) {
    QObject::connect(b, &QPushButton::clicked, [this] {
      Guard([&] {
        if (OnClick) OnClick();
      });
    });
  }
  std::string Caption() const override { return ui::UnescapeMnemonics(w_->text().toStdString()); }
  void SetCaption(const std::string& caption) override { w_->setText(Q(ui::EscapeMnemonics(caption))); }
  void Click() override { w_->click(); }  // nothing while disabled
};

QString ColorName(uint32_t rgb) {
  if (rgb == ui::kSystemButtonFace) return "palette(button)";
  if (rgb == ui::kSystemWindowText) return "palette(text)";
  return QString("#%1").arg(rgb & 0xFFFFFF, 6, 16, QChar('0'));
}

// Tells of the mouse over a label and of a left click on it.
class LabelEvents : public QObject {
 public:
  std::function<void()> on_move, on_click;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseMove && on_move) on_move();
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        on_click) {
      on_click();
    }
    return QObject::eventFilter(watched, event);
  }
};

class QtLabel : public QtControl<ui::Label, QLabel> {
 public:
  QtLabel(QLabel* label, bool fits_caption) : QtControl(label), fits_caption_(fits_caption) {
    auto* events = new LabelEvents;
    events->setParent(label);
    events->on_move = [this] {
      Guard([&] {
        if (OnMouseMove) OnMouseMove();
      });
    };
    events->on_click = [this] { Guard([&] { Click(); }); };
    label->setMouseTracking(true);
    label->installEventFilter(events);
  }
  std::string Caption() const override { return w_->text().toStdString(); }
  void SetCaption(const std::string& caption) override {
    w_->setText(Q(caption));
    if (fits_caption_) w_->adjustSize();
  }
  void SetTextColor(uint32_t rgb) override { w_->setStyleSheet("color: " + ColorName(rgb) + ";"); }
  void SetHandCursor() override { w_->setCursor(Qt::PointingHandCursor); }

 private:
  bool fits_caption_;
};

class QtPanel : public QtControl<ui::Panel, QFrame> {
 public:
  using QtControl::QtControl;
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
};

class QtProgressBar : public QtControl<ui::ProgressBar, QProgressBar> {
 public:
  using QtControl::QtControl;
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  void SetRange(int low, int high) override { w_->setRange(low, high); }
  int Position() const override { return w_->value(); }
  void SetPosition(int position) override { w_->setValue(std::clamp(position, w_->minimum(), w_->maximum())); }
};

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

class QtCheckBox : public QtControl<ui::CheckBox, QCheckBox> {
 public:
  explicit QtCheckBox(QCheckBox* c) : QtControl(c) {
    QObject::connect(c, &QCheckBox::clicked, [this] {
      Guard([&] {
        if (OnClick) OnClick();
      });
    });
  }
  std::string Caption() const override { return ui::UnescapeMnemonics(w_->text().toStdString()); }
  void SetCaption(const std::string& caption) override { w_->setText(Q(ui::EscapeMnemonics(caption))); }
  bool Checked() const override { return w_->isChecked(); }
  void SetChecked(bool checked) override { w_->setChecked(checked); }
  void Click() override { w_->click(); }  // nothing while disabled
};

class QtEdit : public QtControl<ui::Edit, QLineEdit> {
 public:
  using QtControl::QtControl;
  std::string Caption() const override { return w_->text().toStdString(); }
  void SetCaption(const std::string& caption) override { w_->setText(Q(caption)); }
  bool ReadOnly() const override { return w_->isReadOnly(); }
  void SetReadOnly(bool read_only) override { w_->setReadOnly(read_only); }
  void SetColors(uint32_t text, uint32_t background) override {
    w_->setStyleSheet("QLineEdit { background: " + ColorName(background) + "; color: " + ColorName(text) + "; }");
  }
};

// A combo box that tells before its list opens.
class DropDownCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> before_popup;
  void showPopup() override {
    if (before_popup) before_popup();
    QComboBox::showPopup();
  }
};

class QtComboBox : public QtControl<ui::ComboBox, DropDownCombo> {
 public:
  explicit QtComboBox(DropDownCombo* c) : QtControl(c) {
    c->before_popup = [this] {
      Guard([&] {
        if (OnDropDown) OnDropDown();
      });
    };
    QObject::connect(c, &QComboBox::textActivated, [this](const QString&) { Changed(); });
    QObject::connect(c->lineEdit(), &QLineEdit::textEdited, [this](const QString&) { Changed(); });
  }
  std::string Caption() const override { return w_->currentText().toStdString(); }
  void SetCaption(const std::string& caption) override { w_->setEditText(Q(caption)); }
  std::vector<std::string> Items() const override {
    std::vector<std::string> items;
    for (int i = 0; i < w_->count(); ++i) items.push_back(w_->itemText(i).toStdString());
    return items;
  }
  void SetItems(const std::vector<std::string>& items) override {
    const QString text = w_->currentText();
    QSignalBlocker quiet(w_);
    w_->clear();
    for (const std::string& item : items) w_->addItem(Q(item));
    w_->setEditText(text);
  }

 private:
  void Changed() {
    Guard([&] {
      if (OnChange) OnChange();
    });
  }
};

// A page's sheet: the tab widget's page.
class QtSheet : public QtControl<ui::Control, QWidget> {
 public:
  using QtControl::QtControl;
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
};

class QtPageControl : public QtControl<ui::PageControl, QTabWidget> {
 public:
  explicit QtPageControl(QTabWidget* tabs) : QtControl(tabs) {
    QObject::connect(tabs, &QTabWidget::currentChanged, [this](int) {
      Guard([&] {
        if (!quiet_ && OnChange) OnChange();
      });
    });
  }
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  ui::Parent& AddSheet(const std::string& caption) override {
    auto* page = new QWidget;
    {
      Quiet q(this);
      w_->addTab(page, Q(caption));
    }
    sheets_.push_back(std::make_unique<QtSheet>(page));
    return *sheets_.back();
  }
  int PageCount() const override { return w_->count(); }
  std::string PageCaption(int index) const override { return w_->tabText(index).toStdString(); }
  int ActivePage() const override { return w_->currentIndex(); }
  void SetActivePage(int index) override {
    Quiet q(this);
    w_->setCurrentIndex(index);
  }

 private:
  struct Quiet {
    explicit Quiet(QtPageControl* p) : p(p) { p->quiet_ = true; }
    ~Quiet() { p->quiet_ = false; }
    QtPageControl* p;
  };
  bool quiet_ = false;
  std::vector<std::unique_ptr<QtSheet>> sheets_;
};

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

class QtPicture : public QtControl<ui::Picture, QLabel> {
 public:
  using QtControl::QtControl;
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  void SetImage(int width, int height, const std::vector<uint8_t>& rgb) override {
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
      Clear();
      return;
    }
    const QImage image(rgb.data(), width, height, width * 3, QImage::Format_RGB888);
    w_->setPixmap(QPixmap::fromImage(image));  // a copy: the pixels are the caller's
  }
  void Clear() override { w_->setPixmap(QPixmap()); }
  bool Empty() const override { return w_->pixmap().isNull(); }
};

// A dialog whose empty title stays empty where the window system would put
// the program's name there, which Escape does not close, and which tells
// when the user closes it.
class FormDialog : public QDialog {
 public:
  FormDialog(Qt::WindowFlags flags, bool keep_title_empty)
      : QDialog(nullptr, flags), keep_title_empty_(keep_title_empty) {}
  std::function<void()> on_close;

 protected:
  void showEvent(QShowEvent* event) override {
    QDialog::showEvent(event);
    if (keep_title_empty_) KeepTitleEmpty(this);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    if (on_close) on_close();
    QDialog::closeEvent(event);
  }

 private:
  bool keep_title_empty_;
};

class QtMenuItem : public ui::MenuItem {
 public:
  QtMenuItem(QAction* action, const QtControlSet& set) : action_(action) {
    QObject::connect(action, &QAction::triggered, [this, &set] {
      set.Guard([&] {
        if (OnClick) OnClick();
      });
    });
  }
  std::string Caption() const override { return action_->text().toStdString(); }
  bool Enabled() const override { return action_->isEnabled(); }
  void SetEnabled(bool enabled) override { action_->setEnabled(enabled); }
  void Click() override {
    if (action_->isEnabled()) action_->trigger();
  }

 private:
  QAction* action_;
};

class QtMenu : public ui::Menu {
 public:
  QtMenu(QMenu* menu, const QtControlSet& set) : menu_(menu), set_(set) {}
  ui::MenuItem* AddItem(const std::string& caption) override {
    items_.push_back(std::make_unique<QtMenuItem>(menu_->addAction(Q(caption)), set_));
    return items_.back().get();
  }
  void AddSeparator() override { menu_->addSeparator(); }
  std::vector<std::string> Captions() const override {
    std::vector<std::string> captions;
    for (QAction* a : menu_->actions()) captions.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return captions;
  }
  void Popup(int x, int y) override { menu_->exec(QPoint(x, y)); }

 private:
  QMenu* menu_;
  const QtControlSet& set_;
  std::vector<std::unique_ptr<QtMenuItem>> items_;
};

// A form: a top-level dialog whose client area is a widget of its own, under
// the menu bar once there is one.
class QtForm : public QtControl<ui::Form, QDialog> {
 public:
  QtForm(std::unique_ptr<FormDialog> dialog, const QtControlSet& set)
      : QtControl(dialog.get()), dialog_(std::move(dialog)) {
    this->set = &set;
    client_ = new QWidget(dialog_.get());
    client_->setGeometry(0, 0, dialog_->width(), dialog_->height());
    dialog_->on_close = [this] {
      Guard([&] {
        if (OnClose) OnClose();
      });
    };
  }
  ~QtForm() override {
    dialog_.reset();  // the widgets first, while their controls still stand
    controls_.clear();
    menus_.clear();
  }
  QWidget* client() const override { return client_; }
  // The client area, on the screen.
  ui::Bounds GetBounds() const override {
    const QPoint at = client_->mapToGlobal(QPoint(0, 0));
    return {at.x(), at.y(), client_->width(), client_->height()};
  }
  void SetBounds(const ui::Bounds& b) override {
    const int bar = BarHeight();
    dialog_->setFixedSize(b.width, b.height + bar);
    dialog_->move(b.left, b.top - bar);
    client_->setGeometry(0, bar, b.width, b.height);
  }
  std::string Caption() const override { return w_->windowTitle().toStdString(); }
  void SetCaption(const std::string& caption) override { w_->setWindowTitle(Q(caption)); }
  void Show() override { w_->show(); }
  void Hide() override { w_->hide(); }
  void CentreOnScreen() override {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      w_->move(screen->availableGeometry().center() - QPoint(w_->width() / 2, w_->height() / 2));
    }
  }
  void Repaint() override { w_->repaint(); }
  ui::Menu& AddMenu(const std::string& caption) override {
    if (!bar_) bar_ = new QMenuBar(dialog_.get());
    menus_.push_back(std::make_unique<QtMenu>(bar_->addMenu(Q(caption)), *set));
    // The bar takes the height its menus need, above the client area.
    const int height = bar_->sizeHint().height();
    bar_->setGeometry(0, 0, client_->width(), height);
    dialog_->setFixedSize(client_->width(), client_->height() + height);
    client_->move(0, height);
    return *menus_.back();
  }
  std::vector<std::string> MenuCaptions() const override {
    std::vector<std::string> captions;
    if (bar_) {
      for (QAction* a : bar_->actions()) captions.push_back(a->text().toStdString());
    }
    return captions;
  }
  void SetDefaultButton(ui::Button* button) override {
    auto* b = static_cast<QPushButton*>(QtControlSet::WidgetOf(*button));
    b->setDefault(true);
    b->setAutoDefault(true);
  }
  void Close() override { dialog_->close(); }
  void PressEnter() override {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog_.get(), &press);
  }

  template <class T>
  T* Own(std::unique_ptr<T> control) {
    T* raw = control.get();
    static_cast<QtWidgetHolder*>(raw)->set = set;
    controls_.push_back(std::move(control));
    return raw;
  }
  ui::Menu* OwnMenu(std::unique_ptr<QtMenu> menu) {
    menus_.push_back(std::move(menu));
    return menus_.back().get();
  }

 private:
  int BarHeight() const { return bar_ ? bar_->height() : 0; }

  std::unique_ptr<FormDialog> dialog_;
  QWidget* client_ = nullptr;
  QMenuBar* bar_ = nullptr;
  std::vector<std::unique_ptr<ui::Control>> controls_;
  std::vector<std::unique_ptr<QtMenu>> menus_;
};

QtForm& FormOf(ui::Form& form) { return static_cast<QtForm&>(form); }

// Where the controls put on `parent` go: a form's client area, a panel, a sheet.
QWidget* ClientOf(const ui::Control& parent) {
  const auto* holder = dynamic_cast<const QtWidgetHolder*>(&parent);
  return holder ? holder->client() : nullptr;
}

}  // namespace

QWidget* QtControlSet::WidgetOf(const ui::Control& control) {
  const auto* holder = dynamic_cast<const QtWidgetHolder*>(&control);
  return holder ? holder->widget() : nullptr;
}

namespace {

// Qt names every QDialog a dialog to screen readers; the program's main
// window is its frame.
QAccessibleInterface* MainWindowAccessible(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget && widget->isWindow() && widget->property("corvalenMainWindow").toBool())
    return new QAccessibleWidget(widget, QAccessible::Window);
  return nullptr;
}

}  // namespace

std::unique_ptr<ui::Form> QtControlSet::NewForm(const ui::FormStyle& style) {
  Qt::WindowFlags flags = style.main_window ? Qt::WindowFlags(Qt::Window) : Qt::WindowFlags(Qt::Dialog);
  if (!style.close_button) flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  auto dialog = std::make_unique<FormDialog>(flags, style.title.empty());
  if (style.main_window) {
    static const bool factory_installed = (QAccessible::installFactory(MainWindowAccessible), true);
    (void)factory_installed;
    dialog->setProperty("corvalenMainWindow", true);
  }
  dialog->setWindowTitle(Q(style.title));
  dialog->setFixedSize(style.client_width, style.client_height);
  dialog->setFont(FontOf(style.font));
  return std::make_unique<QtForm>(std::move(dialog), *this);
}

ui::Panel* QtControlSet::NewPanel(ui::Form& form, ui::Parent& parent, const ui::Bounds& b, ui::Bevel bevel) {
  auto* frame = new QFrame(ClientOf(parent));
  frame->setGeometry(b.left, b.top, b.width, b.height);
  if (bevel == ui::Bevel::kEtched) {
    // Raised inner and lowered outer bevel: an etched edge.
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    frame->setLineWidth(1);
  } else if (bevel == ui::Bevel::kSunken) {
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  }
  return FormOf(form).Own(std::make_unique<QtPanel>(frame));
}

ui::Label* QtControlSet::NewStaticText(ui::Form& form, ui::Parent& parent, const ui::Bounds& b) {
  auto* text = new QLabel(ClientOf(parent));
  text->setGeometry(b.left, b.top, b.width, b.height);
  text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return FormOf(form).Own(std::make_unique<QtLabel>(text, false));
}

void QtControlSet::ProcessEvents() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

int QtControlSet::Run() { return QApplication::exec(); }

void QtControlSet::Post(std::function<void()> work) {
  // Queued to an object of the set's: work still waiting when it goes is
  // dropped with it.
  QMetaObject::invokeMethod(
      poster_.get(), [this, work = std::move(work)] { Guard(work); }, Qt::QueuedConnection);
}

QtControlSet::QtControlSet() : poster_(std::make_unique<QObject>()) {}
QtControlSet::~QtControlSet() = default;

ui::Button* QtControlSet::NewButton(ui::Form& form, ui::Parent& parent, const std::string& caption,
                                    const ui::Bounds& b) {
  auto* button = new QPushButton(Q(ui::EscapeMnemonics(caption)), ClientOf(parent));
  button->setGeometry(b.left, b.top, b.width, b.height);
  return FormOf(form).Own(std::make_unique<QtButton>(button));
}

ui::Label* QtControlSet::NewLabel(ui::Form& form, ui::Parent& parent, const std::string& caption, int left, int top,
                                  const ui::Font& font) {
  auto* label = new QLabel(Q(caption), ClientOf(parent));
  label->setFont(FontOf(font));
  label->move(left, top);
  label->adjustSize();
  return FormOf(form).Own(std::make_unique<QtLabel>(label, true));
}

ui::ProgressBar* QtControlSet::NewProgressBar(ui::Form& form, ui::Parent& parent, const ui::Bounds& b) {
  auto* bar = new QProgressBar(ClientOf(parent));
  bar->setGeometry(b.left, b.top, b.width, b.height);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  return FormOf(form).Own(std::make_unique<QtProgressBar>(bar));
}

ui::CheckBox* QtControlSet::NewCheckBox(ui::Form& form, ui::Parent& parent, const std::string& caption,
                                        const ui::Bounds& b) {
  auto* box = new QCheckBox(Q(ui::EscapeMnemonics(caption)), ClientOf(parent));
  box->setGeometry(b.left, b.top, b.width, b.height);
  return FormOf(form).Own(std::make_unique<QtCheckBox>(box));
}

ui::Edit* QtControlSet::NewEdit(ui::Form& form, ui::Parent& parent, const std::string& text, const ui::Bounds& b,
                                const ui::Font& font) {
  auto* edit = new QLineEdit(Q(text), ClientOf(parent));
  edit->setGeometry(b.left, b.top, b.width, b.height);
  edit->setFont(FontOf(font));
  return FormOf(form).Own(std::make_unique<QtEdit>(edit));
}

ui::ComboBox* QtControlSet::NewComboBox(ui::Form& form, ui::Parent& parent, const ui::Bounds& b,
                                        const ui::Font& font) {
  auto* combo = new DropDownCombo(ClientOf(parent));
  combo->setGeometry(b.left, b.top, b.width, b.height);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setFont(FontOf(font));
  return FormOf(form).Own(std::make_unique<QtComboBox>(combo));
}

ui::PageControl* QtControlSet::NewPageControl(ui::Form& form, ui::Parent& parent, const ui::Bounds& b) {
  auto* tabs = new QTabWidget(ClientOf(parent));
  tabs->setGeometry(b.left, b.top, b.width, b.height);
  return FormOf(form).Own(std::make_unique<QtPageControl>(tabs));
}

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

ui::Picture* QtControlSet::NewPicture(ui::Form& form, ui::Parent& parent, const ui::Bounds& b) {
  auto* label = new QLabel(ClientOf(parent));
  label->setGeometry(b.left, b.top, b.width, b.height);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return FormOf(form).Own(std::make_unique<QtPicture>(label));
}

ui::Menu* QtControlSet::NewPopupMenu(ui::Form& form) {
  return FormOf(form).OwnMenu(std::make_unique<QtMenu>(new QMenu(WidgetOf(form)), *this));
}

ui::RichEdit* QtControlSet::NewRichEdit(ui::Form& form, ui::Parent& parent, const ui::Bounds& b,
                                        const ui::Font& font) {
  auto* view = new QtDumpView(ClientOf(parent));
  view->setGeometry(b.left, b.top, b.width, b.height);
  view->setFont(FontOf(font));
  view->document()->setDocumentMargin(1);
  return FormOf(form).Own(std::make_unique<QtRichEdit>(view));
}

}  // namespace corvalen
