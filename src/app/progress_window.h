// TLBar: the progress window a device operation shows while it talks to the
// gateway. It has no behaviour of its own.
#pragma once
#include <memory>

#include "ui/controls.h"

namespace corvalen {

class TLBar {
 public:
  explicit TLBar(ui::ControlSet& controls);
  void SetPosition(int position);
  int Position() const;

  std::unique_ptr<ui::Form> form;
  ui::Panel* Panel1;
  ui::ProgressBar* ProgressBar1;
};

}  // namespace corvalen

// The progress window on screen while a device operation runs, null
// otherwise. The main window owns it and makes a new one for each operation.
extern corvalen::TLBar* LBar;
