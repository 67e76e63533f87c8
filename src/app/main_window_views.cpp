// TForm1: the dump views of the three pages, their reset routines and the
// key handlers of in-place editing, which hand the editor's rules the keys
// the views name.
#include <algorithm>

#include "app/main_window.h"
#include "core/dump_layout.h"

namespace corvalen {

std::string AddressText(int address) {
  return HexText(static_cast<uint8_t>(address >> 8)) + HexText(static_cast<uint8_t>(address));
}

void RestoreView(TRichEdit* view, const std::string& text) {
  view->SetSelStart(0);
  view->SetSelLength(view->Length());
  view->SetSelText(text);
  view->SetSelStart(0);
}

const Page& TForm1::ActivePage() const { return pages[std::clamp(PageControl1->ActivePage(), 0, 2)]; }

void TForm1::ResetViews(bool data) {
  std::vector<TRichEdit*> views;
  std::vector<ui::Edit*> fields;
  for (int i = 0; i < 3; ++i) {
    if (reset_page >= 1 && reset_page <= 3 && reset_page != i + 1) continue;
    views.push_back(data ? pages[i].data : pages[i].reg);
    fields.push_back(pages[i].status);
  }
  const int lines = DumpLayout::LineCount(data ? target_chip.data_size : std::max(target_chip.register_size, 1));
  // A register view shows its bytes' own addresses.
  const int first_address = data ? 0 : target_chip.register_start;
  // The views are not painted before this handler returns: the lines go in
  // unseen, and show once the text is whole.
  for (TRichEdit* v : views) v->Clear();
  for (int n = 0; n < lines; ++n) {
    std::string line = DumpLayout::DefaultLine(n);
    if (first_address != 0) line.replace(0, 4, AddressText(first_address + n * kBytesPerLine));
    for (TRichEdit* v : views) v->Append(line + "\r\n");
  }
  for (TRichEdit* v : views) {
    v->SetSelStart(kLinePitch * lines - 2);
    v->SetSelLength(2);
    v->SetSelText("");
  }
  if (!data) {
    for (ui::Edit* f : fields) f->SetCaption("FF");
  }
  if (data) Edit1->SetCaption(target_chip.name);
  reset_page = 0;
}

void TForm1::ResetDataViews() { ResetViews(true); }
void TForm1::ResetRegisterViews() { ResetViews(false); }

void TForm1::ConnectViewKeys(TRichEdit* view) {
  view->OnKeyDown = [this](TRichEdit& sender, EditKey& key) { Guarded([&] { RichEdit1KeyDown(&sender, key); }); };
  view->OnKeyPress = [this](TRichEdit& sender, int& key) { Guarded([&] { RichEdit1KeyPress(&sender, key); }); };
}

int TForm1::LastLine(TRichEdit* view) const {
  for (const Page& page : pages) {
    if (view == page.reg) return (std::max(target_chip.register_size, 1) - 1) / kBytesPerLine;
  }
  return (target_chip.data_size - 1) / kBytesPerLine;
}

void TForm1::RichEdit1KeyDown(TRichEdit* sender, EditKey& key) {
  key = editor.KeyDown(*sender, key, LastLine(sender));
}

void TForm1::RichEdit1KeyPress(TRichEdit* sender, int& key) {
  if (editor.KeyPress(*sender, key, LastLine(sender))) sender->AdvanceCaretAfterKey();
  key = 0;
}

}  // namespace corvalen
