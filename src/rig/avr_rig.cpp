#include "rig/avr_rig.h"

#include <avr_extint.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
#include <sim_elf.h>
#include <sim_hex.h>
#include <sim_interrupts.h>
#include <sim_io.h>
#include <sim_irq.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "emulator/gateway_emulator.h"
#include "os/real_clock.h"

namespace corvalen::rig {
namespace {

constexpr uint64_t Us(uint64_t us) { return us * kCyclesPerUs; }

constexpr uint64_t Ns(uint64_t ns) { return ns * kCyclesPerUs / 1000; }

// Standard speed (DS2430A datasheet, Maxim AN126).
constexpr SpeedLimits kStandard = {Us(1),   Us(15),  Us(60), Us(120), Us(480), Us(480), Us(60),
                                   Us(15),  Us(60),  Us(75), Us(30),  Us(30),  Us(120)};
// Overdrive (DS2431, DS2433 and DS28EC20 datasheets): lows of 1 to 2 us for
// a 1, 6 to 16 for a 0, 48 to 80 for a reset; the master samples a read
// within 2 us of its fall, and the presence between 6 and 10 us after the
// reset's release, where every chip's pulse is low.
constexpr SpeedLimits kOverdrive = {Us(1),  Us(2),  Us(6),  Us(16), Us(48), Us(48), Us(6),
                                    Us(2),  Us(6),  Us(10), Ns(3000), Ns(2500), Us(10)};
constexpr uint64_t kMinRecovery = Us(1);
// An EPROM's programming pulse (DS2502 datasheet: tPP), and its voltage.
constexpr uint64_t kPulseMin = Us(480);
constexpr uint64_t kPulseMax = Us(5000);
constexpr double kVppV = 12.0;

// The line: a pull-up to 5 V (4.7 kOhm unless told) charges the bus from
// 0 V. Logic high is 0.6 Vcc for the ATmega328P's pin, 2.2 V for the DS2430A.
constexpr double kSupplyV = 5.0;
constexpr double kAvrHighV = 0.6 * kSupplyV;
constexpr double kChipHighV = 2.2;
constexpr double kDefaultBusPf = 470;

constexpr uint8_t kBootloaderNotInSync = 0x15;  // STK500 Resp_STK_NOSYNC
constexpr int kHardwareRxBytes = 2;
constexpr uint64_t kChunk = Us(100);  // simulated between looks at the pty
// A look at the pty this long after the last one follows a stall: the
// thread or the process was held up.
constexpr int kStallMs = 10;
constexpr uint64_t kPowerUp = Us(10000);

// The gateway firmware's own counters (GPIOR1, GPIOR2 in data space).
constexpr uint16_t kRingOverflowsAddr = 0x4A;
constexpr uint16_t kRxErrorsAddr = 0x4B;

// The host's side of the serial line: 115200 baud from an FTDI, CH340 or
// CP210x (16 samples a bit), or 117647 from an Uno's ATmega16U2, which
// divides its 16 MHz as the firmware does (8 samples a bit).
struct HostLine {
  double baud;
  int samples;
};
constexpr HostLine kHostLines[] = {{115200, 16}, {16e6 / 136, 8}};

// The range of rates, relative to its own, that an AVR-style receiver takes
// (ATmega328P datasheet, "Asynchronous Data Reception"): `data_bits`
// counting parity, `samples` a bit.
bool ReceiverTakes(double ratio, int data_bits, int samples) {
  const double d = data_bits, s = samples;
  const double first = samples == 16 ? 8 : 4, middle = first + 1;
  const double slowest = (d + 1) * s / (s - 1 + d * s + first);
  const double fastest = (d + 2) * s / ((d + 1) * s + middle);
  return ratio >= slowest && ratio <= fastest;
}

int64_t ChipUs(uint64_t cycle) { return static_cast<int64_t>(cycle / kCyclesPerUs); }

// simavr's default logger prints everything logged without a core (e.g. the
// ELF loader's progress); keep warnings and errors only.
void QuietLogger(avr_t* avr, const int level, const char* format, va_list ap) {
  if (level <= LOG_WARNING && (!avr || level <= avr->log)) {
    std::fputs("simavr: ", stderr);
    std::vfprintf(stderr, format, ap);
  }
}

// The firmware from an ELF file, or from the Intel hex a board is flashed with.
Result<void> ReadFirmware(const std::string& path, elf_firmware_t* fw) {
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".hex") == 0) {
    uint32_t size = 0, start = 0;
    fw->flash = read_ihex_file(path.c_str(), &size, &start);
    fw->flashsize = size;
    fw->flashbase = start;
  } else if (elf_read_firmware(path.c_str(), fw) != 0) {
    fw->flash = nullptr;
  }
  if (!fw->flash) return Refused("cannot read the firmware " + path);
  if (fw->mmcu[0] && std::strcmp(fw->mmcu, "atmega328p") != 0)
    return Refused(path + " is built for " + fw->mmcu + ", not atmega328p");
  if (fw->frequency && fw->frequency != kCpuHz) return Refused(path + " is not built for 16 MHz");
  return {};
}

}  // namespace

std::string FaultText(const TimingFaults& f) {
  std::string text;
  auto add = [&](const char* name, int64_t n) {
    text += (text.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(n);
  };
  add("short resets", f.short_resets);
  add("slot lows 15-60 us", f.bad_slot_lows);
  add("short slots", f.short_slots);
  add("bad samples", f.bad_samples);
  add("early samples", f.early_samples);
  add("short recoveries", f.short_recoveries);
  add("driven high", f.driven_high);
  add("framing", f.framing);
  add("late reads", f.late_reads);
  add("lost bytes", f.lost_bytes);
  add("ring overflows", f.ring_overflows);
  add("short pulses", f.short_pulses);
  add("long pulses", f.long_pulses);
  add("pulses at 5 V", f.weak_pulses);
  add("pulses on a low line", f.pulses_on_low);
  return text;
}

AvrRig::AvrRig() { set_bus_pf(kDefaultBusPf); }

const SpeedLimits& AvrRig::Limits() const { return overdrive_ ? kOverdrive : kStandard; }

void AvrRig::set_pullup_ohms(double ohms) {
  pullup_ohms_ = ohms;
  set_bus_pf(bus_pf_);
}

void AvrRig::set_bus_pf(double pf) {
  bus_pf_ = pf;
  const double tau = pullup_ohms_ * pf * 1e-12 * static_cast<double>(kCpuHz);  // in cycles
  auto rise = [&](double volts) {
    return static_cast<uint64_t>(std::ceil(tau * std::log(kSupplyV / (kSupplyV - volts))));
  };
  rise_avr_ = rise(kAvrHighV);
  rise_chip_ = rise(kChipHighV);
}

TimingFaults AvrRig::faults() const { return faults_; }

AvrRig::~AvrRig() {
  Stop();
  if (avr_) {
    avr_terminate(avr_);
    std::free(avr_);
  }
}

uint64_t AvrRig::cycle() const { return avr_ ? avr_->cycle : 0; }

Result<void> AvrRig::Load(const std::string& firmware_path) {
  avr_global_logger_set(QuietLogger);
  elf_firmware_t fw{};
  Result<void> loaded = ReadFirmware(firmware_path, &fw);
  if (loaded.ok() && (!(avr_ = avr_make_mcu_by_name("atmega328p")) || avr_init(avr_) != 0))
    loaded = Refused("simavr has no atmega328p");
  if (loaded.ok()) avr_load_firmware(avr_, &fw);
  std::free(fw.flash);
  std::free(fw.eeprom);
  if (loaded.ok()) loaded = Wire();
  return loaded;
}

Result<void> AvrRig::Wire() {
  avr_->frequency = kCpuHz;
  avr_->log = LOG_WARNING;
  // simavr's default sleep waits in real time; the pace is kept here.
  avr_->sleep = [](avr_t*, avr_cycle_count_t) {};

  avr_ioport_t* port_d = nullptr;
  for (avr_io_t* io = avr_->io_port; io; io = io->next) {
    if (std::strcmp(io->kind, "uart") == 0 && reinterpret_cast<avr_uart_t*>(io)->name == '0')
      uart_ = reinterpret_cast<avr_uart_t*>(io);
    if (std::strcmp(io->kind, "port") == 0 && reinterpret_cast<avr_ioport_t*>(io)->name == 'D')
      port_d = reinterpret_cast<avr_ioport_t*>(io);
  }
  if (!uart_ || !port_d) return Refused("simavr's atmega328p lacks UART0 or port D");
  // No console echo, and no sleeping while the firmware polls UCSR0A.
  uint32_t flags = 0;
  avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  uart_in_irq_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                          OnUartOutput, this);

  const uint32_t port = AVR_IOCTL_IOPORT_GETIRQ('D');
  avr_irq_register_notify(avr_io_getirq(avr_, port, IOPORT_IRQ_DIRECTION_ALL), OnDirection, this);
  avr_irq_register_notify(avr_io_getirq(avr_, port, IOPORT_IRQ_REG_PORT), OnPort, this);
  pin_irq_ = avr_io_getirq(avr_, port, IOPORT_IRQ_PIN2);
  // Raised unfiltered, so that the level reaches PIND again after a reset
  // has cleared the register.
  pin_irq_->flags &= ~IRQ_FLAG_FILTERED;
  QuietInt0();
  RestorePin(avr_->cycle);
  ReadFirmwareCounters(false);

  // Every PIND read is a sample of the line: stand in front of the port's
  // read handler (simavr 1.6 raises IOPORT_IRQ_REG_PIN only on a change).
  auto& reader = avr_->io[AVR_DATA_TO_IO(port_d->r_pin)].r;
  pin_read_ = reader.c;
  pin_read_param_ = reader.param;
  reader.c = OnPinRead;
  reader.param = this;
  return {};
}

emu::Ds2430Device& AvrRig::AddDevice(const RomCode& rom) {
  auto device = std::make_unique<emu::Ds2430Device>(rom);
  emu::Ds2430Device& added = *device;
  devices_.push_back(std::move(device));
  return added;
}

emu::OneWireDevice& AvrRig::AddChip(const ChipDescription& chip, const RomCode& rom) {
  return Add(emu::MakeDevice(chip, rom));
}

emu::OneWireDevice& AvrRig::Add(std::unique_ptr<emu::OneWireDevice> device) {
  devices_.push_back(std::move(device));
  return *devices_.back();
}

Result<void> AvrRig::Start() {
  // Not holding the line open: a client's open and close are the board's
  // power and DTR.
  if (SystemStatus opened = pty_.Open(false); !opened.ok()) return Refused(opened.Text());
  // Powered up before anyone opens the port: the firmware's start-up
  // (clearing its memory) is over by then.
  RunTo(avr_->cycle + kPowerUp);
  serving_.Start([this] { Serve(); });
  return {};
}

void AvrRig::Stop() { serving_.Stop(); }

void AvrRig::Serve() {
  // The default 50 us slack would make every short wait below a third longer.
  WakeOnTimeOnThisThread();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  uint64_t start_cycle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    start_cycle = avr_->cycle;
  }
  bool connected = false;
  uint8_t buf[256];
  Clock::time_point last_look = start;
  while (!serving_.stopping()) {
    // With no client the master side reads as hung up; a client's open ends that.
    const bool hung_up = !pty_.ProgramHasLineOpen();
    const Clock::time_point before = Clock::now();
    const uint64_t wall_cycles = start_cycle + static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(before - start).count()) *
        kCyclesPerUs / 1000;
    uint64_t now_cycle;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!hung_up && !connected) ClientOpened();
      if (!hung_up) {
        const int n = pty_.Read(buf, sizeof buf);
        // On the wire from when it arrived, in wall time: a board that has
        // fallen behind must not see the host's pauses shrink.
        if (n > 0) {
          host_line_ = pty_.ProgramLine();
          // Bytes read after a long look away arrived at times nobody saw:
          // they go onto the wire together, and that is said.
          if (realtime_ && before - last_look > std::chrono::milliseconds(kStallMs)) faults_.late_reads += n;
          Queue(buf, n, realtime_ ? std::max(wall_cycles, avr_->cycle) : avr_->cycle);
        }
      }
      last_look = before;
      if (realtime_ && wall_cycles > avr_->cycle) {
        const double lag_ms = (wall_cycles - avr_->cycle) / (kCyclesPerUs * 1000.0);
        stats_.max_lag_ms = std::max(stats_.max_lag_ms, lag_ms);
      }
      uint64_t target = avr_->cycle + kChunk;
      if (realtime_) target = std::min(target, std::max(wall_cycles, avr_->cycle));
      RunTo(target);
      now_cycle = avr_->cycle;
      const Clock::time_point after = Clock::now();
      stats_.run_s += std::chrono::duration<double>(after - before).count();
      stats_.wall_s = std::chrono::duration<double>(after - start).count();
      if (crashed_) return;
    }
    connected = !hung_up;
    if (!realtime_ || now_cycle < wall_cycles) continue;
    // Ahead of wall time: wait for the next chunk, or for the host.
    const int64_t chunk_us = static_cast<int64_t>(kChunk / kCyclesPerUs);
    if (connected) {
      pty_.WaitForInput(chunk_us);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(chunk_us));
    }
  }
}

// Opening a serial port raises DTR, which resets an Arduino into its
// bootloader. Nothing runs the firmware until the boot time has passed.
void AvrRig::ClientOpened() {
  if (boot_ms_ <= 0) return;
  ReadFirmwareCounters(true);
  ddr_ = port_ = false;
  MasterChanged(avr_->cycle);
  if (sample_pending_) SlotSample(avr_->cycle);
  avr_reset(avr_);  // also drops simavr's cycle timers and the UART's input
  // The reset clears DDRD and PORTD without a write; the port's IRQs, which
  // only notify changes, must agree with that.
  const uint32_t port = AVR_IOCTL_IOPORT_GETIRQ('D');
  avr_raise_irq(avr_io_getirq(avr_, port, IOPORT_IRQ_DIRECTION_ALL), 0);
  avr_raise_irq(avr_io_getirq(avr_, port, IOPORT_IRQ_REG_PORT), 0);
  slave_low_ = presence_low_ = false;
  QuietInt0();
  LineChanged(avr_->cycle);
  RestorePin(avr_->cycle);
  out_.clear();
  booting_ = true;
  boot_end_ = avr_->cycle + Us(static_cast<uint64_t>(boot_ms_) * 1000);
  ++stats_.board_resets;
}

void AvrRig::RunTo(uint64_t target) {
  while (avr_->cycle < target && !crashed_) {
    if (booting_) {
      uint64_t next = std::min(target, boot_end_);
      if (!wire_.empty()) next = std::min(next, wire_.front().cycle);
      avr_->cycle = std::max(next, avr_->cycle);
      while (!wire_.empty() && wire_.front().cycle <= avr_->cycle) {
        Deliver(wire_.front().byte, wire_.front().cycle);
        wire_.pop_front();
      }
      if (avr_->cycle >= boot_end_) {
        booting_ = false;
        ScheduleWire();
      }
      continue;
    }
    int state = avr_run(avr_);
    if (state == cpu_Done || state == cpu_Crashed) crashed_ = true;
  }
  // A copy whose programming time has passed is done, bus activity or not.
  for (auto& d : devices_) d->Settle(ChipUs(avr_->cycle));
  FlushOutput();
  ReadFirmwareCounters(false);
}

// The counters start from 0 at each board reset; the rig's own add up.
void AvrRig::ReadFirmwareCounters(bool board_reset) {
  faults_.ring_overflows = overflows_before_ + avr_->data[kRingOverflowsAddr];
  stats_.rx_errors = static_cast<uint64_t>(rx_errors_before_ + avr_->data[kRxErrorsAddr]);
  if (board_reset) {
    overflows_before_ = faults_.ring_overflows;
    rx_errors_before_ = static_cast<int64_t>(stats_.rx_errors);
  }
}


// ---- Serial line ----

uint64_t AvrRig::HostByteCycles() const {
  const int baud = host_line_.baud > 0 ? host_line_.baud : 115200;
  return kCpuHz * static_cast<uint64_t>(1 + host_line_.data_bits + host_line_.stop_bits) / static_cast<uint64_t>(baud);
}

void AvrRig::Queue(const uint8_t* data, int n, uint64_t arrival) {
  const uint64_t byte_cycles = HostByteCycles();
  for (int i = 0; i < n; ++i) {
    const int64_t index = host_bytes_++;
    wire_free_ = std::max(wire_free_, arrival) + byte_cycles;
    if (index == line_faults.drop_host_byte) continue;
    const uint8_t b = index == line_faults.corrupt_host_byte ? static_cast<uint8_t>(data[i] ^ 0x01) : data[i];
    wire_.push_back({b, wire_free_});
  }
  stats_.bytes_in += static_cast<uint64_t>(n);
  ScheduleWire();
}

void AvrRig::ScheduleWire() {
  if (wire_.empty() || booting_) return;
  uint64_t due = wire_.front().cycle;
  avr_cycle_timer_register(avr_, due > avr_->cycle ? due - avr_->cycle : 1, OnWireByte, this);
}

uint64_t AvrRig::OnWireByte(avr_t*, uint64_t when, void* param) {
  auto* self = static_cast<AvrRig*>(param);
  auto& wire = self->wire_;
  while (!wire.empty() && wire.front().cycle <= when) {
    self->Deliver(wire.front().byte, wire.front().cycle);
    wire.pop_front();
  }
  return wire.empty() || self->booting_ ? 0 : wire.front().cycle;
}

int AvrRig::UnreadBytes() const {
  const auto& f = uart_->input;
  return (f.write + uart_fifo_fifo_size - f.read) & (uart_fifo_fifo_size - 1);
}

// A byte whose stop bit has just ended. simavr's UART would hold up to 64
// bytes and raise RXC one byte time late; the hardware holds 2 and raises
// RXC at once.
void AvrRig::Deliver(uint8_t b, uint64_t at) {
  if (booting_) {
    out_free_ = std::max(out_free_, at) + HostByteCycles();
    out_.push_back({kBootloaderNotInSync, out_free_});
    ++stats_.boot_replies;
    return;
  }
  if (!avr_regbit_get(avr_, uart_->rxen)) {
    ++faults_.lost_bytes;
    return;
  }
  if (UnreadBytes() >= kHardwareRxBytes) {
    ++faults_.lost_bytes;
    avr_regbit_setto(avr_, uart_->dor, 1);
    return;
  }
  // A byte the UART is not set up to take arrives with a frame error.
  const bool flawed = !JudgeUart();
  const bool was_empty = UnreadBytes() == 0;
  avr_raise_irq(uart_in_irq_, b | (flawed ? UART_INPUT_FE : 0));
  if (was_empty) {
    uart_->rxc_raise_time = at;
    uart_->rx_cnt = 0;
    avr_raise_interrupt(avr_, &uart_->rxc);
  }
}

void AvrRig::OnUartOutput(avr_irq_t*, uint32_t value, void* param) {
  auto* self = static_cast<AvrRig*>(param);
  self->JudgeUart();
  self->out_free_ = std::max(self->out_free_, self->avr_->cycle) + self->UartFrameCycles();
  const int64_t index = self->board_bytes_++;
  const LineFaults& f = self->line_faults;
  if (index == f.delay_board_byte) self->out_free_ += Us(static_cast<uint64_t>(f.delay_ms) * 1000);
  if (index == f.drop_board_byte) return;
  const uint8_t b = static_cast<uint8_t>(index == f.corrupt_board_byte ? value ^ 0x01 : value);
  self->out_.push_back({b, self->out_free_});
}

AvrRig::UartSetup AvrRig::ReadUartSetup() const {
  UartSetup u;
  const uint32_t ubrr = avr_regbit_get(avr_, uart_->ubrrl) | (avr_regbit_get(avr_, uart_->ubrrh) << 8);
  u.samples = avr_regbit_get(avr_, uart_->u2x) ? 8 : 16;
  u.bit_cycles = (ubrr + 1) * static_cast<uint64_t>(u.samples);
  const uint8_t ucsrc = avr_->data[uart_->r_ucsrc];
  static const int kDataBits[] = {5, 6, 7, 8, 8, 8, 8, 9};
  u.data_bits = kDataBits[avr_regbit_get(avr_, uart_->ucsz) | (avr_regbit_get(avr_, uart_->ucsz2) << 2)];
  u.asynchronous = (ucsrc >> 6) == 0;  // UMSEL0
  u.parity = ((ucsrc >> 4) & 3) != 0;  // UPM0
  u.stop_bits = 1 + avr_regbit_get(avr_, uart_->usbs);
  return u;
}

uint64_t AvrRig::UartFrameCycles() const {
  const UartSetup u = ReadUartSetup();
  return u.bit_cycles * static_cast<uint64_t>(1 + u.data_bits + (u.parity ? 1 : 0) + u.stop_bits);
}

// The host sends and expects 8 data bits without parity. Each side's
// receiver must take the other's rate, across the board's clock error and
// every kind of host line.
bool AvrRig::JudgeUart() {
  const UartSetup u = ReadUartSetup();
  bool ok = u.asynchronous && u.data_bits == 8 && !u.parity;
  const double baud = static_cast<double>(kCpuHz) / static_cast<double>(u.bit_cycles);
  // At 115200 the host may be a USB-serial chip or an Uno's own ATmega16U2;
  // the framed mode's faster rates are exact for both.
  const int host_baud = host_line_.baud > 0 ? host_line_.baud : 115200;
  std::vector<HostLine> hosts(std::begin(kHostLines), std::end(kHostLines));
  if (host_baud != 115200) hosts = {{static_cast<double>(host_baud), 16}, {static_cast<double>(host_baud), 8}};
  for (const HostLine& host : hosts) {
    for (double clock : {1 - clock_error_, 1.0, 1 + clock_error_}) {
      const double rate = baud * clock;
      ok = ok && ReceiverTakes(host.baud / rate, 8, u.samples) && ReceiverTakes(rate / host.baud, 8, host.samples);
    }
  }
  if (!ok) ++faults_.framing;
  return ok;
}

void AvrRig::FlushOutput() {
  while (!out_.empty() && out_.front().cycle <= avr_->cycle) {
    uint8_t b = out_.front().byte;
    out_.pop_front();
    ++stats_.bytes_out;
    pty_.Write(&b, 1);  // dropped when no client has the port open
  }
}

// ---- 1-Wire line ----

void AvrRig::OnDirection(avr_irq_t*, uint32_t value, void* param) {
  auto* self = static_cast<AvrRig*>(param);
  self->ddr_ = (value >> 2) & 1;
  self->vpp_ddr_ = (value >> 3) & 1;
  self->MasterChanged(self->avr_->cycle);
  self->VppChanged(self->avr_->cycle);
}

void AvrRig::OnPort(avr_irq_t*, uint32_t value, void* param) {
  auto* self = static_cast<AvrRig*>(param);
  self->port_ = (value >> 2) & 1;
  self->vpp_port_ = (value >> 3) & 1;
  self->MasterChanged(self->avr_->cycle);
  self->VppChanged(self->avr_->cycle);
}

// The Vpp output driven high turns the circuit's transistors on: 12 V on
// the line, where the supply is fitted, until it goes low. The chips take
// the pulse as it lasted on the wire; its limits are judged across the
// clock error.
void AvrRig::VppChanged(uint64_t at) {
  const bool on = vpp_ddr_ && vpp_port_;
  if (on == vpp_on_) return;
  vpp_on_ = on;
  if (on) {
    vpp_since_ = at;
    if (Pulled()) ++faults_.pulses_on_low;
    return;
  }
  const uint64_t length = at - vpp_since_;
  ++pulses_;
  if (!AtLeast(length, kPulseMin)) ++faults_.short_pulses;
  if (!AtMost(length, kPulseMax)) ++faults_.long_pulses;
  if (!vpp_fitted_) ++faults_.weak_pulses;
  const double volts = vpp_fitted_ ? kVppV : kSupplyV;
  for (auto& d : devices_)
    if (d->present()) d->ProgramPulse(ChipUs(length), volts, ChipUs(at));
}

// A duration measured at 16 MHz, as it would last on a board whose clock
// runs fast (AtLeast) or slow (AtMost) by the clock error.
bool AvrRig::AtLeast(uint64_t cycles, uint64_t limit) const {
  return static_cast<double>(cycles) * (1 - clock_error_) >= static_cast<double>(limit);
}

bool AvrRig::AtMost(uint64_t cycles, uint64_t limit) const {
  return static_cast<double>(cycles) * (1 + clock_error_) <= static_cast<double>(limit);
}

bool AvrRig::HighFor(uint64_t at, uint64_t rise) const {
  return !Pulled() && (master_high_ || at - freed_ >= rise);
}

void AvrRig::LineChanged(uint64_t at) {
  const bool pulled = Pulled();
  if (pulled_ && !pulled) {
    freed_ = at;
    avr_cycle_timer_register(avr_, std::max<uint64_t>(rise_avr_, 1), OnRisen, this);
  }
  pulled_ = pulled;
  UpdatePin(at);
}

// After a power-up or a reset, which cleared PIND and simavr's timers.
void AvrRig::RestorePin(uint64_t at) {
  pin_level_ = !HighFor(at, rise_avr_);
  UpdatePin(at);
  if (!Pulled() && !pin_level_) avr_cycle_timer_register(avr_, freed_ + rise_avr_ - at, OnRisen, this);
}

uint64_t AvrRig::OnRisen(avr_t*, uint64_t when, void* param) {
  static_cast<AvrRig*>(param)->UpdatePin(when);
  return 0;
}

// simavr polls a low INT0 pin every cycle, for a level-triggered interrupt
// that this gateway never enables; PD2 is INT0.
void AvrRig::QuietInt0() { avr_extint_set_strict_lvl_trig(avr_, 0, 0); }

void AvrRig::MasterChanged(uint64_t at) {
  const bool high = ddr_ && port_;
  if (high && !master_high_) ++faults_.driven_high;
  // A line driven high is charged: it is high at once when let go.
  if (master_high_ && !high) freed_ = at >= rise_avr_ + rise_chip_ ? at - rise_avr_ - rise_chip_ : 0;
  const bool was_driven_high = master_high_;
  master_high_ = high;
  const bool low = ddr_ && !port_;
  if (low == master_low_) {
    UpdatePin(at);
    return;
  }
  if (low) {
    if (vpp_on_) ++faults_.pulses_on_low;
    const bool line_was_high = HighFor(at, rise_chip_);
    // Overdrive when a chip is at overdrive speed: the master speaks to it.
    overdrive_ = AnyAtOverdrive();
    const SpeedLimits& l = Limits();
    if (pulse_seen_ && !AtLeast(at - (last_was_reset_ ? release_ : fall_), last_was_reset_ ? l.reset_min_high : l.min_slot))
      ++faults_.short_slots;
    // The rise is the bus's; only the wait before the fall scales with the clock.
    if (!Pulled() && !was_driven_high &&
        static_cast<double>(at - freed_) * (1 - clock_error_) < static_cast<double>(rise_chip_ + kMinRecovery))
      ++faults_.short_recoveries;
    if (sample_pending_) SlotSample(at);
    master_low_ = true;
    fall_ = at;
    pulse_seen_ = true;
    // The chips see a slot begin only where the line falls from a logic high.
    slot_at_fall_ = line_was_high;
    if (line_was_high) {
      for (auto& d : devices_)
        if (!d->SlotBegin(ChipUs(at))) slave_low_ = true;
      sample_pending_ = true;
      avr_cycle_timer_register(avr_, l.chip_sample, OnSlotSample, this);
    }
  } else {
    master_low_ = false;
    release_ = at;
    low_cycles_ = at - fall_;
    const SpeedLimits& l = Limits();
    last_was_reset_ = low_cycles_ >= l.slot_max_low;
    if (last_was_reset_) {
      // A chip takes any low longer than a slot for a reset; one of standard
      // length brings every chip back to standard speed, a short one is
      // taken only by the chips at overdrive.
      const bool standard = low_cycles_ >= kStandard.slot_max_low;
      if (!AtLeast(low_cycles_, standard ? kStandard.reset_min_low : l.reset_min_low)) ++faults_.short_resets;
      // A reset at overdrive: its limits stay overdrive's unless it was long.
      overdrive_ = overdrive_ && !AtLeast(low_cycles_, kStandard.reset_min_low);
      ++stats_.resets;
      if (overdrive_) ++stats_.overdrive_resets;
      bool any = false;
      for (auto& d : devices_) {
        if (!overdrive_ || d->overdrive()) d->Reset(ChipUs(at), slot_at_fall_, overdrive_);
        // A chip that speaks only at overdrive gives no presence at standard speed.
        any = any || (d->present() && (overdrive_ ? d->overdrive() : !d->overdrive_only()));
      }
      if (any) avr_cycle_timer_register(avr_, Limits().presence_wait, OnPresenceStart, this);
    } else {
      ++stats_.time_slots;
      if (overdrive_) ++stats_.overdrive_slots;
      const bool write1 = AtMost(low_cycles_, l.write1_max_low);
      const bool write0 = AtLeast(low_cycles_, l.write0_min_low) && AtMost(low_cycles_, l.slot_max_low);
      if (!AtLeast(low_cycles_, l.slot_min_low) || (!write1 && !write0)) ++faults_.bad_slot_lows;
    }
  }
  LineChanged(at);
}

bool AvrRig::AnyAtOverdrive() const {
  for (const auto& d : devices_)
    if (d->present() && d->overdrive()) return true;
  return false;
}

uint64_t AvrRig::OnSlotSample(avr_t*, uint64_t when, void* param) {
  static_cast<AvrRig*>(param)->SlotSample(when);
  return 0;
}

void AvrRig::SlotSample(uint64_t at) {
  avr_cycle_timer_cancel(avr_, OnSlotSample, this);
  sample_pending_ = false;
  const bool level = HighFor(at, rise_chip_);
  for (auto& d : devices_) d->SlotSample(level, ChipUs(at));
  slave_low_ = false;
  LineChanged(at);
}

uint64_t AvrRig::OnPresenceStart(avr_t* avr, uint64_t when, void* param) {
  auto* self = static_cast<AvrRig*>(param);
  self->presence_low_ = true;
  self->LineChanged(when);
  avr_cycle_timer_register(avr, self->Limits().presence_low, OnPresenceEnd, self);
  return 0;
}

uint64_t AvrRig::OnPresenceEnd(avr_t*, uint64_t when, void* param) {
  auto* self = static_cast<AvrRig*>(param);
  self->presence_low_ = false;
  self->LineChanged(when);
  return 0;
}

// Until it passes the pin's logic high a rising line reads as 0.
void AvrRig::UpdatePin(uint64_t at) {
  const bool level = HighFor(at, rise_avr_);
  if (level == pin_level_) return;
  pin_level_ = level;
  avr_raise_irq(pin_irq_, level ? 1 : 0);
}

// Reads inside a slot or a reset's high time must fall in their window and
// find the line where it has settled; a look at the idle line is free.
void AvrRig::JudgeSample(uint64_t at) {
  if (!pulse_seen_) return;
  bool in_window;
  if (master_low_) {
    in_window = false;
  } else if (const SpeedLimits& l = Limits(); last_was_reset_ && at - release_ < l.reset_min_high) {
    const uint64_t since = at - release_;
    in_window = AtLeast(since, l.presence_sample_from) && AtMost(since, l.presence_sample_to);
  } else if (!last_was_reset_ && at - fall_ < l.min_slot) {
    in_window = low_cycles_ < l.write1_max_low && AtMost(at - fall_, l.read_sample_by);
  } else {
    return;
  }
  if (!in_window) {
    ++faults_.bad_samples;
  } else if (!Pulled() && !HighFor(at, rise_avr_)) {
    ++faults_.early_samples;
  }
}

uint8_t AvrRig::OnPinRead(avr_t* avr, uint16_t addr, void* param) {
  auto* self = static_cast<AvrRig*>(param);
  self->JudgeSample(avr->cycle);
  self->UpdatePin(avr->cycle);
  return self->pin_read_(avr, addr, self->pin_read_param_);
}

}  // namespace corvalen::rig
