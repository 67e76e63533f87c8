// The byte-port suite over the in-process simulated gateway and the POSIX
// serial port on the gateway emulator's pseudo-terminal; serial port names,
// lock files and the adapters listed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cli/ports_command.h"
#include "core/gateway.h"
#include "emulator/pty_gateway.h"
#include "emulator/sim_port.h"
#include "os/serial_port.h"
#include "posix/lock_files.h"
#include "byte_port_suite.h"
#include "temp_folder.h"

using namespace corvalen;
using namespace corvalen::test;
namespace fs = std::filesystem;

namespace {

class PtyRig : public PortRig {
 public:
  PtyRig() {
    if (const Result<void> started = pty_.Start(); !started.ok()) throw std::runtime_error(started.reason());
    PortOpenResult r = OpenSerialPort(pty_.path(), &port_, LockFolder());
    if (!r.ok()) throw std::runtime_error(r.Reason());
  }
  BytePort& port() override { return *port_; }
  void Wait() override { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
  void Unplug() override {
    pty_.Unplug();
    for (int i = 0; i < 400 && pty_.master_fd() >= 0; ++i) Wait();
  }
  static std::string LockFolder() {
    static const test::TempFolder folder("corvalen-locks");
    return folder.path();
  }

 private:
  emu::PtyGateway pty_;
  std::unique_ptr<BytePort> port_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    EveryPort, BytePorts,
    ::testing::Values(PortKind{"Sim", [] { return std::make_unique<SimRig>(); }},
                      PortKind{"PosixOverPty", [] { return std::make_unique<PtyRig>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Serial ports: lock files, names, the adapters listed ------------------

namespace {

class SerialPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pty.Start().reason(), "");
  }
  std::string LockPath() const { return LockFilePath(pty.path(), locks); }
  void WriteLock(pid_t pid) { std::ofstream(LockPath()) << std::string(10 - std::to_string(pid).size(), ' ') << pid << "\n"; }

  test::TempFolder folder{"corvalen-serial"};
  const std::string locks = folder.path();
  emu::PtyGateway pty;
};

}  // namespace

TEST_F(SerialPorts, AUucpLockFileIsHonouredTakenAndGivenBack) {
  EXPECT_EQ(LockPath(), locks + "/LCK.." + pty.path().substr(5, 3) + "_" + pty.path().substr(9));

  // Another live process holds the port as terminal programs do.
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    pause();
    _exit(0);
  }
  WriteLock(holder);
  std::unique_ptr<BytePort> port;
  PortOpenResult refused = OpenSerialPort(pty.path(), &port, locks);
  EXPECT_EQ(refused.step, PortOpenStep::kOpen);
  EXPECT_NE(refused.Reason().find("in use by process " + std::to_string(holder)), std::string::npos)
      << refused.Reason();
  EXPECT_FALSE(port);

  // Once that process has gone its lock is stale: replaced by ours.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_TRUE(OpenSerialPort(pty.path(), &port, locks).ok());
  std::ifstream lock(LockPath());
  std::string text((std::istreambuf_iterator<char>(lock)), {});
  EXPECT_EQ(text.size(), 11u) << "ten characters and a newline";
  EXPECT_EQ(std::stoi(text), getpid());
  port.reset();
  EXPECT_FALSE(fs::exists(LockPath())) << "closing the port gives the lock back";
}

// What a lock file's bytes name, whatever program wrote them: text of any
// width first (a short text pid is four bytes too), a binary int only when
// the bytes are no decimal number.
TEST(LockFileContent, TextOfEveryWidthThenBinary) {
  auto binary = [](int pid) { return std::string(reinterpret_cast<const char*>(&pid), sizeof pid); };
  struct Case {
    std::string content;
    pid_t owner;
  } cases[] = {
      {"      4321\n", 4321},  {"7\n", 7},           {"42\n", 42},          {"301\n", 301},
      {"4321\n", 4321},        {"54321\n", 54321},   {"654321\n", 654321},  {"4194303\n", 4194303},
      {"301", 301},            {"\t 301 \n", 301},   {binary(301), 301},    {binary(4194303), 4194303},
      {"", 0},                 {"\n", 0},            {"garbage\n", 0},      {"301x\n", 0},
      {"30 1\n", 0},           {"99999999999\n", 0}, {binary(-5), 0},       {"-301\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LockFileOwner(c.content), c.owner) << "content '" << c.content << "'";
}

// A live process's lock refuses the port in each form; a dead one's, an empty
// or a garbled lock is replaced by ours (an empty one only after a second look,
// since its writer may not have written it yet).
TEST_F(SerialPorts, LockFilesOfEveryKindAreRead) {
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    pause();
    _exit(0);
  }
  pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  auto text = [](const char* format, pid_t pid) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, static_cast<int>(pid));
    return std::string(buffer);
  };
  auto binary = [](pid_t pid) {
    const int n = pid;
    return std::string(reinterpret_cast<const char*>(&n), sizeof n);
  };
  struct Case {
    std::string content;
    bool refused;
  } cases[] = {
      {text("%10d\n", holder), true}, {text("%d\n", holder), true}, {binary(holder), true},
      {text("%10d\n", dead), false},  {text("%d\n", dead), false},  {binary(dead), false},
      {"", false},                    {"garbage\n", false},
  };
  for (const Case& c : cases) {
    std::ofstream(LockPath(), std::ios::binary) << c.content;
    std::unique_ptr<BytePort> port;
    const PortOpenResult r = OpenSerialPort(pty.path(), &port, locks);
    EXPECT_EQ(r.ok(), !c.refused) << "lock '" << c.content << "': " << r.Reason();
    if (c.refused) {
      EXPECT_NE(r.Reason().find("in use by process " + std::to_string(holder)), std::string::npos) << r.Reason();
      EXPECT_TRUE(fs::exists(LockPath())) << "a live process's lock stays";
    }
    port.reset();
    fs::remove(LockPath());
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST_F(SerialPorts, APortWeMayNotOpenSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the pty to another user";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(9);
    std::unique_ptr<BytePort> port;
    PortOpenResult r = OpenSerialPort(pty.path(), &port, locks);
    _exit(r.step == PortOpenStep::kOpen && r.error == EACCES && r.Reason() == "Permission denied" ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SerialPortList, StableByIdNamesComeFirst) {
  test::TempFolder folder("corvalen-dev");
  const std::string dev = folder.path();
  fs::create_directories(dev + "/serial/by-id");
  for (const char* n : {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "rfcomm0", "tty", "null"})
    std::ofstream(dev + "/" + n).put('\0');
  fs::create_symlink("../../ttyUSB0", dev + "/serial/by-id/usb-FTDI_FT232R_A10K5ZQB-if00-port0");
  fs::create_symlink("../../ttyACM0", dev + "/serial/by-id/usb-Arduino__www.arduino.cc__0043-if00");
  EXPECT_EQ(ListSerialPorts(dev),
            (std::vector<std::string>{dev + "/serial/by-id/usb-Arduino__www.arduino.cc__0043-if00",
                                      dev + "/serial/by-id/usb-FTDI_FT232R_A10K5ZQB-if00-port0",
                                      dev + "/rfcomm0", dev + "/ttyACM0", dev + "/ttyUSB0", dev + "/ttyUSB1"}));
  // A by-id name locks the device it points to.
  EXPECT_EQ(LockFilePath(dev + "/serial/by-id/usb-FTDI_FT232R_A10K5ZQB-if00-port0", "/x"),
            LockFilePath(dev + "/ttyUSB0", "/x"));
  EXPECT_EQ(LockFilePath("/dev/ttyUSB0", "/x"), "/x/LCK..ttyUSB0");
}

// Each port once, by its stable name where it has one, with the USB codes
// and strings of the device its tty hangs under, as sysfs lays them out.
TEST(SerialPortList, EachPortOnceWithItsUsbDevice) {
  test::TempFolder folder("corvalen-dev");
  const std::string dev = folder / "dev", sys = folder / "sys";
  fs::create_directories(dev + "/serial/by-id");
  for (const char* n : {"ttyUSB0", "ttyUSB1", "ttyACM0"}) std::ofstream(dev + "/" + n).put('\0');
  fs::create_symlink("../../ttyUSB0", dev + "/serial/by-id/usb-FTDI_FT232R_A10K5ZQB-if00-port0");
  struct Usb {
    const char* tty;
    const char* device;  // under sys/devices
    const char* vendor;
    const char* product;
    const char* manufacturer;
    const char* name;
  } usb[] = {{"ttyUSB0", "pci0/usb1/1-1", "0403", "6001", "FTDI", "FT232R USB UART"},
             {"ttyACM0", "pci0/usb1/1-2", "2341", "0043", "Arduino (www.arduino.cc)", ""}};
  for (const Usb& u : usb) {
    const std::string at = sys + "/devices/" + u.device;
    fs::create_directories(at + "/" + fs::path(u.device).filename().string() + ":1.0/tty/" + u.tty);
    std::ofstream(at + "/idVendor") << u.vendor << "\n";
    std::ofstream(at + "/idProduct") << u.product << "\n";
    std::ofstream(at + "/manufacturer") << u.manufacturer << "\n";
    if (*u.name) std::ofstream(at + "/product") << u.name << "\n";
    fs::create_directories(sys + "/class/tty/" + u.tty);
    fs::create_symlink(at + "/" + fs::path(u.device).filename().string() + ":1.0", sys + "/class/tty/" + u.tty + "/device");
  }
  const std::vector<SerialPortInfo> ports = DescribeSerialPorts(dev, sys);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].by_id, dev + "/serial/by-id/usb-FTDI_FT232R_A10K5ZQB-if00-port0");
  EXPECT_EQ(fs::path(ports[0].device).filename(), "ttyUSB0");
  EXPECT_EQ(ports[0].vendor_id + ":" + ports[0].product_id, "0403:6001");
  EXPECT_EQ(ports[0].manufacturer + "/" + ports[0].product, "FTDI/FT232R USB UART");
  EXPECT_EQ(ports[1].device, dev + "/ttyACM0");
  EXPECT_EQ(ports[1].by_id, "");
  EXPECT_EQ(ports[1].vendor_id + ":" + ports[1].product_id, "2341:0043");
  EXPECT_EQ(cli::UsbSerialChip(ports[1].vendor_id, ports[1].product_id), "Arduino Uno (ATmega16U2)");
  EXPECT_EQ(ports[2].device, dev + "/ttyUSB1");
  EXPECT_EQ(ports[2].vendor_id, "") << "no USB device behind it";
  for (const auto& [codes, chip] : std::vector<std::pair<std::pair<const char*, const char*>, const char*>>{
           {{"1a86", "7523"}, "CH340"}, {{"10c4", "ea60"}, "CP210x"}, {{"067b", "2303"}, "PL2303"},
           {{"0403", "6015"}, "FTDI FT-X"}, {{"0403", "beef"}, "FTDI"}, {{"dead", "beef"}, ""}})
    EXPECT_EQ(cli::UsbSerialChip(codes.first, codes.second), chip) << codes.first << ":" << codes.second;
}
