// The picture: a label showing the pixels it is given.
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "ui/qt/qt_form.h"

namespace corvalen {
namespace {

class QtPicture : public QtControl<ui::Picture, QLabel> {
 public:
  using QtControl::QtControl;
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  void Clear() override { w_->setPixmap(QPixmap()); }
  bool Empty() const override { return w_->pixmap().isNull(); }

 protected:
  void ShowImage(int width, int height, const std::vector<uint8_t>& rgb) override {
    const QImage image(rgb.data(), width, height, width * 3, QImage::Format_RGB888);
    w_->setPixmap(QPixmap::fromImage(image));  // a copy: the pixels are the caller's
  }
};

}  // namespace

ui::Picture* QtControlSet::NewPicture(ui::Form& form, ui::Parent& parent, const ui::Bounds& b) {
  auto* label = new QLabel(ClientOf(parent));
  label->setGeometry(b.left, b.top, b.width, b.height);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return FormOf(form).Own(std::make_unique<QtPicture>(label));
}

}  // namespace corvalen
