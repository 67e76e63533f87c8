// TForm1: the device operations. Each handler checks what it needs, then
// hands its transaction to RunDeviceOperation, which keeps the window's
// promises: the progress window while the gateway works, the order of the
// messages, and the port closed after a failure.
#include <cstdio>
#include <utility>

#include "app/main_window.h"
#include "app/progress_window.h"
#include "app/window_texts.h"
#include "core/chips.h"
#include "core/dump_layout.h"
#include "core/hex_text.h"

namespace corvalen {
namespace {

std::string ResultMessage(OpResult r) {
  switch (r) {
    case OpResult::kSendFailed: return "Ошибка загрузки пакета";
    case OpResult::kNoReply:
    case OpResult::kBadReply: return "Ошибка приёма пакета";
    case OpResult::kTwoOnes: return "Ошибка, с шины считаны две единицы";
    case OpResult::kBadCrc: return "Ошибка CRC";
    case OpResult::kBusChanged: return "Ошибка, состав шины изменился во время поиска";
    case OpResult::kBadCrc16: return "Ошибка CRC16";
    case OpResult::kBadCrc8: return "Ошибка CRC8";
    case OpResult::kReadsDiffer: return "Ошибка, два чтения дали разные данные";
    case OpResult::kScratchpadMismatch: return "Ошибка, блокнот не совпал с записанным";
    case OpResult::kWriteProtected: return "Ошибка, страница защищена от записи";
    case OpResult::kCopyRefused: return "Ошибка, микросхема отказала в копировании";
    case OpResult::kNeedsConsent: return "Ошибка, запись установила бы защиту";
    case OpResult::kReadOnlyChip: return "Ошибка, для программирования нужен импульс 12 В (vpp:)";
    case OpResult::kOutOfRange: return "Ошибка, адрес вне памяти микросхемы";
    case OpResult::kNeedsOverdrive: return "Ошибка, микросхема отвечает только на скорости overdrive";
    case OpResult::kStopped: return "Операция прервана";
    case OpResult::kNoPresence: return "Ошибка, нет ответа на сброс шины";
    case OpResult::kShorted: return "Ошибка, шина 1-Wire замкнута";
    case OpResult::kAdapterFault: return "Ошибка адаптера";
    case OpResult::kBitsOnlyClear: return "Ошибка, биты EPROM можно только сбросить в 0";
    case OpResult::kNotProgrammed: return "Ошибка, байт EPROM не запрограммировался";
    case OpResult::kOk: break;
  }
  return {};
}

void MoveLabel(ui::Label* label, int left, const std::string& text) {
  label->SetCaption(text);
  ui::Bounds b = label->GetBounds();
  b.left = left;
  label->SetBounds(b);
}

// Puts each byte the operation posts into `view`.
ByteSink IntoView(TRichEdit* view) {
  return [view](int k, uint8_t b) { PutByte(*view, k, b); };
}

}  // namespace

// ---- The frame every operation runs in ---------------------------------------

void TForm1::StartProgress() {
  EndProgress();
  progress_ = std::make_unique<TLBar>(controls_);
  LBar = progress_.get();
  LBar->form->CentreOnScreen();
  LBar->form->Show();
}

void TForm1::EndProgress() {
  if (LBar == progress_.get()) LBar = nullptr;
  progress_.reset();
}

void TForm1::RunDeviceOperation(const DeviceOperation& op) {
  StartProgress();
  OperationContext context(selected_rom, target_chip.data_size);
  context.on_byte = op.on_byte;
  context.on_search = op.on_search;
  OpResult r = OpResult::kOk;
  running_ = &context;
  stop_reason_ = StopReason::kNone;
  try {
    r = context.Run(
        link, op.transaction, [this] { controls_.ProcessEvents(); },
        [](int position) { if (LBar) LBar->SetPosition(position); },
        [this] { desktop_.DuringOperation(); });
  } catch (...) {
    // Whatever broke, the window is left as after a failed operation; the
    // exception's own report follows.
    running_ = nullptr;
    if (op.undo) op.undo();
    EndProgress();
    ClosePort();
    throw;
  }
  running_ = nullptr;
  const StopReason stopped_by = std::exchange(stop_reason_, StopReason::kNone);
  if (stopped_by == StopReason::kClosing) {
    // Nobody is left to tell.
    if (r != OpResult::kOk && op.undo) op.undo();
    EndProgress();
    ClosePort();
    return;
  }
  if (r == OpResult::kOk) {
    EndProgress();
    ShowMessageBox(op.completed, kTitleOk);
    return;
  }
  if (op.undo) op.undo();
  if (r == OpResult::kStopped && stopped_by == StopReason::kError) {
    // The error's own box has been shown.
    EndProgress();
    ClosePort();
    return;
  }
  // The port's own reason (unplugged, EIO...) under Show Details, and in a
  // log line whatever happens to the box. A stop is no failure of the port.
  // An adapter's own words go there too.
  const IoError port_cause = r == OpResult::kStopped ? IoError{} : link.PortError();
  std::string cause = r == OpResult::kStopped ? std::string() : context.cause;
  if (!port_cause.empty()) cause += (cause.empty() ? "" : " (") + port_cause.text + (cause.empty() ? "" : ")");
  if (!cause.empty()) std::fprintf(stderr, "corvalen: %s: %s\n", ResultMessage(r).c_str(), cause.c_str());
  ShowMessageBox(ResultMessage(r), kTitleError, MbButtons::kOk, MbIcon::kNone, cause);
  EndProgress();
  ClosePort();
}

bool TForm1::DeviceSelected() {
  if (rom_selected) return true;
  // Match ROM with no code chosen would address nobody, and every step of
  // the transaction would still look fine.
  ShowMessageBox("Не выбран ROM устройства", kTitleError);
  return false;
}

std::optional<std::vector<uint8_t>> TForm1::ViewBytes(TRichEdit* view, int count) {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < count; ++k) {
    std::optional<uint8_t> b = GetByte(*view, k);
    if (!b) {
      // Never send or save a guessed byte.
      ShowMessageBox("Байт по адресу " + HexText(static_cast<uint8_t>(k)) + "h не является шестнадцатеричным числом",
                     kTitleError);
      return std::nullopt;
    }
    bytes.push_back(*b);
  }
  return bytes;
}

// ---- Network search and selection -------------------------------------------

void TForm1::Button5Click() {
  found_count = 0;
  Edit2->SetCaption("0");
  StringGrid1->SetRowCount(2);
  for (int c = 0; c < 2; ++c) StringGrid1->SetCell(c, 1, "");
  StringGrid1->SetRow(1);
  DeviceOperation op;
  op.transaction = [](BusMaster& gw, OperationContext& context) {
    return SearchAll(gw, context.search, context.Progress(), [&context](OpResult r, const SearchState&) {
      if (r != OpResult::kOk) return false;
      context.PostSearch();
      return true;
    });
  };
  op.on_search = [this](const SearchState& state) { AddFoundRom(state.search_code); };
  op.completed = "Поиск завершён";
  RunDeviceOperation(op);
}

void TForm1::AddFoundRom(const RomCode& code) {
  ++found_count;
  Edit2->SetCaption(std::to_string(found_count));
  StringGrid1->SetRowCount(found_count + 1);
  StringGrid1->SetCell(0, found_count, std::to_string(found_count));
  StringGrid1->SetCell(1, found_count, RomText(code));
}

void TForm1::Select1Click() {
  const int r = StringGrid1->Row();
  const std::string code = r > 0 ? StringGrid1->Cell(1, r) : std::string();
  std::optional<RomCode> rom;
  if (r > 0 && !StringGrid1->Cell(0, r).empty()) rom = ParseRomText(code);
  if (!rom) {
    ShowMessageBox("Не выбрана строка, содержащая ROM", kTitleError);
    return;
  }
  if ((*rom)[0] != ds2430::kFamilyCode) {
    // Another chip answers the DS2430's commands with nonsense that would
    // still read as a finished operation: this window works on DS2430s only.
    const ChipDescription* chip = ChipForFamily((*rom)[0]);
    const std::string name = chip ? std::string(chip->name) : "семейства " + HexText((*rom)[0]);
    ShowMessageBox("Устройство " + name + " не является DS2430; для него используйте corvalen-cli", kTitleError);
    return;
  }
  Edit3->SetCaption(code);
  selected_rom = *rom;
  rom_selected = true;
}

// ---- Data memory ---------------------------------------------------------------

void TForm1::Button1Click() {
  if (!DeviceSelected()) return;
  TRichEdit* view = ActivePage().data;
  const std::string before = view->Text();
  const bool eeprom = CheckBox3->Checked();
  DeviceOperation op;
  op.transaction = [eeprom](BusMaster& gw, OperationContext& context) {
    return ReadDataMemory(gw, context.rom, eeprom, context.data_size, context.Bytes(), context.Progress());
  };
  op.on_byte = IntoView(view);
  op.completed = "Чтение завершено";
  op.undo = [view, before] { RestoreView(view, before); };
  RunDeviceOperation(op);
}

void TForm1::Button2Click() {
  if (!DeviceSelected()) return;
  std::optional<std::vector<uint8_t>> bytes = ViewBytes(ActivePage().data, target_chip.data_size);
  if (!bytes) return;
  const bool copy = CheckBox2->Checked();
  DeviceOperation op;
  op.transaction = [data = std::move(*bytes), copy](BusMaster& gw, OperationContext& context) {
    return WriteDataMemory(gw, context.rom, data, copy, context.Progress());
  };
  op.completed = "Запись завершена";
  RunDeviceOperation(op);
}

void TForm1::CheckBox2Click() {
  if (CheckBox2->Checked()) MoveLabel(Label13, 16, "Write & copy to EPROM");
  else MoveLabel(Label13, 24, "Write Scratchpad only");
}

void TForm1::CheckBox3Click() {
  if (CheckBox3->Checked()) MoveLabel(Label14, 62, "Read EPROM");
  else MoveLabel(Label14, 24, "Read Scratchpad only");
}

// ---- Application register and status ----------------------------------------------

void TForm1::Button6Click() {
  if (!DeviceSelected()) return;
  TRichEdit* view = ActivePage().reg;
  const std::string before = view->Text();
  DeviceOperation op;
  op.transaction = [](BusMaster& gw, OperationContext& context) {
    return ReadAppRegister(gw, context.rom, context.Bytes(), context.Progress());
  };
  op.on_byte = IntoView(view);
  op.completed = "Чтение завершено";
  op.undo = [view, before] { RestoreView(view, before); };
  RunDeviceOperation(op);
}

// Decides the lock before anything is sent; a cancelled question cancels
// only the lock, not the write.
bool TForm1::AskLock() {
  if (!CheckBox1->Checked()) return false;
  if (ShowMessageBox("Уверены? Application Register после записи будет залочен!", "",
                     MbButtons::kOkCancel, MbIcon::kQuestion) == MbResult::kOk) {
    return true;
  }
  CheckBox1->SetChecked(false);
  CheckBox1Click();
  ShowMessageBox("Выполнение команды COPY&LOCK отменено!", kTitleOk);
  return false;
}

void TForm1::Button7Click() {
  if (!DeviceSelected()) return;
  std::optional<std::vector<uint8_t>> bytes = ViewBytes(ActivePage().reg, ds2430::kAppRegisterSize);
  if (!bytes) return;
  const bool lock = AskLock();
  DeviceOperation op;
  op.transaction = [data = std::move(*bytes), lock](BusMaster& gw, OperationContext& context) {
    return WriteAppRegister(gw, context.rom, data, lock, context.Progress());
  };
  op.completed = "Запись завершена";
  RunDeviceOperation(op);
}

void TForm1::Button8Click() {
  if (!DeviceSelected()) return;
  ui::Edit* field = ActivePage().status;
  DeviceOperation op;
  op.transaction = [](BusMaster& gw, OperationContext& context) {
    return ReadStatusRegister(gw, context.rom, context.Bytes(), context.Progress());
  };
  op.on_byte = [field](int, uint8_t b) { field->SetCaption(HexText(b)); };
  op.completed = "Чтение завершено";
  RunDeviceOperation(op);
}

void TForm1::CheckBox1Click() {
  if (CheckBox1->Checked()) MoveLabel(Label12, 32, "Write + Copy & Lock");
  else MoveLabel(Label12, 80, "Write only");
}

}  // namespace corvalen
