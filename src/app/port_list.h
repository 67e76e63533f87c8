// The port field: an editable list that reads the machine's serial ports
// afresh each time it is opened, so an adapter plugged in after start shows.
// Refreshing keeps the text typed, and is no change of the port.
#pragma once
#include <QComboBox>
#include <QStringList>
#include <functional>

namespace corvalen {

class PortList : public QComboBox {
 public:
  explicit PortList(QWidget* parent = nullptr) : QComboBox(parent) {}
  // The names to offer, read when the list opens.
  std::function<QStringList()> source;
  void Refresh();
  void showPopup() override;
};

}  // namespace corvalen
