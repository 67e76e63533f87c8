#include "app/unit2.h"

#include <QFrame>
#include <QProgressBar>

#include "platform/fonts.h"
#include "platform/window_title.h"

corvalen::TLBar* LBar = nullptr;

namespace corvalen {

TLBar::TLBar(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QString());
  setFixedSize(281, 33);
  setFont(DesignFont(DesignFace::kSansSerif, 11));
  auto* panel = new QFrame(this);
  panel->setGeometry(0, 0, 281, 33);
  // Raised inner and lowered outer bevel: an etched edge.
  panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
  panel->setLineWidth(1);
  ProgressBar1 = new QProgressBar(panel);
  ProgressBar1->setGeometry(8, 8, 265, 16);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
}

void TLBar::SetPosition(int position) { ProgressBar1->setValue(position); }

void TLBar::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  KeepTitleEmpty(this);
}

int TLBar::Position() const { return ProgressBar1->value(); }

}  // namespace corvalen
