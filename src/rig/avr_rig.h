// A simulated Arduino board for the gateway firmware: simavr runs the
// firmware's own instructions on an ATmega328P at 16 MHz, its UART0 is
// served on a pseudo-terminal at wire pace, and its 1-Wire pin (PD2) is
// wired to 1-Wire chip models (the emulator's DS2430, DS2431, DS2433...) with a 4.7 kOhm pull-up charging the bus
// capacitance; its Vpp output (PD3) switches a 12 V supply onto the line
// for the EPROMs' programming pulse, when one is fitted. Bus timing the chips would not tolerate, judged with a clock
// error allowed for, and serial settings the host's line would not match are
// counted, not hidden. A thread runs the board in step with wall time.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/chips.h"
#include "core/result.h"
#include "emulator/ds2430_device.h"
#include "emulator/onewire_device.h"
#include "emulator/pty_serving.h"
#include "os/pseudo_terminal.h"

struct avr_t;
struct avr_irq_t;
struct avr_uart_t;

namespace corvalen::rig {

constexpr uint64_t kCpuHz = 16000000;
constexpr uint64_t kCyclesPerUs = kCpuHz / 1000000;
// One byte on the host's line: start, 8 data and 2 stop bits at 115200 baud
// (the gateway's rate; the framed mode's faster ones are read off the pty).
constexpr uint64_t kByteCycles = kCpuHz * 11 / 115200;

// The bus's limits at one speed, in cycles, for the master and the chips'
// side: where a chip samples a slot (and stops sending a 0), and its
// presence pulse after a reset.
struct SpeedLimits {
  uint64_t slot_min_low, write1_max_low, write0_min_low, slot_max_low;
  uint64_t reset_min_low, reset_min_high, min_slot, read_sample_by;
  uint64_t presence_sample_from, presence_sample_to;
  uint64_t chip_sample, presence_wait, presence_low;
};

// What the bus or the serial line should never see. Durations are judged as
// they would last on a board whose clock is off by the rig's clock error.
struct TimingFaults {
  int64_t short_resets = 0;      // master low of at least 120 us but under 480 us
  int64_t bad_slot_lows = 0;     // slot low under 1 us or in 15..60 us: neither a 1 nor a 0
  int64_t short_slots = 0;       // a fall under 60 us after a slot's fall, or under 480 us
                                 // after a reset's release
  int64_t bad_samples = 0;       // PIND read inside a slot or a reset's high time but outside
                                 // its window: a read slot's first 15 us, 60..75 us after a
                                 // reset's release
  int64_t early_samples = 0;     // read in its window before the released line could have
                                 // risen past the AVR's logic high (3 V)
  int64_t short_recoveries = 0;  // a fall before the released line had been a logic high for
                                 // the chips (2.2 V) for 1 us
  int64_t driven_high = 0;       // the pin made an output driving high
  int64_t framing = 0;           // bytes through a UART whose rate or frame the host's
                                 // line does not match
  int64_t lost_bytes = 0;        // received while the UART already held 2 unread bytes
  int64_t ring_overflows = 0;    // bytes the firmware's receive ring had no room for (its
                                 // own count, GPIOR1)
  int64_t short_pulses = 0;      // the Vpp output on for under 480 us: an EPROM byte does not program
  int64_t long_pulses = 0;       // on for over 5 ms, past what an EPROM is rated for
  int64_t weak_pulses = 0;       // on with no 12 V supply fitted: the line stays at 5 V
  int64_t pulses_on_low = 0;     // on while the line was held low: 12 V into a pulled-down line
  int64_t late_reads = 0;        // host bytes that waited in the pty while the rig was stalled
                                 // (its own thread, or the whole process, held up): they reach
                                 // the board together, and a pause the host kept between them
                                 // may have shrunk
  int64_t Total() const {
    return short_resets + bad_slot_lows + short_slots + bad_samples + early_samples + short_recoveries +
           driven_high + framing + lost_bytes + ring_overflows + late_reads + short_pulses + long_pulses +
           weak_pulses + pulses_on_low;
  }
};

// Every counter, named, on one line.
std::string FaultText(const TimingFaults& f);

// Faults put on the serial line, each at one byte: counted from 0 over the
// host's bytes onto the wire, or the board's bytes to the host. -1: none.
struct LineFaults {
  int64_t drop_host_byte = -1;
  int64_t corrupt_host_byte = -1;  // its low bit flipped
  int64_t drop_board_byte = -1;
  int64_t corrupt_board_byte = -1;
  int64_t delay_board_byte = -1;   // and every byte after it, by delay_ms
  int delay_ms = 0;
};

struct RigStats {
  uint64_t resets = 0;         // reset pulses on the bus
  uint64_t time_slots = 0;     // time slots on the bus
  uint64_t overdrive_resets = 0;  // of those, at overdrive
  uint64_t overdrive_slots = 0;
  uint64_t bytes_in = 0;       // from the host, onto the wire
  uint64_t bytes_out = 0;      // from the board
  uint64_t boot_replies = 0;   // answered by the bootloader
  uint64_t board_resets = 0;   // by a client opening the port
  uint64_t rx_errors = 0;      // bytes the firmware found flagged by its UART (its GPIOR2)
  double wall_s = 0;           // serving time
  double run_s = 0;            // of which spent simulating
  double max_lag_ms = 0;       // furthest the board fell behind wall time
};

class AvrRig {
 public:
  AvrRig();
  ~AvrRig();
  AvrRig(const AvrRig&) = delete;
  AvrRig& operator=(const AvrRig&) = delete;

  // Loads an ATmega328P firmware (ELF, or the Intel hex a board is flashed
  // with) and powers the board up.
  Result<void> Load(const std::string& firmware_path);
  emu::Ds2430Device& AddDevice(const RomCode& rom);
  // A device of any chip the emulator models.
  emu::OneWireDevice& AddChip(const ChipDescription& chip, const RomCode& rom);
  // A device model on the board's bus, as it is.
  emu::OneWireDevice& Add(std::unique_ptr<emu::OneWireDevice> device);
  // Simulated time the bootloader keeps the line after a client opens the
  // port; 0: opening the port does not reset the board.
  void set_boot_ms(int ms) { boot_ms_ = ms; }
  // Off: run as fast as simavr can, not in step with wall time.
  void set_realtime(bool on) { realtime_ = on; }
  // The bus capacitance the pull-up charges (default 470 pF), and the
  // pull-up (default 4.7 kOhm; overdrive needs 2.2 kOhm or less).
  void set_bus_pf(double pf);
  void set_pullup_ohms(double ohms);
  // How far the board's clock may be off, in parts per million (default
  // 10000: 1 %); every duration and the baud rate must hold across it.
  void set_clock_ppm(int ppm) { clock_error_ = ppm / 1e6; }
  // Whether the 12 V supply of the Vpp circuit is fitted (default not): a
  // pulse without it leaves the line at 5 V.
  void set_vpp(bool fitted) { vpp_fitted_ = fitted; }
  // Programming pulses seen on the line, at whatever voltage.
  uint64_t pulses() const { return pulses_; }

  // Under mutex(): the serial line's faults, and the bytes counted so far.
  LineFaults line_faults;
  int64_t host_bytes() const { return host_bytes_; }
  int64_t board_bytes() const { return board_bytes_; }

  // Serves UART0 on a new pty and runs the board on a thread.
  Result<void> Start();
  void Stop();
  const std::string& path() const { return pty_.path(); }

  // Lock mutex() for everything below while the thread runs.
  std::mutex& mutex() { return mutex_; }
  TimingFaults faults() const;
  const RigStats& stats() const { return stats_; }
  std::vector<std::unique_ptr<emu::OneWireDevice>>& devices() { return devices_; }
  uint64_t cycle() const;
  int64_t now_us() const { return static_cast<int64_t>(cycle() / kCyclesPerUs); }
  bool crashed() const { return crashed_; }

 private:
  struct TimedByte {
    uint8_t byte;
    uint64_t cycle;  // when its stop bit ends
  };

  static uint64_t OnWireByte(avr_t* avr, uint64_t when, void* param);
  static uint64_t OnSlotSample(avr_t* avr, uint64_t when, void* param);
  static uint64_t OnPresenceStart(avr_t* avr, uint64_t when, void* param);
  static uint64_t OnPresenceEnd(avr_t* avr, uint64_t when, void* param);
  static void OnDirection(avr_irq_t* irq, uint32_t value, void* param);
  static void OnPort(avr_irq_t* irq, uint32_t value, void* param);
  static void OnUartOutput(avr_irq_t* irq, uint32_t value, void* param);
  static uint8_t OnPinRead(avr_t* avr, uint16_t addr, void* param);

  // Hooks the board's UART and port D up; an error, or empty.
  Result<void> Wire();
  void RunTo(uint64_t target);
  void Serve();
  void ClientOpened();
  // Host bytes onto the wire, the first starting no earlier than `arrival`,
  // at the host's rate.
  void Queue(const uint8_t* data, int n, uint64_t arrival);
  uint64_t HostByteCycles() const;
  void ScheduleWire();
  void Deliver(uint8_t b, uint64_t at);
  int UnreadBytes() const;
  struct UartSetup {
    uint64_t bit_cycles;
    int samples;  // a bit: 16, or 8 at double speed
    int data_bits;
    int stop_bits;
    bool parity;
    bool asynchronous;
  };
  UartSetup ReadUartSetup() const;
  uint64_t UartFrameCycles() const;
  // Counts a byte through a UART set up wrongly; false when it was.
  bool JudgeUart();
  void MasterChanged(uint64_t at);
  void VppChanged(uint64_t at);
  void LineChanged(uint64_t at);
  bool Pulled() const { return master_low_ || slave_low_ || presence_low_; }
  // The line's level at `at` against a threshold reached `rise` cycles after
  // a release.
  bool HighFor(uint64_t at, uint64_t rise) const;
  // The limits of the speed the bus runs at: overdrive while a chip is.
  const SpeedLimits& Limits() const;
  bool AnyAtOverdrive() const;
  bool AtLeast(uint64_t cycles, uint64_t limit) const;
  bool AtMost(uint64_t cycles, uint64_t limit) const;
  void JudgeSample(uint64_t at);
  void SlotSample(uint64_t at);
  void UpdatePin(uint64_t at);
  void RestorePin(uint64_t at);
  static uint64_t OnRisen(avr_t* avr, uint64_t when, void* param);
  void QuietInt0();
  void FlushOutput();
  void ReadFirmwareCounters(bool board_reset);

  avr_t* avr_ = nullptr;
  avr_uart_t* uart_ = nullptr;
  avr_irq_t* pin_irq_ = nullptr;
  avr_irq_t* uart_in_irq_ = nullptr;
  uint8_t (*pin_read_)(avr_t*, uint16_t, void*) = nullptr;  // simavr's own PIND read
  void* pin_read_param_ = nullptr;

  std::vector<std::unique_ptr<emu::OneWireDevice>> devices_;
  TimingFaults faults_;
  RigStats stats_;

  // The 1-Wire line.
  bool ddr_ = false, port_ = false;  // PD2's DDRD and PORTD bits
  bool vpp_ddr_ = false, vpp_port_ = false;  // PD3's
  bool vpp_on_ = false;
  bool vpp_fitted_ = false;
  uint64_t vpp_since_ = 0;
  uint64_t pulses_ = 0;
  bool master_low_ = false;
  bool master_high_ = false;         // driving the line high
  bool slave_low_ = false;           // a chip sends a 0 in this slot
  bool presence_low_ = false;
  bool pulled_ = false;              // by anyone, as last seen
  bool pin_level_ = true;            // as PIND shows it
  uint64_t freed_ = 0;               // when the line was last let go to rise
  uint64_t rise_avr_ = 0;            // cycles from a release to the AVR's logic high
  uint64_t rise_chip_ = 0;           // and to the chips'
  double pullup_ohms_ = 4700;
  double bus_pf_ = 470;
  bool overdrive_ = false;           // the pulse under way is at overdrive
  double clock_error_ = 0.01;
  bool sample_pending_ = false;
  bool pulse_seen_ = false;
  bool last_was_reset_ = false;
  bool slot_at_fall_ = false;        // the chips took the master's last fall for a slot's
  uint64_t fall_ = 0, release_ = 0, low_cycles_ = 0;  // the master's last pulse
  int64_t overflows_before_ = 0, rx_errors_before_ = 0;  // counted by the firmware before
                                                        // the last board reset

  // The serial line.
  std::deque<TimedByte> wire_;  // from the host, not yet received
  uint64_t wire_free_ = 0;
  std::deque<TimedByte> out_;   // from the board, not yet at the host
  uint64_t out_free_ = 0;
  LineSettings host_line_;        // as the host last set its end of the pty
  int64_t host_bytes_ = 0, board_bytes_ = 0;
  bool booting_ = false;
  uint64_t boot_end_ = 0;
  int boot_ms_ = 1000;
  bool realtime_ = true;
  bool crashed_ = false;

  std::mutex mutex_;
  PseudoTerminal pty_;
  emu::PtyServingThread serving_{pty_};
};

}  // namespace corvalen::rig
