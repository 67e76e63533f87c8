// TForm1: the device operations. Each handler checks what it needs, then
// hands its transaction to RunDeviceOperation, which keeps the window's
// promises: the progress window while the gateway works, the order of the
// messages, and the port closed after a failure.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "app/main_window.h"
#include "app/progress_window.h"
#include "app/window_texts.h"
#include "core/chips.h"
#include "core/dump_layout.h"
#include "core/hex_text.h"
#include "jobs/write_job.h"

namespace corvalen {
namespace {

std::string ResultMessage(OpResult r) {
  switch (r) {
    case OpResult::kSendFailed: return Tr("result.send_failed");
    case OpResult::kNoReply:
    case OpResult::kBadReply: return Tr("result.receive_failed");
    case OpResult::kTwoOnes: return Tr("result.two_ones");
    case OpResult::kBadCrc: return Tr("result.bad_crc");
    case OpResult::kBusChanged: return Tr("result.bus_changed");
    case OpResult::kBadCrc16: return Tr("result.bad_crc16");
    case OpResult::kBadCrc8: return Tr("result.bad_crc8");
    case OpResult::kReadsDiffer: return Tr("result.reads_differ");
    case OpResult::kScratchpadMismatch: return Tr("result.scratchpad_mismatch");
    case OpResult::kWriteProtected: return Tr("result.write_protected");
    case OpResult::kCopyRefused: return Tr("result.copy_refused");
    case OpResult::kNeedsConsent: return Tr("result.needs_consent");
    case OpResult::kReadOnlyChip: return Tr("result.read_only_chip");
    case OpResult::kOutOfRange: return Tr("result.out_of_range");
    case OpResult::kNeedsOverdrive: return Tr("result.needs_overdrive");
    case OpResult::kStopped: return Tr("result.stopped");
    case OpResult::kNoPresence: return Tr("result.no_presence");
    case OpResult::kShorted: return Tr("result.shorted");
    case OpResult::kAdapterFault: return Tr("result.adapter_fault");
    case OpResult::kBitsOnlyClear: return Tr("result.bits_only_clear");
    case OpResult::kNotProgrammed: return Tr("result.not_programmed");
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

// Progress of step `step` of `steps`, each running its own 0 to 100.
ProgressSink StepProgress(const ProgressSink& progress, int step, int steps) {
  return [progress, step, steps](int position) { progress((step * 100 + position) / steps); };
}

ByteSink IntoBytes(std::vector<uint8_t>* bytes) {
  return [bytes](int k, uint8_t b) { (*bytes)[static_cast<size_t>(k)] = b; };
}

// Puts where the chip failed before what the details held already.
void AddDetails(DeviceOperation::Note* note, const std::string& text) {
  if (text.empty()) return;
  note->details = text + (note->details.empty() ? "" : "\n" + note->details);
}

OpResult ChipFailure(const ChipDescription& chip, OpResult r, const ChipFault& fault, DeviceOperation::Note* note) {
  AddDetails(note, FaultText(chip, r, fault));
  return r;
}

// The window's write for every chip but the DS2430, once what the chip
// holds (`before`) has been read: only the rows that differ are written (each
// run of them with the write job's plan), then everything is read back and
// compared.
OpResult WriteChangedRows(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int start,
                          const std::vector<uint8_t>& before, const std::vector<uint8_t>& data,
                          ProtectionConsent consent, const ProgressSink& progress, DeviceOperation::Note* note) {
  const int size = static_cast<int>(data.size());
  ChipFault fault;
  const int row = chip.scratchpad_size;
  // Runs of differing rows, [first, last) relative to `start`.
  std::vector<std::pair<int, int>> runs;
  for (int at = 0; at < size; at += row) {
    const int end = std::min(at + row, size);
    if (std::equal(data.begin() + at, data.begin() + end, before.begin() + at)) continue;
    if (!runs.empty() && runs.back().second == at) runs.back().second = end;
    else runs.emplace_back(at, end);
  }
  int changed = 0, written = 0;
  for (auto [first, last] : runs) changed += last - first;
  for (auto [first, last] : runs) {
    const WritePlan plan = PlanWrite(chip, start + first, last - first);
    const std::vector<uint8_t> part(data.begin() + first, data.begin() + last);
    const int done_before = written;
    const ProgressSink run_progress = [&](int position) {
      progress((done_before * 100 + position * (last - first)) / changed / 2);
    };
    const WriteOutcome w = RunWrite(bus, chip, rom, plan, part, consent, true, run_progress);
    if (!w.ok()) return ChipFailure(chip, w.result, w.fault, note);
    written += last - first;
  }
  std::vector<uint8_t> after(data.size());
  const OpResult r =
      ReadChipMemory(bus, chip, rom, start, size, IntoBytes(&after), StepProgress(progress, 1, 2), &fault);
  if (r != OpResult::kOk) return ChipFailure(chip, r, fault, note);
  for (int k = 0; k < size; ++k) {
    if (after[k] == data[k]) continue;
    note->message = Tr("result.readback_differs");
    AddDetails(note, AddressText(start + k) + "h: " + HexText(data[k]) + "h -> " + HexText(after[k]) + "h");
    return OpResult::kReadsDiffer;
  }
  return OpResult::kOk;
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

bool TForm1::RunDeviceOperation(const DeviceOperation& op) {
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
    return false;
  }
  const bool noted = op.note && !op.note->message.empty();
  if (r == OpResult::kOk) {
    EndProgress();
    if (!op.quiet) ShowMessageBox(noted ? op.note->message : op.completed, kTitleOk, MbButtons::kOk, MbIcon::kNone,
                                  op.note ? op.note->details : std::string());
    return true;
  }
  if (op.undo) op.undo();
  if (r == OpResult::kStopped && stopped_by == StopReason::kError) {
    // The error's own box has been shown.
    EndProgress();
    ClosePort();
    return false;
  }
  // The port's own reason (unplugged, EIO...) under Show Details, and in a
  // log line whatever happens to the box. A stop is no failure of the port.
  // An adapter's own words go there too.
  const IoError port_cause = r == OpResult::kStopped ? IoError{} : link.PortError();
  std::string cause = r == OpResult::kStopped ? std::string() : context.cause;
  if (!port_cause.empty()) cause += (cause.empty() ? "" : " (") + port_cause.text + (cause.empty() ? "" : ")");
  if (op.note && !op.note->details.empty() && r != OpResult::kStopped)
    cause = op.note->details + (cause.empty() ? "" : "\n" + cause);
  const std::string message = noted ? op.note->message : ResultMessage(r);
  if (!cause.empty()) std::fprintf(stderr, "corvalen: %s: %s\n", message.c_str(), cause.c_str());
  ShowMessageBox(message, kTitleError, MbButtons::kOk, MbIcon::kNone, cause);
  EndProgress();
  ClosePort();
  return false;
}

bool TForm1::DeviceSelected() {
  if (rom_selected) return true;
  // Match ROM with no code chosen would address nobody, and every step of
  // the transaction would still look fine.
  ShowMessageBox(Tr("select.no_rom"), kTitleError);
  return false;
}

std::optional<std::vector<uint8_t>> TForm1::ViewBytes(TRichEdit* view, int count, int first_address) {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < count; ++k) {
    std::optional<uint8_t> b = GetByte(*view, k);
    if (!b) {
      // Never send or save a guessed byte.
      ShowMessageBox(Tr("view.not_hex", {first_address + k < 0x100 ? HexText(static_cast<uint8_t>(k))
                                                                     : AddressText(first_address + k)}),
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
  op.completed = Tr("done.search");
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
    ShowMessageBox(Tr("select.no_row"), kTitleError);
    return;
  }
  const ChipDescription* chip = ChipForFamily((*rom)[0]);
  if (!chip) {
    // Nothing this window sends would mean anything to it.
    ShowMessageBox(Tr("select.unknown_family", {HexText((*rom)[0])}), kTitleError);
    return;
  }
  Edit3->SetCaption(code);
  selected_rom = *rom;
  rom_selected = true;
  if (chip == target_chip.description) return;
  // The dumps of another chip's size are no dumps of this one.
  target_chip = WindowChip(*chip);
  reset_page = 0;
  ResetDataViews();
  ResetRegisterViews();
  ShowChipControls();
}

chip WindowChip(const ChipDescription& description) {
  chip c;
  c.name = description.name;
  c.spare = 1;
  c.data_size = description.memory_size;
  c.description = &description;
  if (description.access == ChipAccess::kDs2430) {
    c.register_label = "Application Register:";
    c.register_size = ds2430::kAppRegisterSize;
    c.register_writable = true;
    c.status_register = true;
  } else if (description.status_size > 0) {
    // An EPROM's status memory: shown, written only from the command line.
    c.register_label = "Status Memory:";
    c.register_size = description.status_size;
  } else if (description.register_size > 0) {
    c.register_start = description.register_start;
    c.register_size = description.register_size;
    c.register_label = "Registers " + AddressText(c.register_start) + "h-" +
                       AddressText(c.register_start + c.register_size - 1) + "h:";
    c.register_writable = true;
  } else {
    c.register_label = "Registers: none";
  }
  return c;
}

void TForm1::ShowChipControls() {
  const bool ds2430 = target_chip.description->access == ChipAccess::kDs2430;
  for (ui::Label* label : {Label4, Label7, Label10}) label->SetCaption(target_chip.register_label);
  for (const Page& page : pages) {
    page.reg->SetEnabled(target_chip.register_size > 0);
    page.status->SetEnabled(target_chip.status_register);
  }
  if (!connected_) return;
  Button2->SetEnabled(target_chip.description->access != ChipAccess::kAddOnly);
  Button6->SetEnabled(target_chip.register_size > 0);
  Button7->SetEnabled(target_chip.register_writable);
  Button8->SetEnabled(target_chip.status_register);
  // Only the DS2430 locks its register, and reads or writes its scratchpad
  // alone from here: another chip's memory is always read, and a write to it
  // always copied.
  const std::pair<ui::CheckBox*, void (TForm1::*)()> boxes[] = {
      {CheckBox1, &TForm1::CheckBox1Click}, {CheckBox2, &TForm1::CheckBox2Click}, {CheckBox3, &TForm1::CheckBox3Click}};
  for (auto [box, handler] : boxes) {
    box->SetEnabled(ds2430);
    const bool checked = box == CheckBox1 ? box->Checked() && ds2430 : box->Checked() || !ds2430;
    if (checked != box->Checked()) {
      box->SetChecked(checked);
      (this->*handler)();
    }
  }
}

// ---- Every chip but the DS2430 -----------------------------------------------

void TForm1::ReadChipRange(TRichEdit* view, int start, int size) {
  const std::string before = view->Text();
  const ChipDescription* chip = target_chip.description;
  // An add-only chip's register view holds its status memory.
  const bool status_memory = view != ActivePage().data && chip->access == ChipAccess::kAddOnly;
  DeviceOperation op;
  op.note = std::make_shared<DeviceOperation::Note>();
  op.transaction = [chip, start, size, status_memory, note = op.note](BusMaster& bus, OperationContext& context) {
    ChipFault fault;
    const OpResult r = status_memory
                           ? ReadChipStatus(bus, *chip, context.rom, context.Bytes(), context.Progress(), &fault)
                           : ReadChipMemory(bus, *chip, context.rom, start, size, context.Bytes(), context.Progress(),
                                            &fault);
    return r == OpResult::kOk ? r : ChipFailure(*chip, r, fault, note.get());
  };
  op.on_byte = IntoView(view);
  op.completed = Tr("done.read");
  op.undo = [view, before] { RestoreView(view, before); };
  RunDeviceOperation(op);
}

bool TForm1::AskProtection(int start, const std::vector<uint8_t>& now, const std::vector<uint8_t>& bytes,
                           ProtectionConsent* consent) {
  *consent = ProtectionConsent::kWithheld;
  const ChipDescription& chip = *target_chip.description;
  std::string named;
  for (int k = 0; k < static_cast<int>(bytes.size()); ++k) {
    if (FirstProtectionSet(chip, start + k, {now[k]}, {bytes[k]}) < 0) continue;
    const std::string mode = Tr(bytes[k] == kProtectEprom ? "protect.eprom" : "protect.write");
    named += (named.empty() ? "" : ", ") + Tr("protect.item", {AddressText(start + k), HexText(bytes[k]), mode});
  }
  if (named.empty()) return true;
  if (ShowMessageBox(Tr("protect.question", {named}), "", MbButtons::kOkCancel, MbIcon::kQuestion) != MbResult::kOk) {
    ShowMessageBox(Tr("protect.cancelled"), kTitleOk);
    return false;
  }
  *consent = ProtectionConsent::kGiven;
  return true;
}

void TForm1::WriteChipRange(TRichEdit* view, int start, int size) {
  std::optional<std::vector<uint8_t>> bytes = ViewBytes(view, size, start);
  if (!bytes) return;
  const ChipDescription* chip = target_chip.description;
  // What the chip holds, first: for the backup, the rows to write, and the
  // protection that would be new.
  auto before = std::make_shared<std::vector<uint8_t>>(bytes->size());
  DeviceOperation read;
  read.note = std::make_shared<DeviceOperation::Note>();
  read.quiet = true;
  read.transaction = [chip, start, size, before, note = read.note](BusMaster& bus, OperationContext& context) {
    ChipFault fault;
    const OpResult r =
        ReadChipMemory(bus, *chip, context.rom, start, size, IntoBytes(before.get()), context.Progress(), &fault);
    return r == OpResult::kOk ? r : ChipFailure(*chip, r, fault, note.get());
  };
  if (!RunDeviceOperation(read)) return;
  if (*before == *bytes) {
    ShowMessageBox(Tr("done.nothing_to_write"), kTitleOk);
    return;
  }
  ProtectionConsent consent;
  if (!AskProtection(start, *before, *bytes, &consent)) return;
  const std::optional<std::string> backup = SaveBackup(*chip, start, *before);
  if (!backup) return;
  DeviceOperation op;
  op.note = std::make_shared<DeviceOperation::Note>();
  op.note->details = Tr("backup.saved", {*backup});  // under the success's box
  op.transaction = [chip, start, before, data = std::move(*bytes), consent, note = op.note](
                       BusMaster& bus, OperationContext& context) {
    const OpResult r = WriteChangedRows(bus, *chip, context.rom, start, *before, data, consent, context.Progress(),
                                        note.get());
    return r;
  };
  op.completed = Tr("done.write");
  if (RunDeviceOperation(op)) return;
  // A failure's box has been shown; the backup is named in the log.
  std::fprintf(stderr, "corvalen: what the chip held before the write: %s\n", backup->c_str());
}

// ---- Data memory ---------------------------------------------------------------

void TForm1::Button1Click() {
  if (!DeviceSelected()) return;
  if (target_chip.description->access != ChipAccess::kDs2430) {
    ReadChipRange(ActivePage().data, 0, target_chip.data_size);
    return;
  }
  TRichEdit* view = ActivePage().data;
  const std::string before = view->Text();
  const bool eeprom = CheckBox3->Checked();
  DeviceOperation op;
  op.transaction = [eeprom](BusMaster& gw, OperationContext& context) {
    return ReadDataMemory(gw, context.rom, eeprom, context.data_size, context.Bytes(), context.Progress());
  };
  op.on_byte = IntoView(view);
  op.completed = Tr("done.read");
  op.undo = [view, before] { RestoreView(view, before); };
  RunDeviceOperation(op);
}

void TForm1::Button2Click() {
  if (!DeviceSelected()) return;
  if (target_chip.description->access == ChipAccess::kAddOnly) {
    ShowMessageBox(Tr("chip.eprom_from_command_line"), kTitleError);
    return;
  }
  if (target_chip.description->access != ChipAccess::kDs2430) {
    WriteChipRange(ActivePage().data, 0, target_chip.data_size);
    return;
  }
  std::optional<std::vector<uint8_t>> bytes = ViewBytes(ActivePage().data, target_chip.data_size);
  if (!bytes) return;
  const bool copy = CheckBox2->Checked();
  DeviceOperation op;
  op.transaction = [data = std::move(*bytes), copy](BusMaster& gw, OperationContext& context) {
    return WriteDataMemory(gw, context.rom, data, copy, context.Progress());
  };
  op.completed = Tr("done.write");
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
  if (target_chip.register_size == 0) {
    ShowMessageBox(Tr("chip.no_such_register", {target_chip.name}), kTitleError);
    return;
  }
  if (target_chip.description->access != ChipAccess::kDs2430) {
    ReadChipRange(ActivePage().reg, target_chip.register_start, target_chip.register_size);
    return;
  }
  TRichEdit* view = ActivePage().reg;
  const std::string before = view->Text();
  DeviceOperation op;
  op.transaction = [](BusMaster& gw, OperationContext& context) {
    return ReadAppRegister(gw, context.rom, context.Bytes(), context.Progress());
  };
  op.on_byte = IntoView(view);
  op.completed = Tr("done.read");
  op.undo = [view, before] { RestoreView(view, before); };
  RunDeviceOperation(op);
}

// Decides the lock before anything is sent; a cancelled question cancels
// only the lock, not the write.
bool TForm1::AskLock() {
  if (!CheckBox1->Checked()) return false;
  if (ShowMessageBox(Tr("lock.question"), "",
                     MbButtons::kOkCancel, MbIcon::kQuestion) == MbResult::kOk) {
    return true;
  }
  CheckBox1->SetChecked(false);
  CheckBox1Click();
  ShowMessageBox(Tr("lock.cancelled"), kTitleOk);
  return false;
}

void TForm1::Button7Click() {
  if (!DeviceSelected()) return;
  if (!target_chip.register_writable) {
    ShowMessageBox(Tr(target_chip.register_size == 0 ? "chip.no_such_register" : "chip.eprom_from_command_line",
                      {target_chip.name}),
                   kTitleError);
    return;
  }
  if (target_chip.description->access != ChipAccess::kDs2430) {
    WriteChipRange(ActivePage().reg, target_chip.register_start, target_chip.register_size);
    return;
  }
  std::optional<std::vector<uint8_t>> bytes = ViewBytes(ActivePage().reg, ds2430::kAppRegisterSize);
  if (!bytes) return;
  const bool lock = AskLock();
  DeviceOperation op;
  op.transaction = [data = std::move(*bytes), lock](BusMaster& gw, OperationContext& context) {
    return WriteAppRegister(gw, context.rom, data, lock, context.Progress());
  };
  op.completed = Tr("done.write");
  RunDeviceOperation(op);
}

void TForm1::Button8Click() {
  if (!DeviceSelected()) return;
  if (!target_chip.status_register) {
    ShowMessageBox(Tr("chip.no_such_register", {target_chip.name}), kTitleError);
    return;
  }
  ui::Edit* field = ActivePage().status;
  DeviceOperation op;
  op.transaction = [](BusMaster& gw, OperationContext& context) {
    return ReadStatusRegister(gw, context.rom, context.Bytes(), context.Progress());
  };
  op.on_byte = [field](int, uint8_t b) { field->SetCaption(HexText(b)); };
  op.completed = Tr("done.read");
  RunDeviceOperation(op);
}

void TForm1::CheckBox1Click() {
  if (CheckBox1->Checked()) MoveLabel(Label12, 32, "Write + Copy & Lock");
  else MoveLabel(Label12, 80, "Write only");
}

}  // namespace corvalen
