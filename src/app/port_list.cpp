#include "app/port_list.h"

#include <QSignalBlocker>

namespace corvalen {

void PortList::Refresh() {
  if (!source) return;
  const QStringList names = source();
  QStringList current;
  for (int i = 0; i < count(); ++i) current << itemText(i);
  if (names == current) return;
  const QString text = currentText();
  const QSignalBlocker quiet(this);  // the port itself has not changed
  clear();
  addItems(names);
  setCurrentIndex(std::max(0, static_cast<int>(names.indexOf(text))));
  setEditText(text);
}

void PortList::showPopup() {
  Refresh();
  QComboBox::showPopup();
}

}  // namespace corvalen
