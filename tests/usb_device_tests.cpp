// The os layer's USB device over libusb, against the DS2490 emulator that
// umockdev serves as 04FA:2490: the test runs itself a second time under
// umockdev's preload library (libusb in that process then sees the
// emulated device), and that run opens the device by its ids and by bus and
// address, resets the bus, moves bytes through EP2 and EP3 and reads EP1's
// status, and gets libusb's own code and words for a time-out, a stall and
// a device that is not there.
#include <gtest/gtest.h>
#include <libusb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulator/ds2430_device.h"
#include "emulator/ds2490_emulator.h"
#include "emulator/onewire_bus.h"
#include "os/usb_device.h"
#include "process.h"
#include "support/umockdev_ds2490.h"

using namespace corvalen;
using namespace corvalen::emu::ds2490;
using namespace corvalen::test;

namespace {

constexpr const char* kChildVariable = "CORVALEN_USB_DEVICE_CHILD";
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kEp1 = 0x81, kEp2 = 0x02, kEp3 = 0x83;
constexpr int kTimeoutMs = 1000;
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

  // An empty FIFO: the IN transfer times out, in libusb's words.
  uint8_t none[64];
  int n = -1;
  const SystemStatus timeout = usb.Bulk(kEp3, none, 64, 100, &n);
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

std::string ThisProgram() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, n) : std::string();
}

}  // namespace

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
  // Under AddressSanitizer the preload library comes before its runtime.
  const char* asan = std::getenv("ASAN_OPTIONS");
  argv.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  argv.push_back(ThisProgram());
  const ProcessResult child = RunProcess(argv, false, {}, 30000);
  EXPECT_EQ(child.exit_code, 0) << child.err << child.out;
  // What went out through EP2 reached the chip.
  usb.With([&](emu::Ds2490Emulator&) {
    EXPECT_EQ(std::string(chip.scratchpad.begin(), chip.scratchpad.begin() + 3), "USB");
  });
}

int main(int argc, char** argv) {
  if (std::getenv(kChildVariable)) return Child();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
