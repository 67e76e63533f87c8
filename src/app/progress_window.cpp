#include "app/progress_window.h"

corvalen::TLBar* LBar = nullptr;

namespace corvalen {

// No title and no close button: it goes when its operation ends.
TLBar::TLBar(ui::ControlSet& controls)
    : form(controls.NewForm({"", 281, 33, false, {ui::Face::kSansSerif, 11, false}})) {
  Panel1 = controls.NewPanel(*form, *form, {0, 0, 281, 33});
  ProgressBar1 = controls.NewProgressBar(*form, *Panel1, {8, 8, 265, 16});
  ProgressBar1->SetRange(0, 100);
  ProgressBar1->SetPosition(0);
}

void TLBar::SetPosition(int position) { ProgressBar1->SetPosition(position); }

int TLBar::Position() const { return ProgressBar1->Position(); }

}  // namespace corvalen
