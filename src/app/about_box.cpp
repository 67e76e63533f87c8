#include "app/about_box.h"

#include "app/settings.h"
#include "app/window_texts.h"
#include "ui/desktop.h"

corvalen::TAboutBox* AboutBox = nullptr;

namespace corvalen {
namespace {

constexpr ui::Font kText{ui::Face::kSansSerif, 11, false};
constexpr ui::Font kLink{ui::Face::kSansSerif, 11, true};
constexpr uint32_t kBlue = 0x0000FF;

}  // namespace

// Enter or OK close the box; Escape does not, and it has no close button.
TAboutBox::TAboutBox(ui::ControlSet& controls, Desktop& desktop)
    : form(controls.NewForm({"About Teskamin", 258, 213, false, kText})), desktop_(desktop) {
  ui::Form& f = *form;
  Panel1 = controls.NewPanel(f, f, {8, 8, 241, 161}, ui::Bevel::kEtched);
  ui::Parent& p = *Panel1;
  Label1 = controls.NewLabel(f, p, Tr("about.line1"), 8, 8, kText);
  Label2 = controls.NewLabel(f, p, Tr("about.line2"), 16, 24, kText);
  Label3 = controls.NewLabel(f, p, Tr("about.line3"), 40, 40, kText);
  Label4 = controls.NewLabel(f, p, Tr("about.line4"), 12, 56, kText);
  Label5 = controls.NewLabel(f, p, Tr("about.gateway"), 76, 56, kLink);
  Label6 = controls.NewLabel(f, p, "Written by the Corvalen developers", 24, 88, kText);
  Label7 = controls.NewLabel(f, p, kMakerHomePage, 72, 104, kLink);
  NoticeLabel = controls.NewLabel(f, p, "© 2026 Corvalen", 80, 136, kText);
  OKButton = controls.NewButton(f, f, "OK", {87, 180, 75, 25});
  f.SetDefaultButton(OKButton);
  OKButton->OnClick = [this] { OKButtonClick(); };
  for (ui::Label* link : {Label5, Label7}) link->SetTextColor(kBlue);
  Label5->OnClick = [this] { Label5Click(); };
  Label7->OnClick = [this] { Label7Click(); };
  Label5->OnMouseMove = [this] { Label5MouseMove(); };
  Label7->OnMouseMove = [this] { Label7MouseMove(); };
}

void TAboutBox::Label5Click() { desktop_.OpenAddress(kGatewayProductPage); }
void TAboutBox::Label7Click() { desktop_.OpenAddress(kMakerHomePage); }
void TAboutBox::Label5MouseMove() { Label5->SetHandCursor(); }
void TAboutBox::Label7MouseMove() { Label7->SetHandCursor(); }
void TAboutBox::OKButtonClick() { form->Hide(); }

}  // namespace corvalen
