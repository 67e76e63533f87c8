// The os layer's I2C device over Linux i2c-dev, against the DS2482 emulator
// that umockdev serves as /dev/i2c-1: the test runs itself a second time
// under umockdev's preload library, and that run drives the DS2482 master
// through the real node (open, I2C_SLAVE, plain reads and writes): it finds
// the chips, reads one and writes another; and I2C_FUNCS and I2C_RDWR as
// other clients use them. Then the system's answers: an
// address the kernel's ds2482 driver holds (EBUSY, and how to unbind it),
// an address nobody acknowledges, a device that goes away mid-write
// (ENODEV: never reported written).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/chip_memory.h"
#include "core/chips.h"
#include "core/ds2482_master.h"
#include "core/search.h"
#include "emulator/ds2482_emulator.h"
#include "emulator/eeprom_devices.h"
#include "emulator/onewire_bus.h"
#include "os/i2c_device.h"
#include "os/real_clock.h"
#include "process.h"
#include "support/umockdev_ds2482.h"
#include "temp_folder.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

constexpr const char* kChildVariable = "CORVALEN_I2C_DEVICE_CHILD";
const RomCode kDs2431 = emu::MakeFamilyRom(0x2D, 0x2482);
const RomCode kDs2433 = emu::MakeFamilyRom(0x23, 0x2482);

int failures = 0;
void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what.c_str());
  ++failures;
}

// What the run under umockdev does, by the word the parent gives it.
int Child(const std::string& what) {
  RealClock clock;
  if (what == "busy") {
    const auto held = OpenI2cDevice(UmockdevDs2482::kNode, 0x18);
    Check(!held.ok(), "opened an address a driver holds");
    Check(held.reason().find("echo 1-0018 > /sys/bus/i2c/drivers/ds2482/unbind") != std::string::npos,
          "no unbind in: " + held.reason());
    return failures == 0 ? 0 : 1;
  }
  auto device = OpenI2cDevice(UmockdevDs2482::kNode, 0x18);
  if (!device.ok()) {
    std::fprintf(stderr, "%s\n", device.reason().c_str());
    return 1;
  }
  I2cPort& port = *device.value();
  Ds2482Master master(port, clock);
  Check(master.Start() == OpResult::kOk, "start: " + master.cause());
  ChipFault fault;
  const ChipDescription& ds2431 = *ChipForFamily(0x2D);
  if (what == "gone") {
    const std::vector<uint8_t> data(8, 0x77);
    const OpResult r = WriteChipMemory(master, ds2431, kDs2431, 0, data, ProtectionConsent::kWithheld, nullptr, &fault);
    Check(r == OpResult::kSendFailed, "a write through a gone device ended " + std::to_string(static_cast<int>(r)));
    Check(port.last_failure() == PortFailure::kGone && port.last_error().code == 19,
          "not ENODEV: " + port.last_error().text);
    Check(master.cause().find("it is gone: No such device") != std::string::npos, "cause: " + master.cause());
    return failures == 0 ? 0 : 1;
  }
  SearchState s;
  std::vector<RomCode> found;
  Check(SearchAll(master, s, nullptr,
                  [&](OpResult r, const SearchState& st) {
                    if (r == OpResult::kOk) found.push_back(st.search_code);
                    return r == OpResult::kOk;
                  }) == OpResult::kOk,
        "search: " + master.cause());
  Check(found == std::vector<RomCode>{kDs2433, kDs2431} || found == std::vector<RomCode>{kDs2431, kDs2433},
        "found " + std::to_string(found.size()) + " chips");
  std::vector<uint8_t> got(16);
  Check(ReadChipMemory(master, ds2431, kDs2431, 0, 16, [&](int k, uint8_t b) { got[k] = b; }, nullptr, &fault) ==
            OpResult::kOk,
        "read: " + master.cause());
  Check(std::string(got.begin(), got.begin() + 6) == "i2c-de", "read " + std::string(got.begin(), got.end()));
  const std::string text = "DS2482!!";
  Check(WriteChipMemory(master, *ChipForFamily(0x23), kDs2433, 32, std::vector<uint8_t>(text.begin(), text.end()),
                        ProtectionConsent::kWithheld, nullptr, &fault) == OpResult::kOk,
        "write: " + master.cause());
  // I2C_FUNCS, and I2C_RDWR's messages as one combined transaction: a
  // Device Reset written, then the status read after a repeated start.
  const int fd = open(UmockdevDs2482::kNode, O_RDWR);
  unsigned long functions = 0;
  Check(fd >= 0 && ioctl(fd, I2C_FUNCS, &functions) == 0 && (functions & I2C_FUNC_I2C), "I2C_FUNCS");
  uint8_t reset = ds2482::kDeviceReset, status = 0;
  i2c_msg messages[] = {{0x18, 0, 1, &reset}, {0x18, I2C_M_RD, 1, &status}};
  i2c_rdwr_ioctl_data rdwr{messages, 2};
  Check(ioctl(fd, I2C_RDWR, &rdwr) == 2, "I2C_RDWR");
  Check(status == (ds2482::kStatusRst | ds2482::kStatusLl), "status after I2C_RDWR's reset: " + std::to_string(status));
  messages[0].addr = messages[1].addr = 0x1C;
  Check(ioctl(fd, I2C_RDWR, &rdwr) < 0 && errno == ENXIO, "I2C_RDWR to 1Ch was answered");
  if (fd >= 0) close(fd);
  // Another address: nobody acknowledges it.
  auto other = OpenI2cDevice(UmockdevDs2482::kNode, 0x19);
  Check(other.ok(), "I2C_SLAVE at 19h: " + other.reason());
  if (other.ok()) {
    const uint8_t reset = ds2482::kDeviceReset;
    Check(!other.value()->Write(&reset, 1) && other.value()->last_error().code == 6,
          "19h answered: " + other.value()->last_error().text);
  }
  return failures == 0 ? 0 : 1;
}

std::string ThisProgram() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, n) : std::string();
}

ProcessResult RunChild(const UmockdevDs2482& i2c, const std::string& what) {
  std::vector<std::string> argv = {"/usr/bin/env", std::string(kChildVariable) + "=" + what};
  for (const std::string& e : i2c.Environment()) argv.push_back(e);
  argv.push_back(ThisProgram());
  return RunProcess(argv, false, {}, 30000);
}

class I2cDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UmockdevAvailable()) GTEST_SKIP() << "umockdev is not installed (scripts/install-deps.sh installs it)";
    eeprom = &static_cast<emu::ScratchpadEepromDevice&>(bus.AddChip(kDs2431));
    const std::string text = "i2c-dev";
    std::copy(text.begin(), text.end(), eeprom->memory.begin());
    other = &static_cast<emu::ScratchpadEepromDevice&>(bus.AddChip(kDs2433));
  }
  emu::OneWireBus bus;
  emu::ScratchpadEepromDevice* eeprom = nullptr;
  emu::ScratchpadEepromDevice* other = nullptr;
  emu::Ds2482Emulator chip{bus};
};

TEST_F(I2cDevice, TheMasterFindsReadsAndWritesThroughTheNode) {
  UmockdevDs2482 i2c(chip);
  ASSERT_TRUE(i2c.ok()) << i2c.error();
  const ProcessResult child = RunChild(i2c, "work");
  EXPECT_EQ(child.exit_code, 0) << child.err << child.out;
  i2c.With([&](emu::Ds2482Emulator&) {
    bus.Settle(1LL << 60);
    EXPECT_EQ(std::string(other->memory.begin() + 32, other->memory.begin() + 40), "DS2482!!");
  });
}

TEST_F(I2cDevice, AnAddressADriverHoldsSaysHowToUnbindIt) {
  UmockdevDs2482 i2c(chip);
  ASSERT_TRUE(i2c.ok()) << i2c.error();
  i2c.held_by_driver = true;
  const ProcessResult child = RunChild(i2c, "busy");
  EXPECT_EQ(child.exit_code, 0) << child.err << child.out;
}

// The device unplugged in the middle of a write: the write fails as the
// device's (kSendFailed, ENODEV and its words in the cause), and the chip
// was not written. (The in-process suite takes every point of a write.)
TEST_F(I2cDevice, ADeviceGoneMidWriteIsAFailureOfTheDevice) {
  UmockdevDs2482 i2c(chip);
  ASSERT_TRUE(i2c.ok()) << i2c.error();
  // After the start-up's four transactions, within the Write Scratchpad
  // that follows the reset and Match ROM.
  chip.faults.gone_at = 4 + 30;
  const ProcessResult child = RunChild(i2c, "gone");
  EXPECT_EQ(child.exit_code, 0) << child.err << child.out;
  i2c.With([&](emu::Ds2482Emulator&) {
    bus.Settle(1LL << 60);
    EXPECT_NE(eeprom->memory[0], 0x77);
  });
}

// corvalen-cli --adapter ds2482 --port /dev/i2c-1 through the node:
// scan, read, a write with its backup and its verify, read back by the
// model; and the driver's hold on the address said with the way out.
TEST_F(I2cDevice, TheCommandLineScansReadsAndWritesThroughTheNode) {
  UmockdevDs2482 i2c(chip);
  ASSERT_TRUE(i2c.ok()) << i2c.error();
  TempFolder backups{"corvalen-backups"};
  auto cli = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    for (const std::string& e : i2c.Environment()) argv.push_back(e);
    for (const char* a : {CORVALEN_CLI, "--adapter", "ds2482", "--backup-dir"}) argv.push_back(a);
    argv.push_back(backups.path());
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, false, {}, 30000);
  };
  const std::string ds2431 = RomHex(kDs2431), ds2433 = RomHex(kDs2433);
  const ProcessResult scan = cli({"--port", "/dev/i2c-1", "scan"});
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_NE(scan.out.find(ds2431), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find(ds2433), std::string::npos) << scan.out;
  const ProcessResult read =
      cli({"--port", "/dev/i2c-1@18", "--rom", ds2431, "read", "--size", "7", "-o", "-"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "i2c-dev");
  const ProcessResult write =
      cli({"--port", "/dev/i2c-1", "--rom", ds2433, "write", "--offset", "64", "--hex", "4445414442454546"});
  ASSERT_EQ(write.exit_code, 0) << write.err << write.out;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(backups.path()), std::filesystem::directory_iterator()), 1)
      << "the write kept a backup";
  i2c.With([&](emu::Ds2482Emulator&) {
    bus.Settle(1LL << 60);
    EXPECT_EQ(std::string(other->memory.begin() + 64, other->memory.begin() + 72), "DEADBEEF");
  });
  i2c.held_by_driver = true;
  const ProcessResult held = cli({"--port", "/dev/i2c-1", "scan"});
  EXPECT_NE(held.exit_code, 0);
  EXPECT_NE(held.err.find("echo 1-0018 > /sys/bus/i2c/drivers/ds2482/unbind"), std::string::npos) << held.err;
}

// corvalen-cli ports lists the bus by its node with the name sysfs gives
// its adapter; --probe finds a DS2482 at 18h (or the address --port names)
// by its Device Reset and says nothing answers where the chip sits elsewhere.
TEST_F(I2cDevice, PortsListsTheBusAndProbeFindsADs2482At18h) {
  struct Row {
    int address;
    const char* answers;
  };
  for (const Row& row : {Row{0x18, "DS2482 at 18h"}, Row{0x1A, "nothing"}}) {
    SCOPED_TRACE(row.address);
    UmockdevDs2482 i2c(chip, row.address);
    ASSERT_TRUE(i2c.ok()) << i2c.error();
    auto cli = [&](std::vector<std::string> args) {
      std::vector<std::string> argv = {"/usr/bin/env"};
      for (const std::string& e : i2c.Environment()) argv.push_back(e);
      argv.push_back(CORVALEN_CLI);
      argv.insert(argv.end(), args.begin(), args.end());
      return RunProcess(argv, false, {}, 30000);
    };
    const ProcessResult list = cli({"ports"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_NE(list.out.find("/dev/i2c-1  ds2482  emulated DS2482 bus\n"), std::string::npos) << list.out;
    const ProcessResult probe = cli({"ports", "--probe", "--json"});
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_NE(probe.out.find("{\"port\": \"/dev/i2c-1\", \"device\": \"/dev/i2c-1\", \"by_id\": null, \"how\": "
                             "\"i2c\", \"adapter\": \"ds2482\", \"serial\": null, \"vendor\": null, \"product\": "
                             "null, \"description\": \"emulated DS2482 bus\", \"answers\": \"" +
                             std::string(row.answers) + "\"}"),
              std::string::npos)
        << probe.out;
    // --port names the bus and the address to try, as sysfs names the bus.
    const ProcessResult named = cli({"--port", "i2c-1@1A", "ports", "--probe"});
    EXPECT_EQ(named.out, std::string("i2c-1@1A  ds2482  answers: ") +
                             (row.address == 0x1A ? "DS2482 at 1Ah" : "nothing") + "\n")
        << named.err;
  }
  EXPECT_EQ(std::string(eeprom->memory.begin(), eeprom->memory.begin() + 7), "i2c-dev");
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* what = std::getenv(kChildVariable)) return Child(what);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
