// TAboutBox: what the program is for, who made it, and two web links.
#pragma once
#include <memory>

#include "ui/controls.h"

namespace corvalen {

class Desktop;

class TAboutBox {
 public:
  // The links open through `desktop`.
  TAboutBox(ui::ControlSet& controls, Desktop& desktop);

  void Label5Click();
  void Label7Click();
  void Label5MouseMove();
  void Label7MouseMove();
  void OKButtonClick();

  std::unique_ptr<ui::Form> form;
  ui::Panel* Panel1;
  ui::Label* Label1;
  ui::Label* Label2;
  ui::Label* Label3;
  ui::Label* Label4;
  ui::Label* Label5;
  ui::Label* Label6;
  ui::Label* Label7;
  ui::Label* NoticeLabel;
  ui::Button* OKButton;

 private:
  Desktop& desktop_;
};

}  // namespace corvalen

extern corvalen::TAboutBox* AboutBox;
