#include "ui/qt/qt_form.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>

#include "ui/qt/fonts.h"
#include "ui/qt/window_title.h"

namespace corvalen {

QFont FontOf(const ui::Font& font) {
  QFont f = DesignFont(font.face == ui::Face::kFixed ? DesignFace::kFixed : DesignFace::kSansSerif, font.pixels);
  f.setUnderline(font.underline);
  return f;
}

QString ColorName(uint32_t rgb) {
  if (rgb == ui::kSystemButtonFace) return "palette(button)";
  if (rgb == ui::kSystemWindowText) return "palette(text)";
  return QString("#%1").arg(rgb & 0xFFFFFF, 6, 16, QChar('0'));
}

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

QtForm::QtForm(std::unique_ptr<FormDialog> dialog, const QtControlSet& set)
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

QtForm::~QtForm() {
  dialog_.reset();  // the widgets first, while their controls still stand
  controls_.clear();
  menus_.clear();
}

ui::Bounds QtForm::GetBounds() const {
  const QPoint at = client_->mapToGlobal(QPoint(0, 0));
  return {at.x(), at.y(), client_->width(), client_->height()};
}

void QtForm::SetBounds(const ui::Bounds& b) {
  const int bar = BarHeight();
  dialog_->setFixedSize(b.width, b.height + bar);
  dialog_->move(b.left, b.top - bar);
  client_->setGeometry(0, bar, b.width, b.height);
}

std::string QtForm::Caption() const { return w_->windowTitle().toStdString(); }
void QtForm::SetCaption(const std::string& caption) { w_->setWindowTitle(Q(caption)); }
// A window the system shows comes in front, active; one shown already is
// brought there.
void QtForm::Show() {
  if (!w_->isVisible()) {
    w_->show();
    return;
  }
  w_->raise();
  w_->activateWindow();
}
void QtForm::Hide() { w_->hide(); }

void QtForm::CentreOnScreen() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    w_->move(screen->availableGeometry().center() - QPoint(w_->width() / 2, w_->height() / 2));
  }
}

void QtForm::Repaint() { w_->repaint(); }

ui::Menu& QtForm::AddMenu(const std::string& caption) {
  if (!bar_) bar_ = new QMenuBar(dialog_.get());
  menus_.push_back(std::make_unique<QtMenu>(bar_->addMenu(Q(caption)), *set));
  // The bar takes the height its menus need, above the client area.
  const int height = bar_->sizeHint().height();
  bar_->setGeometry(0, 0, client_->width(), height);
  dialog_->setFixedSize(client_->width(), client_->height() + height);
  client_->move(0, height);
  return *menus_.back();
}

std::vector<std::string> QtForm::MenuCaptions() const {
  std::vector<std::string> captions;
  if (bar_) {
    for (QAction* a : bar_->actions()) captions.push_back(a->text().toStdString());
  }
  return captions;
}

void QtForm::SetDefaultButton(ui::Button* button) {
  auto* b = static_cast<QPushButton*>(QtControlSet::WidgetOf(*button));
  b->setDefault(true);
  b->setAutoDefault(true);
}

void QtForm::Close() { dialog_->close(); }

void QtForm::PressEnter() {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(dialog_.get(), &press);
}

ui::Menu* QtForm::OwnMenu(std::unique_ptr<QtMenu> menu) {
  menus_.push_back(std::move(menu));
  return menus_.back().get();
}

int QtForm::BarHeight() const { return bar_ ? bar_->height() : 0; }

QtForm& FormOf(ui::Form& form) { return static_cast<QtForm&>(form); }

QWidget* ClientOf(const ui::Control& parent) {
  const auto* holder = dynamic_cast<const QtWidgetHolder*>(&parent);
  return holder ? holder->client() : nullptr;
}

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

ui::Menu* QtControlSet::NewPopupMenu(ui::Form& form) {
  return FormOf(form).OwnMenu(std::make_unique<QtMenu>(new QMenu(WidgetOf(form)), *this));
}

}  // namespace corvalen
