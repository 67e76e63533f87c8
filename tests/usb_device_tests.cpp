// The os layer's USB device over libusb, against the DS2490 emulator that
// umockdev serves as 04FA:2490: the test runs itself a second time under
// umockdev's preload library (libusb in that process then sees the
// emulated device), and that run opens the device by its ids and by bus and
// address, resets the bus, moves bytes through EP2 and EP3 and reads EP1's
// status, and gets libusb's own code and words for a time-out, a stall and
// a device that is not there. Then the DS2490 master over the os layer's
// USB port, through libusb and umockdev as a DS9490R would be driven: its
// start-up, a search, whole reads and a write of the chips behind it, and
// the faults of the USB side: the kernel's driver holding the device, an
// unplug in the middle of a write, a stalled transfer.
#include <gtest/gtest.h>
#include <libusb.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/chip_memory.h"
#include "core/chips.h"
#include "core/hex_text.h"
#include "core/ds2490_master.h"
#include "core/search.h"
#include "emulator/bus_control.h"
#include "emulator/ds2430_device.h"
#include "emulator/ds2490_emulator.h"
#include "emulator/eeprom_devices.h"
#include "emulator/onewire_bus.h"
#include "os/real_clock.h"
#include "os/usb_device.h"
#include "os/usb_port.h"
#include "process.h"
#include "support/umockdev_ds2490.h"
#include "temp_folder.h"

using namespace corvalen;
using namespace corvalen::emu::ds2490;
using namespace corvalen::test;

namespace {

constexpr const char* kChildVariable = "CORVALEN_USB_DEVICE_CHILD";
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kEp1 = 0x81, kEp2 = 0x02, kEp3 = 0x83;
constexpr int kTimeoutMs = 1000;
constexpr int kWaitMs = 200;  // a time-out that is meant to come
constexpr int kAltSetting = 3;
constexpr uint8_t kSkipRom = 0xCC, kWriteScratchpad = 0x0F, kReadMemory = 0xF0;

// The run under umockdev: every check that fails is a line on stderr.
int failures = 0;
void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what.c_str());
  ++failures;
}
void CheckOk(const SystemStatus& s, const std::string& what) { Check(s.ok(), what + ": " + s.Text()); }

// Polls EP1 until the device is idle; the status packet.
std::vector<uint8_t> StatusWhenIdle(UsbDevice& usb) {
  std::vector<uint8_t> status(32);
  for (int polls = 0; polls < 500; ++polls) {
    int n = 0;
    CheckOk(usb.Interrupt(kEp1, status.data(), 32, kTimeoutMs, &n), "status");
    if (n < kStatusRegisters) break;
    if (status[kStatusDeviceFlags] & kFlagIdle) {
      status.resize(n);
      return status;
    }
  }
  Check(false, "the device never got idle");
  return {};
}

// Sends `bytes` through EP2, has them on the wire with a block I/O, and
// returns what came back through EP3.
std::vector<uint8_t> Block(UsbDevice& usb, std::vector<uint8_t> bytes) {
  int n = 0;
  CheckOk(usb.Bulk(kEp2, bytes.data(), static_cast<int>(bytes.size()), kTimeoutMs, &n), "EP2");
  Check(n == static_cast<int>(bytes.size()), "EP2 took " + std::to_string(n));
  CheckOk(usb.Control(kVendorOut, kCommCommand, kCommBlockIo | kCommIm | kCommF, static_cast<uint16_t>(bytes.size()),
                      nullptr, 0, kTimeoutMs),
          "block I/O");
  const std::vector<uint8_t> status = StatusWhenIdle(usb);
  Check(status.size() > kStatusDataIn && status[kStatusDataIn] == bytes.size(), "the data-in FIFO's count");
  std::vector<uint8_t> in(64);
  CheckOk(usb.Bulk(kEp3, in.data(), 64, kTimeoutMs, &n), "EP3");
  in.resize(n);
  return in;
}

int Child() {
  UsbDevice usb;
  const SystemStatus opened = usb.OpenById(kVendorId, kProductId, 0, kAltSetting);
  CheckOk(opened, "open 04fa:2490");
  if (!opened.ok()) return 1;
  Check(usb.bus() == UmockdevDs2490::kBus && usb.address() == UmockdevDs2490::kDevice,
        "at " + std::to_string(usb.bus()) + ":" + std::to_string(usb.address()));
  CheckOk(usb.Control(kVendorOut, kControlCommand, kCtlResetDevice, 0, nullptr, 0, kTimeoutMs), "reset device");
  CheckOk(usb.Control(kVendorOut, kCommCommand, kComm1WireReset | kCommIm | kCommF, 0, nullptr, 0, kTimeoutMs),
          "1-Wire reset");
  const std::vector<uint8_t> status = StatusWhenIdle(usb);
  Check(status.size() == kStatusRegisters, "a presence leaves no result: " + std::to_string(status.size()) + " bytes");

  const std::vector<uint8_t> read = Block(usb, {kSkipRom, kReadMemory, 0x00, 0xFF, 0xFF});
  Check(read.size() == 5 && read[3] == 0x5A && read[4] == 0xA5, "the memory read through EP3");
  CheckOk(usb.Control(kVendorOut, kCommCommand, kComm1WireReset | kCommIm, 0, nullptr, 0, kTimeoutMs), "reset");
  const std::vector<uint8_t> write = {kSkipRom, kWriteScratchpad, 0x00, 'U', 'S', 'B'};
  Check(Block(usb, write) == write, "the write's bytes come back as they went");

  // An empty FIFO: the IN transfer times out, in libusb's words, no sooner
  // than asked, and libusb sleeps meanwhile rather than polling the node
  // (it would spin on a node whose poll() never blocks).
  uint8_t none[64];
  int n = -1;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const SystemStatus timeout = usb.Bulk(kEp3, none, 64, kWaitMs, &n);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  getrusage(RUSAGE_SELF, &after);
  const auto cpu_us = [](const rusage& r) {
    return int64_t{r.ru_utime.tv_sec + r.ru_stime.tv_sec} * 1000000 + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
  };
  Check(waited.count() >= kWaitMs, "the time-out came after " + std::to_string(waited.count()) + " ms");
  Check(cpu_us(after) - cpu_us(before) < kWaitMs * 1000 / 10,
        "waiting took " + std::to_string((cpu_us(after) - cpu_us(before)) / 1000) + " ms of the processor");
  Check(timeout.error == LIBUSB_ERROR_TIMEOUT && n == 0, "empty EP3: " + timeout.Text());
  Check(timeout.note == "LIBUSB_ERROR_TIMEOUT: Operation timed out", "time-out's words: " + timeout.note);
  // A request the DS2490 does not have is stalled.
  const SystemStatus stall = usb.Control(kVendorOut, 0x7F, 0, 0, nullptr, 0, kTimeoutMs);
  Check(stall.error == LIBUSB_ERROR_PIPE && stall.note.rfind("LIBUSB_ERROR_PIPE: ", 0) == 0, "stall: " + stall.Text());
  usb.Close();
  const SystemStatus closed = usb.Control(kVendorOut, kControlCommand, kCtlResetDevice, 0, nullptr, 0, kTimeoutMs);
  Check(closed.error == LIBUSB_ERROR_NO_DEVICE, "after closing: " + closed.Text());

  UsbDevice at;
  CheckOk(at.OpenAt(UmockdevDs2490::kBus, UmockdevDs2490::kDevice, 0, kAltSetting), "open 1:2");
  UsbDevice missing;
  const SystemStatus no_id = missing.OpenById(kVendorId, 0x2491, 0, 0);
  Check(no_id.error == LIBUSB_ERROR_NOT_FOUND && no_id.step == "no USB device 04fa:2491", "04fa:2491: " + no_id.Text());
  const SystemStatus no_address = missing.OpenAt(1, 9, 0, 0);
  Check(no_address.error == LIBUSB_ERROR_NOT_FOUND && no_address.step == "no USB device at 1:9",
        "1:9: " + no_address.Text());
  Check(!missing.is_open(), "nothing open after a failed open");
  return failures == 0 ? 0 : 1;
}

// What the chips behind the adapter hold: a pattern of their family, so
// that the run under umockdev knows what it should read.
std::vector<uint8_t> Pattern(uint8_t family, int n) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(family * 7 + i * 13);
  return v;
}
constexpr uint8_t kFamilies[] = {0x14, 0x2D, 0x43};  // DS2430, DS2431, DS28EC20
constexpr int kReadLimit = 512;  // of the DS28EC20's 2560 bytes: the rest reads alike and only takes bus time
const std::vector<uint8_t> kPage = {0xE3, 0x00, 0xFF, 'D', 'S', '2', '4', '9'};
constexpr int kPageAddress = 0x20;
constexpr char kIdChip[] = "81.A1B2C3D4E5F6";  // a DS9490R's own ID chip, as OWFS names it

// The master over libusb: the start-up, every chip found and read, a DS2431
// page written. With "unplug", a write whose transfer the unplug cuts must
// fail as the device's being gone; the exit code 3 says it did.
int MasterChild(const std::string& mode) {
  SystemStatus status;
  if (mode == "serial") {
    // By the code of the DS9490R's ID chip on its bus; a code on no bus is named.
    std::unique_ptr<UsbPort> port = OpenDs2490Port(*ParseUsbPlace(kIdChip), &status);
    Check(port && port->where() == "DS2490 at USB 1:2", "by its serial: " + status.Text());
    port.reset();
    const std::unique_ptr<UsbPort> none = OpenDs2490Port(*ParseUsbPlace("81.000000000001"), &status);
    Check(!none && status.error == LIBUSB_ERROR_NOT_FOUND &&
              status.Text().find("no DS2490 has 81.000000000001 on its bus") != std::string::npos,
          "by a serial nobody has: " + status.Text());
    return failures == 0 ? 0 : 1;
  }
  std::vector<UsbPlace> places;
  CheckOk(FindDs2490s(&places), "finding the DS2490s");
  Check(places.size() == 1 && places[0].bus == UmockdevDs2490::kBus && places[0].address == UmockdevDs2490::kDevice,
        "the one DS2490 at 1:2, of " + std::to_string(places.size()));
  std::unique_ptr<UsbPort> port = OpenDs2490Port(*ParseUsbPlace(mode == "at" ? "usb:1:2" : "usb"), &status);
  if (mode == "held") {
    Check(!port, "opened a device its kernel driver holds");
    Check(status.error == LIBUSB_ERROR_BUSY, "held: " + status.Text());
    Check(status.Text().find("rmmod ds2490") != std::string::npos &&
              status.Text().find("blacklist ds2490") != std::string::npos,
          "held, without what to do: " + status.Text());
    return failures == 0 ? 0 : 1;
  }
  CheckOk(status, "open usb");
  if (!port) return 1;
  Check(port->where() == "DS2490 at USB 1:2", "where: " + port->where());
  RealClock clock;
  const BusResult<AdapterInfo> started = StartDs2490(*port, clock);
  Check(started.ok(), "start-up: " + started.reason());
  if (!started.ok()) return 1;
  Ds2490Master bus(*port, clock);
  if (mode == "stall") {
    // The stall (of EP3, the byte's echo left in its FIFO) is taken as the
    // adapter's fault, with libusb's words; the halt is cleared and the
    // FIFO emptied: the next read gets the bus's byte, not the old echo.
    const OpResult r = bus.WriteByte(0x5A);
    Check(r == OpResult::kAdapterFault && bus.cause().find("LIBUSB_ERROR_PIPE") != std::string::npos,
          "the stall: " + bus.cause());
    Check(bus.Reset() == OpResult::kOk, "the reset after the stall: " + bus.cause());
    uint8_t b = 0;
    Check(bus.ReadByte(&b) == OpResult::kOk && b == 0xFF, "the read after the stall: " + std::to_string(b));
    return failures == 0 ? 0 : 1;
  }
  SearchState state;
  std::vector<RomCode> found;
  Check(SearchAll(bus, state, nullptr,
                  [&](OpResult r, const SearchState& s) {
                    if (r == OpResult::kOk) found.push_back(s.search_code);
                    return r == OpResult::kOk;
                  }) == OpResult::kOk,
        "the search: " + bus.cause());
  Check(found.size() == std::size(kFamilies), "found " + std::to_string(found.size()) + " chips");
  if (mode == "count") return failures == 0 ? 0 : 1;
  ChipFault fault;
  for (const RomCode& rom : found) {
    const ChipDescription* chip = ChipForFamily(rom[0]);
    if (!chip) continue;
    if (mode == "unplug" && rom[0] != 0x2D) continue;
    const int n = mode == "unplug" ? 0 : std::min(chip->memory_size, kReadLimit);
    std::vector<uint8_t> got(n);
    const OpResult r = ReadChipMemory(bus, *chip, rom, 0, n, [&](int k, uint8_t b) { got[k] = b; }, nullptr, &fault);
    if (n > 0)
      Check(r == OpResult::kOk && got == Pattern(rom[0], n), std::string("reading the ") + chip->name + ": " + bus.cause());
    if (rom[0] != 0x2D) continue;
    const OpResult w = WriteChipMemory(bus, *chip, rom, kPageAddress, kPage, ProtectionConsent::kWithheld, nullptr, &fault);
    if (mode == "unplug") {
      if (w == OpResult::kOk) return failures == 0 ? 0 : 1;
      Check(w == OpResult::kSendFailed && bus.cause().find("unplugged") != std::string::npos,
            "the unplug: " + bus.cause());
      return failures == 0 ? 3 : 1;
    }
    Check(w == OpResult::kOk, "writing the DS2431: " + bus.cause());
    std::vector<uint8_t> back(kPage.size());
    Check(ReadChipMemory(bus, *chip, rom, kPageAddress, static_cast<int>(back.size()),
                         [&](int k, uint8_t b) { back[k] = b; }, nullptr, &fault) == OpResult::kOk &&
              back == kPage,
          "the page read back");
  }
  return failures == 0 ? 0 : 1;
}

std::string ThisProgram() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, n) : std::string();
}

}  // namespace

// Runs this program again as the umockdev client, `mode` telling it what to do.
ProcessResult RunChild(const UmockdevDs2490& usb, const std::string& mode) {
  std::vector<std::string> argv = {"/usr/bin/env", std::string(kChildVariable) + "=" + mode};
  for (const std::string& e : usb.Environment()) argv.push_back(e);
  argv.push_back(ThisProgram());
  return RunProcess(argv, false, {}, 30000);
}

// The bus behind the emulated DS9490R: a DS2430, a DS2431 and a DS28EC20,
// each holding its family's pattern.
struct Ds9490r {
  Ds9490r() {
    for (uint8_t family : kFamilies) {
      emu::OneWireDevice& dev = bus.AddChip(emu::MakeFamilyRom(family, 0x4900 + family));
      emu::SetMemory(dev, Pattern(family, ChipForFamily(family)->memory_size));
    }
  }
  emu::ScratchpadEepromDevice& Ds2431() {
    for (auto& d : bus.devices)
      if (d->rom()[0] == 0x2D) return static_cast<emu::ScratchpadEepromDevice&>(*d);
    std::abort();
  }
  emu::OneWireBus bus;
  emu::Ds2490Emulator adapter{bus};
};

TEST(Ds2490OverLibusb, StartsSearchesReadsAndWritesEveryChip) {
  if (!UmockdevAvailable()) GTEST_SKIP() << "umockdev is not installed (scripts/install-deps.sh installs it)";
  Ds9490r r;
  UmockdevDs2490 usb(r.adapter);
  ASSERT_TRUE(usb.ok()) << usb.error();
  const ProcessResult child = RunChild(usb, "master");
  EXPECT_EQ(child.exit_code, 0) << child.err << child.out;
  usb.With([&](emu::Ds2490Emulator&) {
    r.bus.Settle(INT64_MAX / 2);
    const auto& m = r.Ds2431().memory;
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + kPageAddress, m.begin() + kPageAddress + kPage.size()), kPage);
  });
}

// The kernel's driver: detached where it may be (the device opened by its
// bus and address), else the open says what to do.
TEST(Ds2490OverLibusb, TheKernelsDriverIsDetachedOrNamedWithWhatToDo) {
  if (!UmockdevAvailable()) GTEST_SKIP() << "umockdev is not installed (scripts/install-deps.sh installs it)";
  for (const auto& [driver, mode] : {std::pair{KernelDriver::kDetachable, "at"}, std::pair{KernelDriver::kHeld, "held"}}) {
    Ds9490r r;
    UmockdevDs2490 usb(r.adapter);
    ASSERT_TRUE(usb.ok()) << usb.error();
    usb.faults.kernel_driver = driver;
    const ProcessResult child = RunChild(usb, mode);
    EXPECT_EQ(child.exit_code, 0) << mode << ": " << child.err << child.out;
  }
}

// A stalled transfer: the adapter's fault in libusb's words, and the
// endpoint usable again after it.
TEST(Ds2490OverLibusb, AStalledTransferIsTheAdaptersFaultAndTheNextStepWorks) {
  if (!UmockdevAvailable()) GTEST_SKIP() << "umockdev is not installed (scripts/install-deps.sh installs it)";
  Ds9490r r;
  UmockdevDs2490 usb(r.adapter);
  ASSERT_TRUE(usb.ok()) << usb.error();
  usb.faults.stall_next = true;
  const ProcessResult child = RunChild(usb, "stall");
  EXPECT_EQ(child.exit_code, 0) << child.err << child.out;
}

// Opened by the adapter's serial: the code of its ID chip, on its bus.
TEST(Ds2490OverLibusb, OpensTheOneWhoseBusHoldsItsSerial) {
  if (!UmockdevAvailable()) GTEST_SKIP() << "umockdev is not installed (scripts/install-deps.sh installs it)";
  Ds9490r r;
  r.bus.AddChip(*ParseUsbPlace(kIdChip)->serial);
  UmockdevDs2490 usb(r.adapter);
  ASSERT_TRUE(usb.ok()) << usb.error();
  const ProcessResult child = RunChild(usb, "serial");
  EXPECT_EQ(child.exit_code, 0) << child.err << child.out;
}

// corvalen-cli with --adapter ds2490 --port usb, unmodified, through libusb
// and umockdev: scan lists every chip (and auto finds the DS2490 there),
// read gives what the DS2431 holds,
// write (with its backup) and verify put and find new bytes there, and the
// model holds them.
TEST(Ds2490OverLibusb, TheCommandLineScansReadsWritesAndVerifies) {
  if (!UmockdevAvailable()) GTEST_SKIP() << "umockdev is not installed (scripts/install-deps.sh installs it)";
  Ds9490r r;
  UmockdevDs2490 usb(r.adapter);
  ASSERT_TRUE(usb.ok()) << usb.error();
  TempFolder backups;
  const auto cli = [&](std::vector<std::string> args, const char* adapter = "ds2490") {
    std::vector<std::string> argv = {"/usr/bin/env"};
    for (const std::string& e : usb.Environment()) argv.push_back(e);
    for (const char* a : {CORVALEN_CLI, "--adapter", adapter, "--port", "usb"}) argv.push_back(a);
    argv.push_back("--backup-dir");
    argv.push_back(backups.path());
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, false, {}, 30000);
  };
  const ProcessResult scan = cli({"scan"});
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  std::string ds2431;
  for (const auto& d : r.bus.devices) {
    EXPECT_NE(scan.out.find(RomHex(d->rom())), std::string::npos) << RomHex(d->rom()) << "\n" << scan.out;
    if (d->rom()[0] == 0x2D) ds2431 = RomHex(d->rom());
  }
  // Auto on a USB port finds the lone DS2490 and says so.
  const ProcessResult found = cli({"scan"}, "auto");
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.out, scan.out);
  EXPECT_NE(found.err.find("found a DS2490 at USB 1:2 on usb"), std::string::npos) << found.err;
  const ProcessResult read = cli({"--rom", ds2431, "read", "-o", "-"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(std::vector<uint8_t>(read.out.begin(), read.out.end()), Pattern(0x2D, 128));
  const std::string hex = "445339343930522120E3FF00";
  const ProcessResult write = cli({"--rom", ds2431, "write", "--hex", hex, "--offset", "40"});
  ASSERT_EQ(write.exit_code, 0) << write.err;
  const ProcessResult verify = cli({"--rom", ds2431, "verify", "--hex", hex, "--offset", "40"});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  const ProcessResult differs = cli({"--rom", ds2431, "verify", "--hex", "00", "--offset", "40"});
  EXPECT_EQ(differs.exit_code, 5) << differs.err;
  usb.With([&](emu::Ds2490Emulator&) {
    r.bus.Settle(INT64_MAX / 2);
    const auto& m = r.Ds2431().memory;
    std::string held;
    for (size_t i = 0; i < hex.size() / 2; ++i) held += HexText(m[40 + i]);
    EXPECT_EQ(held, hex);
  });
}

// corvalen-cli ports lists the DS2490 as usb:BUS:DEV with the serial its
// ID chip gives, and --probe says it answers; one the kernel's driver holds
// is listed with no serial, and --probe says why it was not tried.
TEST(Ds2490OverLibusb, PortsListsTheDs2490WithItsSerial) {
  if (!UmockdevAvailable()) GTEST_SKIP() << "umockdev is not installed (scripts/install-deps.sh installs it)";
  struct Row {
    KernelDriver driver;
    const char* line;
    const char* json;
  };
  const Row rows[] = {
      {KernelDriver::kNone, "usb:1:2  ds2490  DS2490, serial 81.A1B2C3D4E5F6\n",
       "{\"port\": \"usb:1:2\", \"device\": null, \"by_id\": null, \"how\": \"usb\", \"adapter\": \"ds2490\", "
       "\"serial\": \"81.A1B2C3D4E5F6\", \"vendor\": null, \"product\": null, \"description\": \"DS2490, serial "
       "81.A1B2C3D4E5F6\", \"answers\": \"DS2490\"}"},
      {KernelDriver::kHeld, "usb:1:2  ds2490  DS2490\n", "\"serial\": null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Ds9490r r;
    r.bus.AddChip(*ParseUsbPlace(kIdChip)->serial);
    UmockdevDs2490 usb(r.adapter);
    ASSERT_TRUE(usb.ok()) << usb.error();
    usb.faults.kernel_driver = row.driver;
    const auto cli = [&](std::vector<std::string> args) {
      std::vector<std::string> argv = {"/usr/bin/env"};
      for (const std::string& e : usb.Environment()) argv.push_back(e);
      argv.push_back(CORVALEN_CLI);
      argv.insert(argv.end(), args.begin(), args.end());
      return RunProcess(argv, false, {}, 30000);
    };
    const ProcessResult list = cli({"ports"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_NE(list.out.find(row.line), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("answers"), std::string::npos) << list.out;
    const ProcessResult probe = cli({"ports", "--probe", "--json"});
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_NE(probe.out.find(row.json), std::string::npos) << probe.out;
    if (row.driver == KernelDriver::kHeld) {
      EXPECT_NE(probe.out.find("\"answers\": \"not tried: "), std::string::npos) << probe.out;
      EXPECT_NE(probe.out.find("rmmod ds2490"), std::string::npos) << probe.out;
    }
  }
}

// Unplugged at points through the write (counted in the bytes through EP2
// after the start-up and search): the run is told the device is gone, and
// it reports the page written only where it holds the new bytes; the page
// holds the old bytes or the new ones, never a mix.
TEST(Ds2490OverLibusb, AnUnplugMidWriteIsNeverReportedWritten) {
  if (!UmockdevAvailable()) GTEST_SKIP() << "umockdev is not installed (scripts/install-deps.sh installs it)";
  int64_t before_write = 0;
  {
    Ds9490r r;
    UmockdevDs2490 usb(r.adapter);
    ASSERT_TRUE(usb.ok()) << usb.error();
    const ProcessResult dry = RunChild(usb, "count");
    ASSERT_EQ(dry.exit_code, 0) << dry.err;
    before_write = usb.bytes_out();
  }
  bool some_cut = false, some_whole = false;
  for (int64_t k = 0; k <= 72; k += 8) {
    Ds9490r r;
    UmockdevDs2490 usb(r.adapter);
    ASSERT_TRUE(usb.ok()) << usb.error();
    usb.faults.gone_after_bytes = before_write + k;
    const ProcessResult child = RunChild(usb, "unplug");
    ASSERT_TRUE(child.exit_code == 0 || child.exit_code == 3) << "after " << k << ": " << child.err;
    usb.With([&](emu::Ds2490Emulator&) {
      r.bus.Settle(INT64_MAX / 2);
      const auto& m = r.Ds2431().memory;
      const std::vector<uint8_t> page(m.begin() + kPageAddress, m.begin() + kPageAddress + kPage.size());
      const std::vector<uint8_t> old = Pattern(0x2D, kPageAddress + static_cast<int>(kPage.size()));
      const bool is_old = std::equal(page.begin(), page.end(), old.begin() + kPageAddress);
      EXPECT_TRUE(page == kPage || is_old) << "a mix after " << k;
      if (child.exit_code == 0) {
        EXPECT_EQ(page, kPage) << "reported written after " << k;
      }
    });
    (child.exit_code == 3 ? some_cut : some_whole) = true;
  }
  EXPECT_TRUE(some_cut && some_whole) << "the unplugs should reach from before the write to after it";
}

TEST(UsbDevice, OpensTransfersAndSaysLibusbsWordsAgainstTheDs2490) {
  if (!UmockdevAvailable()) GTEST_SKIP() << "umockdev is not installed (scripts/install-deps.sh installs it)";
  emu::OneWireBus bus;
  emu::Ds2430Device& chip = bus.Add(emu::MakeRom(0x0102030405));
  chip.eeprom[0] = 0x5A;
  chip.eeprom[1] = 0xA5;
  emu::Ds2490Emulator adapter(bus);
  UmockdevDs2490 usb(adapter);
  ASSERT_TRUE(usb.ok()) << usb.error();
  std::vector<std::string> argv = {"/usr/bin/env", std::string(kChildVariable) + "=1"};
  for (const std::string& e : usb.Environment()) argv.push_back(e);
  argv.push_back(ThisProgram());
  const ProcessResult child = RunProcess(argv, false, {}, 30000);
  EXPECT_EQ(child.exit_code, 0) << child.err << child.out;
  // What went out through EP2 reached the chip.
  usb.With([&](emu::Ds2490Emulator&) {
    EXPECT_EQ(std::string(chip.scratchpad.begin(), chip.scratchpad.begin() + 3), "USB");
  });
}

int main(int argc, char** argv) {
  if (const char* mode = std::getenv(kChildVariable)) return std::string(mode) == "1" ? Child() : MasterChild(mode);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
