// The simple controls on Qt widgets: buttons, labels, panels, the progress
// bar, check boxes, edits, combo boxes and the page control with its sheets.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>

#include "ui/mnemonics.h"
#include "ui/qt/qt_form.h"

namespace corvalen {
namespace {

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
  // A text longer than the field shows its start, as a Windows edit field does.
  void SetCaption(const std::string& caption) override {
    w_->setText(Q(caption));
    w_->home(false);
  }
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
    QObject::connect(c, &QComboBox::textActivated, [this](const QString&) {
      ShowStart();
      Changed();
    });
    QObject::connect(c->lineEdit(), &QLineEdit::textEdited, [this](const QString&) { Changed(); });
  }
  std::string Caption() const override { return w_->currentText().toStdString(); }
  void SetCaption(const std::string& caption) override {
    w_->setEditText(Q(caption));
    ShowStart();
  }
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
    ShowStart();
  }

 private:
  // A text put in the field shows from its beginning, as a Windows edit
  // shows it (Qt leaves the caret at the end, and a long text's start out
  // of sight); what the user types keeps the caret where it is typed.
  void ShowStart() { w_->lineEdit()->home(false); }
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

}  // namespace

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

}  // namespace corvalen
