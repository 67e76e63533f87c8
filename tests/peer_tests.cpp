// Real 1-Wire programs that nobody here wrote, against the simulated
// adapters on a pseudo-terminal: OWFS's owserver (its DS2480B driver, and
// its passive DS9097 driver) with owdir, owread and owwrite, and digitemp's
// two serial builds; and owserver's DS9490 driver through libusb against the
// DS2490 emulator served as a USB device by umockdev, and its DS2482 driver
// through i2c-dev against the DS2482 emulator served as /dev/i2c-1. What they list, read
// and write must be what the chip models hold: the emulators then behave as
// the adapters those programs were written for. The serial clients get a
// tcdrain that waits as a UART would (tests/support/slow_tcdrain.c).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/onewire.h"
#include "emulator/bus_control.h"
#include "emulator/ds2430_device.h"
#include "emulator/ds2482_emulator.h"
#include "emulator/ds2490_emulator.h"
#include "emulator/eeprom_devices.h"
#include "emulator/onewire_bus.h"
#include "process.h"
#include "sim_process.h"
#if CORVALEN_UMOCKDEV
#include "support/umockdev_ds2482.h"
#include "support/umockdev_ds2490.h"
#endif
#include "temp_folder.h"

using namespace corvalen::test;

namespace {

struct Chip {
  const char* chip;
  const char* rom;   // 14 digits, the CRC added
  const char* owfs;  // OWFS's name of it
  int memory;        // bytes, 0 where OWFS has no driver for the family
  const char* data;
};

const Chip kChips[] = {
    {"ds2430", "14D4C3B2A10000", "14.D4C3B2A10000", 32, "436F7276616C656E"},
    {"ds2431", "2D5A1B00000000", "2D.5A1B00000000", 128, "48656C6C6F2C20313F"},
    {"ds2433", "23112233445566", "23.112233445566", 512, "0102E3E30405"},
    {"ds28ec20", "43010203040507", "43.010203040507", 2560, "A5A55A5A"},
    {"ds2502", "09010203040506", "09.010203040506", 128, "0102030405"},
    {"ds2501", "11010203040508", "11.010203040508", 0, "0707"},
};

std::vector<std::string> SimArgs(const std::string& adapter) {
  std::vector<std::string> args = {"--adapter", adapter};
  for (const Chip& c : kChips) {
    for (const char* a : {"--chip", c.chip, "--rom", c.rom, "--data", c.data}) args.push_back(a);
  }
  return args;
}

std::vector<uint8_t> Expected(const Chip& c) {
  std::vector<uint8_t> bytes(c.memory, 0xFF);
  const std::string hex = c.data;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes[i / 2] = static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

int FreeTcpPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// A client with the waiting tcdrain.
std::vector<std::string> Client(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/env", std::string("LD_PRELOAD=") + CORVALEN_SLOW_TCDRAIN});
  return argv;
}

// owserver in the foreground on `port`, until stopped; with the waiting
// tcdrain, or with `environment` instead when one is given.
class Owserver {
 public:
  Owserver(const std::vector<std::string>& device, int port, const std::vector<std::string>& environment = {}) {
    const char* program = access("/usr/sbin/owserver", X_OK) == 0 ? "/usr/sbin/owserver" : "/usr/bin/owserver";
    std::vector<std::string> argv = Client({program});
    if (!environment.empty()) {
      argv = {"/usr/bin/env"};
      argv.insert(argv.end(), environment.begin(), environment.end());
      argv.push_back(program);
    }
    argv.insert(argv.end(), device.begin(), device.end());
    for (const std::string& a : {std::string("-p"), std::to_string(port), std::string("--foreground"),
                                 std::string("--error_level=0")})
      argv.push_back(a);
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Owserver() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct Peer {
  const char* adapter;                 // corvalen-gateway-sim's and corvalen-cli's word
  std::vector<std::string> owserver;   // how owserver is told of the device (the pty follows)
  const char* digitemp;
};

class Peers : public ::testing::TestWithParam<Peer> {};

// The tcdrain the clients are given returns only once each write would
// have left the line at the terminal's rate and framing, the writes queued
// one behind the other: 40 bytes at 9600 baud 8N1 take 41.6 ms, whatever
// the pty itself does.
TEST(LineTimeTcdrain, WaitsForEveryWritesLineTime) {
  void* shim = dlopen(CORVALEN_SLOW_TCDRAIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(shim, nullptr) << dlerror();
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  using DrainFn = int (*)(int);
  const auto shim_write = reinterpret_cast<WriteFn>(dlsym(shim, "write"));
  const auto shim_drain = reinterpret_cast<DrainFn>(dlsym(shim, "tcdrain"));
  ASSERT_TRUE(shim_write && shim_drain);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  cfmakeraw(&t);
  cfsetospeed(&t, B9600);
  cfsetispeed(&t, B9600);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
  const uint8_t bytes[20] = {};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(shim_write(slave, bytes, sizeof bytes), 20);
  ASSERT_EQ(shim_write(slave, bytes, sizeof bytes), 20);
  ASSERT_EQ(shim_drain(slave), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(40 * 10 * 1000000 / 9600));
  close(slave);
  close(master);
  dlclose(shim);
}

TEST_P(Peers, OwfsListsReadsAndWritesEveryChip) {
  SimProcess sim(SimArgs(GetParam().adapter));
  const std::string pty = sim.Line();
  ASSERT_FALSE(pty.empty());
  const int port = FreeTcpPort();
  std::vector<std::string> device = GetParam().owserver;
  device.back() += pty;
  Owserver server(device, port);
  const std::string at = std::to_string(port);

  // owserver takes a moment to find its adapter and the bus.
  ProcessResult dir;
  for (int tries = 0; tries < 100; ++tries) {
    dir = RunProcess({"/usr/bin/owdir", "-s", at, "/"});
    if (dir.exit_code == 0 && dir.out.find("/14.") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (const Chip& c : kChips) EXPECT_NE(dir.out.find(std::string("/") + c.owfs), std::string::npos) << c.owfs << "\n" << dir.out;

  for (const Chip& c : kChips) {
    if (c.memory == 0) continue;
    const ProcessResult read = RunProcess({"/usr/bin/owread", "-s", at, std::string("/") + c.owfs + "/memory"});
    ASSERT_EQ(read.exit_code, 0) << c.owfs << ": " << read.err;
    EXPECT_EQ(std::vector<uint8_t>(read.out.begin(), read.out.end()), Expected(c)) << c.owfs;
  }

  const std::string page(32, 'Q');
  const ProcessResult write =
      RunProcess({"/usr/bin/owwrite", "-s", at, "/2D.5A1B00000000/pages/page.2", page});
  ASSERT_EQ(write.exit_code, 0) << write.err;
  server.Stop();
  // What OWFS wrote is in the model: this tool reads it back through the
  // same adapter.
  const ProcessResult back = RunProcess({CORVALEN_CLI, "--port", pty, "--adapter", GetParam().adapter, "--rom",
                                         "2D5A1B00000000", "read", "--offset", "64", "--size", "32", "-o", "-"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(back.out, page);
}

TEST_P(Peers, DigitempListsEveryRom) {
  SimProcess sim(SimArgs(GetParam().adapter));
  const std::string pty = sim.Line();
  ASSERT_FALSE(pty.empty());
  TempFolder dir;
  const ProcessResult walk =
      RunProcess(Client({std::string("/usr/bin/") + GetParam().digitemp, "-s", pty, "-w", "-c", dir / "digitemprc"}));
  ASSERT_EQ(walk.exit_code, 0) << walk.out << walk.err;
  for (const Chip& c : kChips) {
    // digitemp prints a code as 16 digits, byte 0 first, the CRC last.
    EXPECT_NE(walk.out.find(c.rom), std::string::npos) << c.rom << "\n" << walk.out;
  }
}

// owdir until `name` is listed (owserver takes a moment to find its
// adapter and the bus).
ProcessResult ListUntil(const std::string& at, const std::string& name) {
  ProcessResult dir;
  for (int tries = 0; tries < 100; ++tries) {
    dir = RunProcess({"/usr/bin/owdir", "-s", at, "/"});
    if (dir.exit_code == 0 && dir.out.find(name) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return dir;
}

// owserver -u: OWFS's DS9490 driver finds the emulated 04FA:2490 through
// libusb, resets and searches the bus through it, reads the memory of every
// chip family it has a driver for, byte for byte what the models hold, and
// writes a DS2431 page and a DS2430's memory, all by the DS2490's vendor requests, FIFOs and
// status packets.
TEST(OwfsOverUsb, OwserverListsReadsAndWritesThroughTheDs2490) {
#if !CORVALEN_UMOCKDEV
  GTEST_SKIP() << "built without umockdev's development files (scripts/install-deps.sh installs them)";
#else
  if (!UmockdevAvailable()) GTEST_SKIP() << "umockdev is not installed (scripts/install-deps.sh installs it)";
  namespace emu = corvalen::emu;
  emu::OneWireBus bus;
  const Chip& ds2430 = kChips[0];
  const Chip& ds2431 = kChips[1];
  for (const Chip& c : kChips) {
    emu::OneWireDevice& dev = bus.AddChip(*corvalen::ParseRomCode(c.rom));
    if (c.memory > 0) emu::SetMemory(dev, Expected(c));
  }
  auto& eeprom = static_cast<emu::Ds2430Device&>(*bus.Find(*corvalen::ParseRomCode(ds2430.rom)));
  auto& pages = static_cast<emu::ScratchpadEepromDevice&>(*bus.Find(*corvalen::ParseRomCode(ds2431.rom)));

  emu::Ds2490Emulator adapter(bus);
  UmockdevDs2490 usb(adapter);
  ASSERT_TRUE(usb.ok()) << usb.error();
  const int port = FreeTcpPort();
  Owserver server({"-u"}, port, usb.Environment());
  const std::string at = std::to_string(port);

  const ProcessResult dir = ListUntil(at, std::string("/") + kChips[std::size(kChips) - 1].owfs);
  for (const Chip& c : kChips) {
    EXPECT_NE(dir.out.find(std::string("/") + c.owfs), std::string::npos) << c.owfs << "\n" << dir.out;
  }
  for (const Chip& c : kChips) {
    if (c.memory == 0) continue;
    const ProcessResult read = RunProcess({"/usr/bin/owread", "-s", at, std::string("/") + c.owfs + "/memory"});
    ASSERT_EQ(read.exit_code, 0) << c.owfs << ": " << read.err;
    EXPECT_EQ(std::vector<uint8_t>(read.out.begin(), read.out.end()), Expected(c)) << c.owfs;
  }

  const std::string page(32, 'Q');
  const ProcessResult write = RunProcess({"/usr/bin/owwrite", "-s", at, std::string("/") + ds2431.owfs + "/pages/page.2", page});
  ASSERT_EQ(write.exit_code, 0) << write.err;
  const std::string text = "DS9490R!";  // not what the chip held
  const ProcessResult write_eeprom = RunProcess({"/usr/bin/owwrite", "-s", at, std::string("/") + ds2430.owfs + "/memory", text});
  ASSERT_EQ(write_eeprom.exit_code, 0) << write_eeprom.err;
  // OWFS reads it back from the chip, past its cache.
  const ProcessResult back =
      RunProcess({"/usr/bin/owread", "-s", at, std::string("/uncached/") + ds2430.owfs + "/memory"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(back.out.substr(0, text.size()), text);
  server.Stop();
  usb.With([&](emu::Ds2490Emulator&) {
    // Long after the last copy's programming time, which a chip's model
    // ends at the bus's next activity.
    bus.Settle(std::numeric_limits<int64_t>::max() / 2);
    EXPECT_EQ(std::string(pages.memory.begin() + 64, pages.memory.begin() + 96), page);
    EXPECT_EQ(std::string(eeprom.eeprom.begin(), eeprom.eeprom.begin() + text.size()), text);
  });
#endif
}

// owserver --i2c=/dev/i2c-1: OWFS's DS2482 driver finds the emulated
// DS2482-100 at 18h through i2c-dev, and lists, reads and writes every
// chip family it knows through it; what it reads is what the models hold,
// what it writes lands in them.
TEST(OwfsOverI2c, OwserverListsReadsAndWritesEveryChipThroughTheDs2482) {
#if !CORVALEN_UMOCKDEV
  GTEST_SKIP() << "built without umockdev's development files (scripts/install-deps.sh installs them)";
#else
  if (!UmockdevAvailable()) GTEST_SKIP() << "umockdev is not installed (scripts/install-deps.sh installs it)";
  namespace emu = corvalen::emu;
  emu::OneWireBus bus;
  for (const Chip& c : kChips) {
    emu::OneWireDevice& dev = bus.AddChip(*corvalen::ParseRomCode(c.rom));
    if (c.memory > 0) emu::SetMemory(dev, Expected(c));
  }
  emu::Ds2482Emulator adapter(bus);
  UmockdevDs2482 i2c(adapter);
  ASSERT_TRUE(i2c.ok()) << i2c.error();
  const int port = FreeTcpPort();
  Owserver server({std::string("--i2c=") + UmockdevDs2482::kNode}, port, i2c.Environment());
  const std::string at = std::to_string(port);

  const ProcessResult dir = ListUntil(at, std::string("/") + kChips[std::size(kChips) - 1].owfs);
  for (const Chip& c : kChips) EXPECT_NE(dir.out.find(std::string("/") + c.owfs), std::string::npos) << c.owfs << "\n" << dir.out;
  for (const Chip& c : kChips) {
    if (c.memory == 0) continue;
    const ProcessResult read = RunProcess({"/usr/bin/owread", "-s", at, std::string("/") + c.owfs + "/memory"});
    ASSERT_EQ(read.exit_code, 0) << c.owfs << ": " << read.err;
    EXPECT_EQ(std::vector<uint8_t>(read.out.begin(), read.out.end()), Expected(c)) << c.owfs;
  }
  const Chip& ds2430 = kChips[0];
  const Chip& ds2431 = kChips[1];
  const std::string page(32, 'I');
  const ProcessResult write = RunProcess({"/usr/bin/owwrite", "-s", at, std::string("/") + ds2431.owfs + "/pages/page.2", page});
  ASSERT_EQ(write.exit_code, 0) << write.err;
  const std::string text = "DS2482-1";  // not what the chip held
  const ProcessResult write_eeprom = RunProcess({"/usr/bin/owwrite", "-s", at, std::string("/") + ds2430.owfs + "/memory", text});
  ASSERT_EQ(write_eeprom.exit_code, 0) << write_eeprom.err;
  const ProcessResult back =
      RunProcess({"/usr/bin/owread", "-s", at, std::string("/uncached/") + ds2430.owfs + "/memory"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(back.out.substr(0, text.size()), text);
  server.Stop();
  i2c.With([&](emu::Ds2482Emulator&) {
    bus.Settle(std::numeric_limits<int64_t>::max() / 2);
    auto& pages = static_cast<emu::ScratchpadEepromDevice&>(*bus.Find(*corvalen::ParseRomCode(ds2431.rom)));
    auto& eeprom = static_cast<emu::Ds2430Device&>(*bus.Find(*corvalen::ParseRomCode(ds2430.rom)));
    EXPECT_EQ(std::string(pages.memory.begin() + 64, pages.memory.begin() + 96), page);
    EXPECT_EQ(std::string(eeprom.eeprom.begin(), eeprom.eeprom.begin() + text.size()), text);
  });
#endif
}

// A DS2482-800: OWFS finds its eight channels and the chip on each
// through Channel Select, and reads it from the channel it is on.
TEST(OwfsOverI2c, OwserverFindsTheChannelsOfADs2482_800) {
#if !CORVALEN_UMOCKDEV
  GTEST_SKIP() << "built without umockdev's development files (scripts/install-deps.sh installs them)";
#else
  if (!UmockdevAvailable()) GTEST_SKIP() << "umockdev is not installed (scripts/install-deps.sh installs it)";
  namespace emu = corvalen::emu;
  emu::OneWireBus first, fourth;
  const Chip& ds2430 = kChips[0];
  const Chip& ds2431 = kChips[1];
  emu::SetMemory(first.AddChip(*corvalen::ParseRomCode(ds2430.rom)), Expected(ds2430));
  emu::SetMemory(fourth.AddChip(*corvalen::ParseRomCode(ds2431.rom)), Expected(ds2431));
  emu::Ds2482Emulator adapter({&first, nullptr, nullptr, &fourth});
  UmockdevDs2482 i2c(adapter);
  ASSERT_TRUE(i2c.ok()) << i2c.error();
  const int port = FreeTcpPort();
  Owserver server({std::string("--i2c=") + UmockdevDs2482::kNode}, port, i2c.Environment());
  const std::string at = std::to_string(port);
  const ProcessResult dir = ListUntil(at, "/bus.7");
  for (int k = 0; k < 8; ++k) EXPECT_NE(dir.out.find("/bus." + std::to_string(k)), std::string::npos) << dir.out;
  for (const auto& [bus, chip] : {std::pair{"/bus.0/", &ds2430}, std::pair{"/bus.3/", &ds2431}}) {
    const ProcessResult list = RunProcess({"/usr/bin/owdir", "-s", at, bus});
    EXPECT_NE(list.out.find(chip->owfs), std::string::npos) << bus << "\n" << list.out;
    const ProcessResult read = RunProcess({"/usr/bin/owread", "-s", at, std::string(bus) + chip->owfs + "/memory"});
    ASSERT_EQ(read.exit_code, 0) << chip->owfs << ": " << read.err;
    EXPECT_EQ(std::vector<uint8_t>(read.out.begin(), read.out.end()), Expected(*chip)) << chip->owfs;
  }
  const ProcessResult elsewhere = RunProcess({"/usr/bin/owdir", "-s", at, "/bus.1/"});
  EXPECT_EQ(elsewhere.out.find(ds2431.owfs), std::string::npos) << elsewhere.out;
#endif
}

// The NVRAMs and the DS28E04 written by this tool through the DS2480B, then
// read by OWFS past its cache: both see the same bytes, and nothing else of
// the memory changed.
TEST(OwfsAfterCorvalen, ReadsWhatCorvalenWroteToTheNvramsAndTheDs28e04) {
  struct Written { const char* chip; const char* rom; const char* owfs; int memory; int offset; const char* hex; };
  const Written chips[] = {
      {"ds1992", "08A1A2A3A4A5A6", "08.A1A2A3A4A5A6", 128, 0x1E, "C0FFEE"},
      {"ds1993", "06B1B2B3B4B5B6", "06.B1B2B3B4B5B6", 512, 0x100, "0A0B0C0D"},
      {"ds2423", "1DC1C2C3C4C5C6", "1D.C1C2C3C4C5C6", 512, 0x1F0, "E3E3E3"},
      {"ds28e04", "1CD1D2D3D4D5D6", "1C.D1D2D3D4D5D6", 512, 0x3F, "5152"},
  };
  std::vector<std::string> args = {"--adapter", "ds2480b"};
  for (const Written& c : chips)
    for (const char* a : {"--chip", c.chip, "--rom", c.rom}) args.push_back(a);
  SimProcess sim(args);
  const std::string pty = sim.Line();
  ASSERT_FALSE(pty.empty());
  for (const Written& c : chips) {
    const ProcessResult w = RunProcess({CORVALEN_CLI, "--port", pty, "--adapter", "ds2480b", "--rom", c.rom, "write",
                                        "--offset", std::to_string(c.offset), "--hex", c.hex, "--no-backup"});
    ASSERT_EQ(w.exit_code, 0) << c.chip << ": " << w.out << w.err;
  }
  const int port = FreeTcpPort();
  Owserver server({"-d", pty}, port);
  const std::string at = std::to_string(port);
  ProcessResult dir;
  for (int tries = 0; tries < 100; ++tries) {
    dir = RunProcess({"/usr/bin/owdir", "-s", at, "/"});
    if (dir.exit_code == 0 && dir.out.find("/1C.") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (const Written& c : chips) {
    std::vector<uint8_t> want(c.memory, 0xFF);
    const std::string hex = c.hex;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      want[c.offset + i / 2] = static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
    const ProcessResult read =
        RunProcess({"/usr/bin/owread", "-s", at, std::string("/uncached/") + c.owfs + "/memory"});
    ASSERT_EQ(read.exit_code, 0) << c.owfs << ": " << read.err;
    // OWFS's memory of a DS28E04 runs on through its registers, to 0225h.
    ASSERT_GE(read.out.size(), want.size()) << c.owfs;
    EXPECT_EQ(std::vector<uint8_t>(read.out.begin(), read.out.begin() + c.memory), want) << c.owfs;
  }
}

INSTANTIATE_TEST_SUITE_P(, Peers,
                         ::testing::Values(Peer{"ds2480b", {"-d", ""}, "digitemp_DS9097U"},
                                           Peer{"passive", {"--passive="}, "digitemp_DS9097"}),
                         [](const auto& info) { return std::string(info.param.adapter); });

}  // namespace
