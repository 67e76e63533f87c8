// The window's device operations on the Windows controls, through a real
// COM port, beside their mandated pauses: what corvalen.exe does under Wine
// (bench/wine-window-pacing.sh maps the port to corvalen-gateway-sim's pty
// and runs this on an X display of its own). Each operation is started as
// the button's handler starts it, with its progress window and its gateway
// thread; the port is wrapped to stamp every packet as it is handed over.
// For each operation: the pauses between its first and its last packet (the
// same operation on a virtual clock), the median of five runs of the wall
// time between them, and the ratio of that time to the pauses plus the 1 ms
// polls that found no reply yet.
// Usage: window_com_pacing_bench PORT   (a gateway with 3 DS2430 devices)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/progress_window.h"
#include "emulator/sim_port.h"
#include "core/onewire.h"
#include "emulator/gateway_port.h"
#include "os/real_clock.h"
#include "os/serial_port.h"
#include "ui/desktop.h"
#include "ui/win32/win32_controls.h"

using namespace corvalen;

namespace {

constexpr int kRuns = 5;

// A port that notes when the first and the last packet of a run went out.
class StampingPort : public BytePort {
 public:
  StampingPort(std::unique_ptr<BytePort> port, Clock& clock) : port_(std::move(port)), clock_(clock) {}
  bool Write(const uint8_t* data, int n) override {
    const int64_t now = clock_.NowUs();
    if (first_us < 0) first_us = now;
    last_us = now;
    return port_->Write(data, n) || Failed(port_->last_error().code, port_->last_error().text);
  }
  int BytesWaiting() override { return port_->BytesWaiting(); }
  int Read(uint8_t* data, int max) override { return port_->Read(data, max); }
  void Purge() override { port_->Purge(); }
  bool Drain() override { return port_->Drain(); }
  void Reset() { first_us = last_us = -1; }

  int64_t first_us = -1, last_us = -1;

 private:
  std::unique_ptr<BytePort> port_;
  Clock& clock_;
};

struct Op {
  const char* name;
  std::function<void(TForm1&)> start;
};

// A window on `clock` whose port (opened by name as the window opens it) is
// stamped.
struct Window {
  Window(ui::ControlSet& controls, Clock& clock) : form(controls, clock, sim, desktop) {
    form.port_opener = [this, &clock](const std::string& name, Adapter, std::unique_ptr<BytePort>* port, int* boot_ms) {
      std::unique_ptr<BytePort> inner;
      const PortOpenResult r = emu::OpenGatewayPort(name, sim, clock, form.lock_folder, &inner, boot_ms);
      if (!r.ok()) return r;
      auto stamping = std::make_unique<StampingPort>(std::move(inner), clock);
      stamps = stamping.get();
      *port = std::move(stamping);
      return r;
    };
  }
  bool Connect(const std::string& name) {
    form.ComboBox1->SetCaption(name);
    form.Button3Click();
    return form.link.IsOpen();
  }
  emu::SimGateway sim;
  ScriptedDesktop desktop;
  TForm1 form;
  StampingPort* stamps = nullptr;
};

void SetCheck(ui::CheckBox* box, bool on) {
  if (box->Checked() != on) box->Click();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_com_pacing_bench PORT\n");
    return 2;
  }
  Win32ControlSet controls;
  RealClock real_clock;
  Window real(controls, real_clock);
  if (!real.Connect(argv[1])) {
    std::fprintf(stderr, "cannot connect to %s\n", argv[1]);
    return 1;
  }
  real.form.form->Show();
  real.form.Button5Click();
  const int devices = std::atoi(real.form.Edit2->Caption().c_str());
  if (devices == 0) {
    std::fprintf(stderr, "no device on %s\n", argv[1]);
    return 1;
  }
  // The same devices on the built-in gateway on a virtual clock, for the pauses.
  VirtualClock virtual_clock;
  Window paced(controls, virtual_clock);
  paced.sim.gateway.bus.devices.clear();
  for (int row = 1; row <= devices; ++row) {
    paced.sim.gateway.bus.Add(*ParseRomText(real.form.StringGrid1->Cell(1, row)));
  }
  paced.Connect(emu::kSimPortName);
  paced.form.Button5Click();
  for (Window* w : {&real, &paced}) {
    w->form.StringGrid1->SetRow(1);
    w->form.Select1Click();
  }
  const std::string search = "search, " + std::to_string(devices) + " devices";
  const Op ops[] = {
      {search.c_str(), [](TForm1& f) { f.Button5Click(); }},
      {"data read, Read Memory", [](TForm1& f) { SetCheck(f.CheckBox3, true); f.Button1Click(); }},
      {"data read, Read Scratchpad", [](TForm1& f) { SetCheck(f.CheckBox3, false); f.Button1Click(); }},
      {"data write", [](TForm1& f) { SetCheck(f.CheckBox2, false); f.Button2Click(); }},
      {"data write + copy", [](TForm1& f) { SetCheck(f.CheckBox2, true); f.Button2Click(); }},
      {"register read", [](TForm1& f) { f.Button6Click(); }},
      {"register write", [](TForm1& f) { SetCheck(f.CheckBox1, false); f.Button7Click(); }},
      {"status read", [](TForm1& f) { f.Button8Click(); }},
  };
  std::printf("| operation | pauses (ms) | first to last packet (ms) | ratio | polls that found no reply |\n"
              "|---|---:|---:|---:|---:|\n");
  for (const Op& op : ops) {
    paced.stamps->Reset();
    op.start(paced.form);
    const double pauses = (paced.stamps->last_us - paced.stamps->first_us) / 1000.0;
    std::vector<double> walls, ratios;
    int64_t all_polls = 0;
    for (int run = 0; run < kRuns; ++run) {
      if (!real.form.link.IsOpen() && !real.Connect(argv[1])) {
        std::fprintf(stderr, "%s: the port did not open again\n", op.name);
        return 1;
      }
      real.stamps->Reset();
      const int64_t polls = real.form.link.empty_polls;
      real.desktop.calls.clear();
      op.start(real.form);
      if (real.desktop.calls.empty() || real.desktop.calls.back().box.title != "OK") {
        std::fprintf(stderr, "%s failed: %s\n", op.name,
                     real.desktop.calls.empty() ? "no message" : real.desktop.calls.back().box.text.c_str());
        return 1;
      }
      const double wall = (real.stamps->last_us - real.stamps->first_us) / 1000.0;
      const int64_t empty = real.form.link.empty_polls - polls;
      all_polls += empty;
      walls.push_back(wall);
      ratios.push_back(wall / (pauses + static_cast<double>(empty)));
    }
    std::sort(walls.begin(), walls.end());
    std::sort(ratios.begin(), ratios.end());
    std::printf("| %s | %.1f | %.1f | %.3f | %.1f |\n", op.name, pauses, walls[kRuns / 2], ratios[kRuns / 2],
                static_cast<double>(all_polls) / kRuns);
    std::fflush(stdout);
  }
  return 0;
}
