#include "rig/avr_rig.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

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
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvalen::rig {
namespace {

constexpr uint64_t Us(uint64_t us) { return us * kCyclesPerUs; }

// Standard-speed limits (DS2430A datasheet, Maxim AN126).
constexpr uint64_t kWrite1MaxLow = Us(15);
constexpr uint64_t kWrite0MinLow = Us(60);
constexpr uint64_t kSlotMaxLow = Us(120);
constexpr uint64_t kResetMinLow = Us(480);
constexpr uint64_t kMinSlot = Us(60);
constexpr uint64_t kReadSampleBy = Us(15);
constexpr uint64_t kPresenceSampleFrom = Us(60);
constexpr uint64_t kPresenceSampleTo = Us(75);
// The chip's side: where it samples a slot (and stops sending a 0), and its
// presence pulse after a reset.
constexpr uint64_t kChipSample = Us(30);
constexpr uint64_t kPresenceWait = Us(30);
constexpr uint64_t kPresenceLow = Us(120);

constexpr uint8_t kBootloaderNotInSync = 0x15;  // STK500 Resp_STK_NOSYNC
constexpr int kHardwareRxBytes = 2;
constexpr uint64_t kChunk = Us(100);  // simulated between looks at the pty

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
bool ReadFirmware(const std::string& path, elf_firmware_t* fw, std::string* error) {
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".hex") == 0) {
    uint32_t size = 0, start = 0;
    fw->flash = read_ihex_file(path.c_str(), &size, &start);
    fw->flashsize = size;
    fw->flashbase = start;
  } else if (elf_read_firmware(path.c_str(), fw) != 0) {
    fw->flash = nullptr;
  }
  if (!fw->flash) {
    *error = "cannot read the firmware " + path;
    return false;
  }
  if (fw->mmcu[0] && std::strcmp(fw->mmcu, "atmega328p") != 0) {
    *error = path + " is built for " + fw->mmcu + ", not atmega328p";
  } else if (fw->frequency && fw->frequency != kCpuHz) {
    *error = path + " is not built for 16 MHz";
  }
  return error->empty();
}

}  // namespace

AvrRig::AvrRig() = default;

AvrRig::~AvrRig() {
  Stop();
  if (avr_) {
    avr_terminate(avr_);
    std::free(avr_);
  }
}

uint64_t AvrRig::cycle() const { return avr_ ? avr_->cycle : 0; }

bool AvrRig::Load(const std::string& firmware_path, std::string* error) {
  std::string why;
  avr_global_logger_set(QuietLogger);
  elf_firmware_t fw{};
  const bool read = ReadFirmware(firmware_path, &fw, &why);
  if (read && (!(avr_ = avr_make_mcu_by_name("atmega328p")) || avr_init(avr_) != 0)) why = "simavr has no atmega328p";
  if (why.empty()) avr_load_firmware(avr_, &fw);
  std::free(fw.flash);
  std::free(fw.eeprom);
  if (why.empty()) why = Wire();
  if (error) *error = why;
  return why.empty();
}

std::string AvrRig::Wire() {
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
  if (!uart_ || !port_d) return "simavr's atmega328p lacks UART0 or port D";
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
  UpdatePin(true);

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
  devices_.push_back(std::make_unique<emu::Ds2430Device>(rom));
  return *devices_.back();
}

bool AvrRig::Start(std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    return fail("cannot open a pseudo-terminal");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
  path_ = name;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Raw from the start, so that nothing the board sends is echoed back to it
  // before the client has set the line up. The setting outlives this open.
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return fail(path_);
  termios t{};
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    t.c_cflag |= CSTOPB;
    tcsetattr(slave, TCSANOW, &t);
  }
  close(slave);
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void AvrRig::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void AvrRig::Serve() {
  // The default 50 us slack would make every short wait below a third longer.
  prctl(PR_SET_TIMERSLACK, 1000UL);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  uint64_t start_cycle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    start_cycle = avr_->cycle;
  }
  bool connected = false;
  uint8_t buf[256];
  while (!stop_) {
    // With no client the master side reads as hung up; a client's open ends that.
    pollfd pfd{master_, POLLIN, 0};
    poll(&pfd, 1, 0);
    const bool hung_up = (pfd.revents & POLLHUP) != 0;
    const Clock::time_point before = Clock::now();
    const uint64_t wall_cycles = start_cycle + static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(before - start).count()) *
        kCyclesPerUs / 1000;
    uint64_t now_cycle;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!hung_up && !connected) ClientOpened();
      if (!hung_up && (pfd.revents & POLLIN)) {
        ssize_t n = read(master_, buf, sizeof buf);
        // On the wire from when it arrived, in wall time: a board that has
        // fallen behind must not see the host's pauses shrink.
        if (n > 0) Queue(buf, static_cast<int>(n), realtime_ ? std::max(wall_cycles, avr_->cycle) : avr_->cycle);
      }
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
    timespec wait{0, static_cast<long>(kChunk * 1000 / kCyclesPerUs)};
    if (connected) {
      ppoll(&pfd, 1, &wait, nullptr);
    } else {
      nanosleep(&wait, nullptr);
    }
  }
}

// Opening a serial port raises DTR, which resets an Arduino into its
// bootloader. Nothing runs the firmware until the boot time has passed.
void AvrRig::ClientOpened() {
  if (boot_ms_ <= 0) return;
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
  UpdatePin(true);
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
}


// ---- Serial line ----

void AvrRig::Queue(const uint8_t* data, int n, uint64_t arrival) {
  for (int i = 0; i < n; ++i) {
    wire_free_ = std::max(wire_free_, arrival) + kByteCycles;
    wire_.push_back({data[i], wire_free_});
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
    out_free_ = std::max(out_free_, at) + kByteCycles;
    out_.push_back({kBootloaderNotInSync, out_free_});
    ++stats_.boot_replies;
    return;
  }
  if (!avr_regbit_get(avr_, uart_->rxen) || UnreadBytes() >= kHardwareRxBytes) {
    ++faults_.lost_bytes;
    return;
  }
  const bool was_empty = UnreadBytes() == 0;
  avr_raise_irq(uart_in_irq_, b);
  if (was_empty) {
    uart_->rxc_raise_time = at;
    uart_->rx_cnt = 0;
    avr_raise_interrupt(avr_, &uart_->rxc);
  }
}

void AvrRig::OnUartOutput(avr_irq_t*, uint32_t value, void* param) {
  auto* self = static_cast<AvrRig*>(param);
  self->out_free_ = std::max(self->out_free_, self->avr_->cycle) + kByteCycles;
  self->out_.push_back({static_cast<uint8_t>(value), self->out_free_});
}

void AvrRig::FlushOutput() {
  while (!out_.empty() && out_.front().cycle <= avr_->cycle) {
    uint8_t b = out_.front().byte;
    out_.pop_front();
    ++stats_.bytes_out;
    if (master_ >= 0) (void)!write(master_, &b, 1);  // dropped when no client has the port open
  }
}

// ---- 1-Wire line ----

void AvrRig::OnDirection(avr_irq_t*, uint32_t value, void* param) {
  auto* self = static_cast<AvrRig*>(param);
  self->ddr_ = (value >> 2) & 1;
  self->MasterChanged(self->avr_->cycle);
}

void AvrRig::OnPort(avr_irq_t*, uint32_t value, void* param) {
  auto* self = static_cast<AvrRig*>(param);
  self->port_ = (value >> 2) & 1;
  self->MasterChanged(self->avr_->cycle);
}

void AvrRig::MasterChanged(uint64_t at) {
  const bool low = ddr_ && !port_;
  if (low == master_low_) return;
  const bool line_was_high = !master_low_ && !slave_low_ && !presence_low_;
  master_low_ = low;
  if (low) {
    if (pulse_seen_ && !last_was_reset_ && at - fall_ < kMinSlot) ++faults_.short_slots;
    if (sample_pending_) SlotSample(at);
    fall_ = at;
    pulse_seen_ = true;
    // The chips see a slot begin only where the line falls.
    if (line_was_high) {
      for (auto& d : devices_)
        if (!d->SlotBegin(ChipUs(at))) slave_low_ = true;
      sample_pending_ = true;
      avr_cycle_timer_register(avr_, kChipSample, OnSlotSample, this);
    }
  } else {
    release_ = at;
    low_cycles_ = at - fall_;
    last_was_reset_ = low_cycles_ >= kSlotMaxLow;
    if (last_was_reset_) {
      // A chip takes any low longer than a slot for a reset.
      if (low_cycles_ < kResetMinLow) ++faults_.short_resets;
      ++stats_.resets;
      bool any = false;
      for (auto& d : devices_) {
        d->Reset(ChipUs(at));
        any = any || d->present();
      }
      if (any) avr_cycle_timer_register(avr_, kPresenceWait, OnPresenceStart, this);
    } else {
      ++stats_.time_slots;
      if (low_cycles_ >= kWrite1MaxLow && low_cycles_ < kWrite0MinLow) ++faults_.bad_slot_lows;
    }
  }
  UpdatePin();
}

uint64_t AvrRig::OnSlotSample(avr_t*, uint64_t when, void* param) {
  static_cast<AvrRig*>(param)->SlotSample(when);
  return 0;
}

void AvrRig::SlotSample(uint64_t at) {
  avr_cycle_timer_cancel(avr_, OnSlotSample, this);
  sample_pending_ = false;
  const bool level = !master_low_ && !slave_low_ && !presence_low_;
  for (auto& d : devices_) d->SlotSample(level, ChipUs(at));
  slave_low_ = false;
  UpdatePin();
}

uint64_t AvrRig::OnPresenceStart(avr_t* avr, uint64_t, void* param) {
  auto* self = static_cast<AvrRig*>(param);
  self->presence_low_ = true;
  self->UpdatePin();
  avr_cycle_timer_register(avr, kPresenceLow, OnPresenceEnd, self);
  return 0;
}

uint64_t AvrRig::OnPresenceEnd(avr_t*, uint64_t, void* param) {
  auto* self = static_cast<AvrRig*>(param);
  self->presence_low_ = false;
  self->UpdatePin();
  return 0;
}

void AvrRig::UpdatePin(bool force) {
  const bool level = !master_low_ && !slave_low_ && !presence_low_;
  if (level == pin_level_ && !force) return;
  pin_level_ = level;
  avr_raise_irq(pin_irq_, level ? 1 : 0);
}

uint8_t AvrRig::OnPinRead(avr_t* avr, uint16_t addr, void* param) {
  auto* self = static_cast<AvrRig*>(param);
  const uint64_t now = avr->cycle;
  bool valid = false;
  if (self->pulse_seen_ && !self->master_low_) {
    if (self->last_was_reset_) {
      const uint64_t since = now - self->release_;
      valid = since >= kPresenceSampleFrom && since <= kPresenceSampleTo;
    } else {
      valid = self->low_cycles_ < kWrite1MaxLow && now - self->fall_ <= kReadSampleBy;
    }
  }
  if (!valid) ++self->faults_.bad_samples;
  return self->pin_read_(avr, addr, self->pin_read_param_);
}

}  // namespace corvalen::rig
