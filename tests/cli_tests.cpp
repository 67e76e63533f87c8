// corvalen-cli as a process, as scripts run it: against the gateway emulator
// on a pseudo-terminal (whose chips the test then inspects) and against the
// built-in SIM. Every command's main path, the verification that catches a
// write that did not take, backups, the lock's consent, and the exit codes.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/options.h"
#include "cli_support.h"
#include "core/hex_text.h"
#include "core/nvram.h"
#include "core/onewire.h"
#include "emulator/nvram_devices.h"
#include "emulator/pty_gateway.h"
#include "process.h"
#include "sim_process.h"
#include "temp_folder.h"

using namespace corvalen;
using namespace corvalen::cli;
using namespace corvalen::test;
namespace fs = std::filesystem;

namespace {

class Cli : public ::testing::Test, protected EmulatedGateway {
 protected:
  void SetUp() override {
    ASSERT_EQ(Start().reason(), "");
  }
  // Runs corvalen-cli on the emulator's pty, backups into the test's folder.
  ProcessResult Run(std::vector<std::string> args, bool terminal = false, const std::string& answer = {}) {
    std::vector<std::string> argv = {CORVALEN_CLI, "--port", pty.path(), "--boot-wait", "0",
                                     "--backup-dir", backups.path(), "--adapter", adapter};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = RunProcess(argv, terminal, answer);
    Settle();
    return r;
  }
  std::vector<std::string> BackupFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(backups.path())) names.push_back(e.path().string());
    return names;
  }

  TempFolder backups{"corvalen-backups"};
  TempFolder files{"corvalen-cli-files"};
  std::string adapter = "gateway";  // what the pty answers as, and corvalen-cli is told
};

}  // namespace

TEST_F(Cli, ScanListsEveryCodeOneALineOrAsJson) {
  std::vector<RomCode> roms = {Add(0x1001).rom(), Add(0x1002).rom(), Add(0x1003).rom()};
  ProcessResult r = Run({"scan"});
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  EXPECT_EQ(Lines(r.out).size(), 3u);
  for (const RomCode& rom : roms) EXPECT_NE(r.out.find(RomHex(rom) + "\n"), std::string::npos);
  EXPECT_EQ(r.err, "") << "no progress when stderr is no terminal";
  ProcessResult json = Run({"scan", "--json"});
  EXPECT_EQ(json.out.rfind("{\"version\": 1, \"devices\": [{\"rom\": \"14", 0), 0u) << json.out;
  EXPECT_NE(json.out.find("\"family\": \"14\""), std::string::npos);
}

TEST_F(Cli, ReadPrintsTheWindowsLayoutOrSavesARawFile) {
  auto& d = Add(0x2001, 0x18);  // bytes 18..37: controls, a blank, punctuation
  ProcessResult r = Run({"read"});
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "0000: 18 19 1A 1B 1C 1D 1E 1F   |   ........") << "control characters print as '.'";
  EXPECT_EQ(lines[1], "0008: 20 21 22 23 24 25 26 27   |    !\"#$%&'");
  const std::string out = files / "d.bin";
  ASSERT_EQ(Run({"read", "-o", out}).exit_code, kExitOk);
  EXPECT_EQ(FileBytes(out), std::vector<uint8_t>(d.eeprom.begin(), d.eeprom.end()));
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    d.scratchpad[0] = 0x99;
  }
  ASSERT_EQ(Run({"read", "--scratchpad", "-o", out}).exit_code, kExitOk);
  EXPECT_EQ(FileBytes(out)[0], 0x99);
}

TEST_F(Cli, WriteBacksUpCopiesAndVerifies) {
  auto& d = Add(0x3001, 0x10);
  const std::string in = files / "new.bin";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(Bytes(32, 0xA0).data()), 32);
  ProcessResult r = Run({"write", in});
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  const auto eeprom = Chip(d, &emu::Ds2430Device::eeprom);
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin(), eeprom.end()), Bytes(32, 0xA0));
  const auto backups_made = BackupFiles();
  ASSERT_EQ(backups_made.size(), 1u);
  EXPECT_EQ(FileBytes(backups_made[0]), Bytes(32, 0x10)) << "the backup holds what was there before";
  EXPECT_NE(r.out.find("backup " + backups_made[0]), std::string::npos) << "and its path is printed";
  EXPECT_NE(backups_made[0].find(RomHex(d.rom())), std::string::npos) << "named by ROM code";
  EXPECT_NE(r.out.find("written, copied to EEPROM and verified"), std::string::npos);

  // Scratchpad only, without a backup: the EEPROM keeps its bytes.
  ASSERT_EQ(Run({"write", "--hex", Hex(Bytes(32, 0x50)), "--no-copy", "--no-backup"}).exit_code, kExitOk);
  EXPECT_EQ(Chip(d, &emu::Ds2430Device::scratchpad)[0], 0x50);
  EXPECT_EQ(Chip(d, &emu::Ds2430Device::eeprom)[0], 0xA0);
  EXPECT_EQ(BackupFiles().size(), 1u);
}

TEST_F(Cli, AWriteThatDidNotTakeIsCaughtByVerification) {
  auto& d = Add(0x4001, 0x00);
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    d.copy_does_not_take = true;  // the EEPROM keeps its bytes
    d.eeprom[3] = 0x77;           // one byte already as wanted
  }
  std::vector<uint8_t> wanted(32, 0xEE);
  wanted[3] = 0x77;
  ProcessResult r = Run({"write", "--hex", Hex(wanted)});
  EXPECT_EQ(r.exit_code, kExitVerify);
  EXPECT_NE(r.err.find("31 of 32 bytes differ"), std::string::npos) << r.err;
  const auto lines = Lines(r.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  address 00: wanted EE, read 00"), lines.end()) << r.out;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  address 1F: wanted EE, read 1F"), lines.end());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("  address", 0) == 0; }), 31);
  EXPECT_EQ(r.out.find("address 03"), std::string::npos);
  EXPECT_EQ(Run({"write", "--hex", Hex(wanted), "--no-verify"}).exit_code, kExitOk) << "unchecked, it cannot tell";
}

TEST_F(Cli, ALockIsNeverTakenWithoutConsent) {
  auto& d = Add(0x5001);
  const std::string reg = Hex(Bytes(8, 0x31));
  ProcessResult refused = Run({"register", "write", "--hex", reg, "--lock"});
  EXPECT_EQ(refused.exit_code, kExitRefused);
  EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
  EXPECT_FALSE(Chip(d, &emu::Ds2430Device::app_scratchpad)[0] == 0x31) << "nothing was written";

  ProcessResult declined = Run({"register", "write", "--hex", reg, "--lock"}, true, "no\n");
  EXPECT_EQ(declined.exit_code, kExitRefused);
  EXPECT_NE(declined.err.find("for good"), std::string::npos) << "asked on the terminal: " << declined.err;

  ProcessResult agreed = Run({"register", "write", "--hex", reg, "--lock"}, true, "yes\n");
  EXPECT_EQ(agreed.exit_code, kExitOk) << agreed.err;
  const auto reg_now = Chip(d, &emu::Ds2430Device::app_register);
  EXPECT_EQ(std::vector<uint8_t>(reg_now.begin(), reg_now.end()), Bytes(8, 0x31));
  ProcessResult status = Run({"status"});
  EXPECT_EQ(status.out, "FC (register locked)\n");
  ProcessResult read = Run({"register", "read"});
  EXPECT_EQ(Lines(read.out).at(0).substr(0, 29), "0000: 31 32 33 34 35 36 37 38");

  // A locked register takes no more writes: it is refused as locked before
  // a backup is made or a byte reaches the chip.
  const size_t backups_before = BackupFiles().size();
  const auto scratchpad_before = Chip(d, &emu::Ds2430Device::app_scratchpad);
  ProcessResult locked = Run({"register", "write", "--hex", Hex(Bytes(8, 0x60))});
  EXPECT_EQ(locked.exit_code, kExitRefused) << locked.err;
  EXPECT_NE(locked.err.find("locked (status FC)"), std::string::npos) << locked.err;
  EXPECT_EQ(locked.err.find("differ"), std::string::npos) << locked.err;
  EXPECT_EQ(BackupFiles().size(), backups_before) << "no backup of a write that is not made";
  EXPECT_EQ(Chip(d, &emu::Ds2430Device::app_scratchpad), scratchpad_before) << "nothing sent to the chip";
  ProcessResult json = Run({"register", "write", "--hex", Hex(Bytes(8, 0x60)), "--json"});
  EXPECT_EQ(json.exit_code, kExitRefused);
  EXPECT_NE(json.out.find("\"result\": \"locked\", \"locked\": true"), std::string::npos) << json.out;
}

TEST_F(Cli, TheDeviceMustBeNamedWhenThereAreSeveral) {
  const RomCode a = Add(0x6001).rom(), b = Add(0x6002).rom();
  ProcessResult r = Run({"status"});
  EXPECT_EQ(r.exit_code, kExitNoDevice);
  EXPECT_NE(r.err.find(RomHex(a)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(RomHex(b)), std::string::npos);
  EXPECT_EQ(Run({"--rom", RomHex(b), "status"}).exit_code, kExitOk);
  ProcessResult absent = Run({"--rom", RomHex(emu::MakeRom(0x6003)), "status"});
  EXPECT_EQ(absent.exit_code, kExitNoDevice);
  EXPECT_NE(absent.err.find("not on the bus"), std::string::npos);
}

TEST_F(Cli, ALinkThatFailsMidWriteNamesTheStepAndKeepsTheBackup) {
  auto& d = Add(0x7001, 0x20);
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    // Set-up, a search pass, the backup's two reads, then part of the write.
    pty.gateway().faults.line_gone_after_packets = pty.gateway().packets() + 1 + 194 + 45 + 45 + 20;
  }
  ProcessResult r = Run({"write", "--hex", Hex(Bytes(32, 0x90))});
  EXPECT_EQ(r.exit_code, kExitLink);
  EXPECT_NE(r.err.find(RomHex(d.rom()) + ": writing the scratchpad: "), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.find("(Input/output error)") != std::string::npos || r.err.find("(the line hung up") != std::string::npos)
      << "the port's own reason: " << r.err;
  const auto made = BackupFiles();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(FileBytes(made[0]), Bytes(32, 0x20));
}

TEST_F(Cli, WriteAllProgramsEveryDeviceAndGoesOnPastAFailure) {
  Add(0x8001);
  auto& worn = Add(0x8002);
  Add(0x8003);
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    worn.copy_does_not_take = true;
  }
  ProcessResult r = Run({"write", "--all", "--hex", Hex(Bytes(32, 0xC0)), "--no-backup"});
  EXPECT_EQ(r.exit_code, kExitSomeFailed);
  const auto lines = Lines(r.out);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.find("and verified") != std::string::npos; }), 2);
  EXPECT_NE(r.out.find(RomHex(worn.rom()) + " FAILED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 of 3 devices written"), std::string::npos);
}

TEST_F(Cli, UsageErrorsAndTheBuiltInGateway) {
  struct { std::vector<std::string> args; } bad[] = {
      {{"frobnicate"}}, {{"write"}}, {{"write", "--hex", "123"}}, {{"read", "--lock"}}, {{"--rom", "-1", "scan"}},
      {{"write", "--hex", "00"}},
      // An empty value (a script's unset variable) is no value, never "left out".
      {{"read", "-o", ""}}, {{"write", "--hex", "00", "--backup-dir", ""}}, {{"--port", "", "scan"}},
      {{"--rom", "", "status"}}, {{"--boot-wait", "", "scan"}}, {{"write", ""}}, {{"write", "", "--hex", "00"}},
  };
  for (auto& b : bad) {
    ProcessResult r = Run(b.args);
    EXPECT_EQ(r.exit_code, kExitUsage) << b.args[0] << ": " << r.err;
  }
  for (const char* help : {"--help", "help"}) {
    ProcessResult r = RunProcess({CORVALEN_CLI, help, "write"});
    EXPECT_EQ(r.exit_code, kExitOk);
    EXPECT_EQ(r.out.rfind("usage: corvalen-cli write", 0), 0u) << r.out;
  }
  EXPECT_EQ(RunProcess({CORVALEN_CLI, "--version"}).out.rfind("corvalen-cli ", 0), 0u);
  ProcessResult sim = RunProcess({CORVALEN_CLI, "--port", "SIM", "scan"});
  EXPECT_EQ(sim.exit_code, kExitOk);
  EXPECT_EQ(Lines(sim.out).size(), 2u) << "the built-in gateway has two devices";
  // The DS2490 behind SIM finds the same two; its port must name a USB device.
  ProcessResult usb_sim = RunProcess({CORVALEN_CLI, "--adapter", "ds2490", "--port", "SIM", "scan"});
  EXPECT_EQ(usb_sim.exit_code, kExitOk) << usb_sim.err;
  EXPECT_EQ(usb_sim.out, sim.out);
  ProcessResult not_usb = RunProcess({CORVALEN_CLI, "--adapter", "ds2490", "--port", "/dev/ttyUSB0", "scan"});
  EXPECT_EQ(not_usb.exit_code, kExitLink);
  EXPECT_NE(not_usb.err.find("a DS2490's port is usb, usb:BUS:DEV or its serial"), std::string::npos) << not_usb.err;
  ProcessResult nowhere = RunProcess({CORVALEN_CLI, "--port", "/dev/corvalen-no-such-port", "scan"});
  EXPECT_EQ(nowhere.exit_code, kExitLink);
  EXPECT_NE(nowhere.err.find("opening port /dev/corvalen-no-such-port: No such file or directory"), std::string::npos)
      << nowhere.err;
  // A Windows name opens its Linux device, and the message names it.
  ProcessResult com = RunProcess({CORVALEN_CLI, "--port", "COM200", "scan"});
  EXPECT_EQ(com.exit_code, kExitLink);
  EXPECT_NE(com.err.find("opening port COM200 (/dev/ttyS199): No such file or directory"), std::string::npos)
      << com.err;
}

// Only DS2430s are written: a device of another family on the same bus is
// named and left alone, and one DS2430 beside it is "the one device".
TEST_F(Cli, OtherFamiliesOnTheBusAreLeftAlone) {
  auto& chip = Add(0x9001, 0x00);
  RomCode thermometer = emu::MakeRom(0x9002);
  thermometer[0] = 0x28;
  thermometer[7] = Crc8(thermometer.data(), 7);
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.gateway().bus.Add(thermometer);
  }
  ProcessResult all = Run({"write", "--all", "--no-backup", "--hex", Hex(Bytes(32, 0x70))});
  EXPECT_EQ(all.exit_code, kExitOk) << all.err;
  EXPECT_NE(all.out.find(RomHex(thermometer) + " skipped: family 28 is not a DS2430"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("1 of 1 devices written"), std::string::npos);
  EXPECT_EQ(Run({"status"}).exit_code, kExitOk) << "the one DS2430 is chosen";
  ProcessResult named = Run({"--rom", RomHex(thermometer), "status"});
  EXPECT_EQ(named.exit_code, kExitNoDevice);
  EXPECT_NE(named.err.find("no DS2430"), std::string::npos) << named.err;
  EXPECT_EQ(Chip(chip, &emu::Ds2430Device::eeprom)[0], 0x70);
}

TEST_F(Cli, ADeviceThatGoesInTheMiddleOfItsCodeIsAFaultNotAnEmptyBus) {
  auto& d = Add(0xA001);
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    // The framed mode's probe (two read bytes), F0, then 20 bits of the search.
    d.LeaveAfterSlots(16 + 8 + 3 * 20);
  }
  ProcessResult r = Run({"scan"});
  EXPECT_EQ(r.exit_code, kExitLink);
  EXPECT_NE(r.err.find("stopped answering at bit 20"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Cli, ResultsThatCannotBeWrittenAreAnError) {
  Add(0xB001);
  ProcessResult r = RunProcess({"/bin/sh", "-c",
                                std::string(CORVALEN_CLI) + " --port " + pty.path() + " --boot-wait 0 scan > /dev/full"});
  EXPECT_EQ(r.exit_code, kExitFile);
  EXPECT_EQ(Run({"--boot-wait", "4294967296", "scan"}).exit_code, kExitUsage) << "no wrap-around to 0";
}

// The device on the 1-branch of the search's last turn leaves between two
// passes: the next pass can only find the first device again. Its code is
// never listed or written twice, and the command says the bus changed.
TEST_F(Cli, ADeviceThatLeavesDuringTheSearchIsNeverCountedTwice) {
  auto& stays = Add(0xC001);
  auto& leaves = Add(0xC003);  // differs from the first at bit 9
  const std::vector<uint8_t> before = Bytes(32, 0x40);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"scan"}, {"write", "--all", "--hex", Hex(Bytes(32, 0xD0))}, {"status"}}) {
    {
      std::lock_guard<std::mutex> lock(pty.mutex());
      leaves.LeaveAfterSlots(8 + 64 * 3 + 8);  // gone after the second pass's F0
    }
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, kExitLink) << args[0] << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(RomHex(stays.rom()) + " answered twice: the bus changed during the search"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find(RomHex(stays.rom())), std::string::npos) << "not listed: " << r.out;
    std::lock_guard<std::mutex> lock(pty.mutex());
    leaves.LeaveAfterSlots(-1);
  }
  EXPECT_TRUE(BackupFiles().empty()) << "nothing written";
  const auto eeprom = Chip(stays, &emu::Ds2430Device::eeprom);
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin(), eeprom.end()), before);
}

// A link that goes in the middle of write --all is the command's failure
// (exit 3), after the devices done and those not tried are named.
TEST_F(Cli, WriteAllStopsAtALinkFailureAndSaysWhatWasDone) {
  std::vector<RomCode> roms = {Add(0xD001).rom(), Add(0xD002).rom(), Add(0xD003).rom()};
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    // Set-up, three search passes, then the first device's write, copy and
    // verify, and part of the second's.
    pty.gateway().faults.line_gone_after_packets = pty.gateway().packets() + 1 + 3 * 194 + 200;
  }
  ProcessResult r = Run({"write", "--all", "--no-backup", "--hex", Hex(Bytes(32, 0xE0))});
  EXPECT_EQ(r.exit_code, kExitLink) << r.out << r.err;
  // In search order: one written, one failed, one not tried.
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0].substr(16), " written, copied to EEPROM and verified");
  EXPECT_EQ(lines[1].substr(16), " FAILED");
  EXPECT_EQ(lines[2], "1 of 3 devices written");
  EXPECT_EQ(lines[3].substr(16), " not tried");
  std::vector<std::string> named = {lines[0].substr(0, 16), lines[1].substr(0, 16), lines[3].substr(0, 16)};
  std::vector<std::string> all = {RomHex(roms[0]), RomHex(roms[1]), RomHex(roms[2])};
  std::sort(named.begin(), named.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(named, all) << "each device named once";
}

// The character column follows the locale: Windows-1251 as UTF-8 where the
// terminal takes UTF-8, '.' for every byte outside printable ASCII elsewhere.
TEST_F(Cli, TheCharacterColumnFollowsTheLocale) {
  auto& d = Add(0xE001);
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    const uint8_t text[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xE0, 0xE1, 0xE2, 0xFF};
    std::copy(std::begin(text), std::end(text), d.eeprom.begin());
  }
  const std::string command = std::string(CORVALEN_CLI) + " --port " + pty.path() + " --boot-wait 0 read";
  struct Case {
    const char* environment;
    std::string first_line_chars;
  } cases[] = {
      {"env -i LC_ALL=C.UTF-8", "АБВГабвя"},
      {"env -i LANG=C.UTF-8", "АБВГабвя"},
      {"env -i", "........"},
      {"env -i LC_ALL=C", "........"},
      {"env -i LANG=C.UTF-8 LC_CTYPE=POSIX", "........"},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunProcess({"/bin/sh", "-c", std::string(c.environment) + " " + command});
    ASSERT_EQ(r.exit_code, kExitOk) << c.environment << ": " << r.err;
    const std::string first = Lines(r.out).at(0);
    EXPECT_EQ(first.substr(first.find('|') + 4), c.first_line_chars) << c.environment;
  }
}

TEST_F(Cli, APortRefusedForItsPermissionsSaysHowToGetThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ProcessResult r = RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", CORVALEN_CLI,
                                "--port", pty.path(), "scan"});
  EXPECT_EQ(r.exit_code, kExitLink);
  EXPECT_NE(r.err.find("opening port " + pty.path() + ": Permission denied"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sudo usermod -aG dialout $USER"), std::string::npos) << r.err;
}

// A user who is not root, as the package is used: corvalen-gateway-sim and
// corvalen-cli both run as that user, with a home of their own, the lock
// files in the system's folder. Each run leaves the port as it found it, so
// the next one opens it too (root would open a port another left claimed),
// also after a run that was killed.
TEST(CliAsAUser, ScansTheSamePortOneRunAfterAnother) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as the user nobody";
  TempFolder home("corvalen-user");
  ASSERT_EQ(chown(home.path().c_str(), 65534, 65534), 0);
  // The programs where that user may run them, as a package installs them:
  // the build folder may be closed to other users.
  const std::string gateway_sim = home / "corvalen-gateway-sim", cli = home / "corvalen-cli";
  std::filesystem::copy_file(CORVALEN_GATEWAY_SIM, gateway_sim);
  std::filesystem::copy_file(CORVALEN_CLI, cli);
  const std::vector<std::string> as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                            "/usr/bin/env", "-i", "HOME=" + home.path(), "PATH=/usr/bin:/bin"};
  std::vector<std::string> sim_args(as_user.begin() + 1, as_user.end());
  sim_args.insert(sim_args.end(), {gateway_sim, "--devices", "2", "--link", home / "gateway"});
  SimProcess sim(sim_args, "/usr/bin/setpriv");
  const std::string pty = sim.Line();
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;
  for (int run = 1; run <= 2; ++run) {
    std::vector<std::string> argv = as_user;
    argv.insert(argv.end(), {cli, "--port", home / "gateway", "--boot-wait", "0", "scan"});
    const ProcessResult r = RunProcess(argv);
    ASSERT_EQ(r.exit_code, kExitOk) << "run " << run << ": " << r.err;
    EXPECT_EQ(Lines(r.out).size(), 2u) << "run " << run << ": " << r.out;
  }
  // A run killed while it holds the port gives nothing up itself; the
  // simulator sees it go, and the next run opens the port all the same.
  auto claimed = [&pty] {
    int excl = 0;
    const int fd = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);  // root opens a claimed line
    if (fd < 0 || ioctl(fd, TIOCGEXCL, &excl) != 0) excl = -1;
    if (fd >= 0) close(fd);
    return excl;
  };
  std::atomic<pid_t> killed{0};
  std::atomic<bool> ended{false};
  ProcessResult first;
  std::vector<std::string> argv = as_user;
  argv.insert(argv.end(), {cli, "--port", pty, "scan"});  // waits out a board's boot first
  std::thread run([&] {
    first = RunProcess(argv, false, {}, 60000, &killed);
    ended = true;
  });
  while (!ended && claimed() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!ended) kill(killed, SIGKILL);
  run.join();
  ASSERT_EQ(first.exit_code, -1) << "killed while it had the port: " << first.err;
  for (int i = 0; i < 1000 && claimed() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  argv = as_user;
  argv.insert(argv.end(), {cli, "--port", pty, "--boot-wait", "0", "scan"});
  const ProcessResult after = RunProcess(argv);
  EXPECT_EQ(after.exit_code, kExitOk) << after.err;
}

// ---- Every chip ------------------------------------------------------------

namespace {

// A chip the command line writes, and a range at an offset that crosses the
// end of a scratchpad (of a row on the DS2431), with what the write rewrites
// and so backs up: its whole rows, the DS2430's whole memory.
struct WritableChip {
  const char* name;
  uint8_t family;
  const char* offset;  // as typed: decimal or 0x hex
  int address, size;
  int rewritten_from, rewritten_size;
};

const WritableChip kWritableChips[] = {
    {"DS2430", 0x14, "29", 29, 2, 0, 32},
    {"DS2431/DS28E07", 0x2D, "0x1D", 0x1D, 5, 0x18, 16},
    {"DS2433", 0x23, "0x1d", 0x1D, 5, 0x1D, 5},
    {"DS28EC20", 0x43, "0x9FE", 0x9FE, 2, 0x9FE, 2},
    {"DS1992", 0x08, "0x1d", 0x1D, 5, 0x1D, 5},
    {"DS2423", 0x1D, "0x1d", 0x1D, 5, 0x1D, 5},
    {"DS28E04", 0x1C, "0x1d", 0x1D, 5, 0x1D, 5},
};

void PrintTo(const WritableChip& c, std::ostream* os) { *os << c.name; }

// Every chip through every adapter: the gateway, a DS2480B, a passive adapter.
class EveryChip : public Cli, public ::testing::WithParamInterface<std::tuple<WritableChip, std::string>> {
 protected:
  void SetUp() override {
    adapter = std::get<1>(GetParam());
    pty.SetAdapter(ParseAdapterChoice(adapter)->adapter);
    Cli::SetUp();
  }
};

// The words of every adapter on a serial line, in the adapter table's order.
std::vector<std::string> SerialAdapterWords() {
  std::vector<std::string> words;
  for (Adapter adapter : NamedAdapters(AdapterOpening::kSerialPort)) words.push_back(AdapterWord(adapter));
  return words;
}

std::string ParamName(const ::testing::TestParamInfo<std::tuple<WritableChip, std::string>>& info) {
  std::string name = std::get<0>(info.param).name;
  return name.substr(0, name.find('/')) + "_" + std::get<1>(info.param);
}

}  // namespace

// The one chip on the bus, whatever its family: a whole memory written from
// a file with its backup, a range at an offset (the rows it shares backed
// up and read back too), verify, read of a range, and info.
TEST_P(EveryChip, WriteVerifyReadAndInfo) {
  const WritableChip& c = std::get<0>(GetParam());
  const int size = ChipForFamily(c.family)->memory_size;
  emu::OneWireDevice& d = AddChip(c.family, 0x5A1B, 0x40);
  const std::string id = RomHex(d.rom());
  const std::vector<uint8_t> original = Bytes(size, 0x40), image = Bytes(size, 0x91);
  const std::string in = files / "image.bin";
  WriteBytes(in, image);

  ProcessResult whole = Run({"write", in});
  ASSERT_EQ(whole.exit_code, kExitOk) << whole.out << whole.err;
  EXPECT_NE(whole.out.find(id + " written, copied to EEPROM and verified"), std::string::npos) << whole.out;
  EXPECT_EQ(Memory(d, 0, size), image);
  ASSERT_EQ(BackupFiles().size(), 1u);
  EXPECT_EQ(FileBytes(BackupFiles()[0]), original) << "the backup holds the whole memory as it was";
  EXPECT_NE(BackupFiles()[0].find("-data.bin"), std::string::npos) << BackupFiles()[0];
  fs::remove(BackupFiles()[0]);

  const std::vector<uint8_t> part = Bytes(c.size, 0x0A);
  ProcessResult partial = Run({"write", "--offset", c.offset, "--hex", Hex(part)});
  ASSERT_EQ(partial.exit_code, kExitOk) << partial.out << partial.err;
  EXPECT_NE(partial.out.find(id + " " + std::to_string(c.size) + " bytes from "), std::string::npos) << partial.out;
  const std::vector<uint8_t> now = Splice(image, c.address, part);
  EXPECT_EQ(Memory(d, 0, size), now) << "the range written, every other byte kept";
  ASSERT_EQ(BackupFiles().size(), 1u);
  const auto rewritten = image.begin() + c.rewritten_from;
  EXPECT_EQ(FileBytes(BackupFiles()[0]), std::vector<uint8_t>(rewritten, rewritten + c.rewritten_size));
  if (c.rewritten_size < size) {
    const std::string start = HexText(static_cast<uint8_t>(c.rewritten_from >> 8)) +
                              HexText(static_cast<uint8_t>(c.rewritten_from));
    EXPECT_NE(BackupFiles()[0].find("-data-" + start + "h.bin"), std::string::npos) << BackupFiles()[0];
  }

  EXPECT_EQ(Run({"verify", "--offset", c.offset, "--hex", Hex(part)}).exit_code, kExitOk);
  std::vector<uint8_t> wrong = part;
  wrong.back() ^= 0xFF;
  ProcessResult differs = Run({"verify", "--offset", c.offset, "--hex", Hex(wrong)});
  EXPECT_EQ(differs.exit_code, kExitVerify);
  const int last = c.address + c.size - 1;
  const std::string address =
      (size > 256 ? HexText(static_cast<uint8_t>(last >> 8)) : "") + HexText(static_cast<uint8_t>(last));
  EXPECT_EQ(Lines(differs.out), std::vector<std::string>{"  address " + address + ": wanted " + HexText(wrong.back()) +
                                                         ", read " + HexText(part.back())});
  ProcessResult json = Run({"verify", "--offset", c.offset, "--hex", Hex(wrong), "--json"});
  EXPECT_NE(json.out.find("\"match\": false, \"differences\": [{\"address\": " + std::to_string(last)),
            std::string::npos)
      << json.out;

  ProcessResult read = Run({"read", "--offset", c.offset, "--size", std::to_string(c.size), "--json"});
  ASSERT_EQ(read.exit_code, kExitOk) << read.err;
  EXPECT_NE(read.out.find("\"offset\": " + std::to_string(c.address) + ", \"size\": " + std::to_string(c.size) +
                          ", \"data\": \"" + Hex(part) + "\""),
            std::string::npos)
      << read.out;
  ProcessResult info = Run({"info"});
  ASSERT_EQ(info.exit_code, kExitOk) << info.err;
  EXPECT_NE(info.out.find(std::string("\nchip: ") + c.name + "\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("memory: " + std::to_string(size) + " bytes"), std::string::npos) << info.out;
  EXPECT_NE(Run({"info", "--json"}).out.find("\"memory_size\": " + std::to_string(size)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cli, EveryChip,
                         ::testing::Combine(::testing::ValuesIn(kWritableChips),
                                            ::testing::ValuesIn(SerialAdapterWords())),
                         ParamName);

// What goes wrong with an adapter: each is said in its own words with the
// link's exit code, and nothing is written. A start that fails names the
// adapter and the port first.
// What a chip has beside its memory is shown, never driven: the DS2423's
// counters (a copy into page 12 counted by the chip), the DS28E04's PIO and
// conditional search registers.
TEST_F(Cli, InfoShowsTheDs2423sCountersAndTheDs28e04sPio) {
  auto& counter = static_cast<emu::Ds2423Device&>(AddChip(0x1D, 0x2423, 0x00));
  counter.counters[3] = 4096;
  ASSERT_EQ(Run({"--rom", RomHex(counter.rom()), "write", "--offset", "0x180", "--hex", "01"}).exit_code, kExitOk);
  ProcessResult info = Run({"--rom", RomHex(counter.rom()), "info"});
  ASSERT_EQ(info.exit_code, kExitOk) << info.err;
  EXPECT_NE(info.out.find("counters:\n  counter 12 (copies into page 12): 1\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  counter 15 (input B): 4096\n"), std::string::npos) << info.out;
  auto& pio = static_cast<emu::ScratchpadEepromDevice&>(AddChip(0x1C, 0x2804, 0x00));
  pio.memory[ds28e04::kPioState] = 0x02;
  info = Run({"--rom", RomHex(pio.rom()), "info"});
  ASSERT_EQ(info.exit_code, kExitOk) << info.err;
  EXPECT_NE(info.out.find("PIO:\n  PIO pins: P0 0, P1 1 (02h)\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("never driven"), std::string::npos) << info.out;
}

TEST_F(Cli, AnAdaptersFaultIsNamedAndNothingPassesForData) {
  struct Case {
    const char* adapter;
    void (*fault)(emu::PtyGateway&);
    const char* starting;  // the adapter as a failed start names it; null where the start goes well
    const char* says;
  } cases[] = {
      {"ds2480b", [](emu::PtyGateway& p) { p.ds2480b().faults.silent = true; }, "the DS2480B", "no DS2480B answered"},
      {"ds2480b", [](emu::PtyGateway& p) { p.ds2480b().faults.garbage = true; }, "the DS2480B",
       "something answered, but not as a DS2480B does"},
      {"ds2480b", [](emu::PtyGateway& p) { p.ds2480b().faults.shorted = true; }, nullptr, "the 1-Wire bus is shorted"},
      {"passive", [](emu::PtyGateway& p) { p.passive().faults.no_echo = true; }, "the passive adapter",
       "no echo: is the adapter wired?"},
      {"passive", [](emu::PtyGateway& p) { p.passive().faults.shorted = true; }, nullptr, "the 1-Wire bus is shorted"},
  };
  for (const Case& c : cases) {
    emu::PtyGateway adapter_pty(c.adapter == std::string("ds2480b") ? Adapter::kDs2480b : Adapter::kPassive);
    c.fault(adapter_pty);
    ASSERT_EQ(adapter_pty.Start().reason(), "");
    const std::string said =
        c.starting ? "corvalen-cli: setting up " + std::string(c.starting) + " on " + adapter_pty.path() + ": " + c.says
                   : c.says;
    for (const char* command : {"scan", "read"}) {
      const ProcessResult r = RunProcess({CORVALEN_CLI, "--port", adapter_pty.path(), "--adapter", c.adapter, command});
      EXPECT_EQ(r.exit_code, kExitLink) << c.says << ": " << r.err;
      if (c.starting) {
        EXPECT_EQ(r.err.rfind(said, 0), 0u) << r.err;
      } else {
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
      }
      EXPECT_EQ(r.out, "") << c.says;
    }
  }
  // Auto names every adapter it tried.
  emu::PtyGateway silent(Adapter::kDs2480b);
  silent.ds2480b().faults.silent = true;
  ASSERT_EQ(silent.Start().reason(), "");
  const ProcessResult r =
      RunProcess({CORVALEN_CLI, "--port", silent.path(), "--adapter", "auto", "--boot-wait", "0", "scan"});
  EXPECT_EQ(r.exit_code, kExitLink);
  EXPECT_EQ(Lines(r.err), std::vector<std::string>{"corvalen-cli: looking for an adapter on " + silent.path() +
                                                   ": no adapter answered: no gateway, no DS2480B answered, and "
                                                   "no echo: is the adapter wired?"});
}

// Where nothing ever answered as a gateway does (nothing at all, or an echo
// of the packets), the run says which options reach the other adapters; a
// gateway that answered and then fell silent is only said to have fallen
// silent, and an empty bus behind a gateway is an empty bus.
TEST_F(Cli, NoGatewayAnsweringPointsToTheOtherAdapters) {
  const std::string hint = "a DS2480B or a passive adapter needs --adapter ds2480b or --adapter passive, "
                           "or --adapter auto to look for one";
  // The run's last two lines (a note on how the gateway was spoken to may come first).
  auto last_two = [](const std::string& err) {
    const std::vector<std::string> lines = Lines(err);
    return lines.size() < 2 ? lines : std::vector<std::string>(lines.end() - 2, lines.end());
  };
  emu::PtyGateway ds2480b(Adapter::kDs2480b);
  ASSERT_EQ(ds2480b.Start().reason(), "");
  ProcessResult r = RunProcess({CORVALEN_CLI, "--port", ds2480b.path(), "--boot-wait", "0", "scan"});
  EXPECT_EQ(r.exit_code, kExitLink);
  EXPECT_EQ(last_two(r.err), (std::vector<std::string>{"corvalen-cli: scanning: no reply from the gateway",
                                                      "corvalen-cli: nothing answered as a gateway does: " + hint}));
  // A passive adapter echoes the packets: its echo of a read reads as ones,
  // which is no empty bus.
  emu::PtyGateway passive(Adapter::kPassive);
  {
    std::lock_guard<std::mutex> lock(passive.mutex());
    passive.gateway().bus.AddChip(emu::MakeFamilyRom(0x2D, 0x43));
  }
  ASSERT_EQ(passive.Start().reason(), "");
  r = RunProcess({CORVALEN_CLI, "--port", passive.path(), "--boot-wait", "1", "scan"});
  EXPECT_EQ(r.exit_code, kExitLink);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(last_two(r.err), (std::vector<std::string>{"corvalen-cli: scanning: what is on " + passive.path() +
                                                          " echoes the packets it is sent, as no gateway does",
                                                      "corvalen-cli: nothing answered as a gateway does: " + hint}));

  r = Run({"scan"});
  EXPECT_EQ(r.exit_code, kExitOk) << r.err;
  EXPECT_EQ(r.out + r.err, "") << "an empty bus";
  Add(0x6001);
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.gateway().faults.no_reply_from_packet = pty.gateway().packets() + 12;
  }
  r = Run({"scan"});
  EXPECT_EQ(r.exit_code, kExitLink);
  EXPECT_EQ(Lines(r.err), std::vector<std::string>{"corvalen-cli: scanning: no reply from the gateway"});
}

// --adapter auto without a boot wait: what it finds is what the commands
// then work through; the gateway's boot time (and the bytes its probe of a
// DS2480B or a passive adapter brought back) are no other adapter's.
TEST_F(Cli, WhatAutoFindsWorksWithoutABootWait) {
  for (Adapter which : {Adapter::kDs2480b, Adapter::kPassive}) {
    emu::PtyGateway p(which);
    {
      std::lock_guard<std::mutex> lock(p.mutex());
      auto& d = static_cast<emu::ScratchpadEepromDevice&>(p.gateway().bus.AddChip(emu::MakeFamilyRom(0x2D, 0x42)));
      d.memory[0] = 0x5A;
    }
    ASSERT_EQ(p.Start().reason(), "");
    const ProcessResult r =
        RunProcess({CORVALEN_CLI, "--port", p.path(), "--adapter", "auto", "--boot-wait", "0", "read", "--size", "1"});
    const std::string found = which == Adapter::kDs2480b ? "found a DS2480B at 115200 baud on " + p.path()
                                                         : "found a passive adapter on " + p.path();
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    EXPECT_EQ(Lines(r.err), std::vector<std::string>{"corvalen-cli: " + found});
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{"0000: 5A" + std::string(24, ' ') + "|   Z"}) << r.out;
  }
}

// A chip taken off the bus at any point of a write through an adapter: the
// write is done and verified, or the run fails, never both.
TEST_F(Cli, AChipLeavingMidWriteThroughAnAdapterIsNeverReportedWritten) {
  for (Adapter which : {Adapter::kDs2480b, Adapter::kPassive}) {
    for (int slots : {40, 400, 1200, 2600, 4000}) {
      emu::PtyGateway p(which);
      ASSERT_EQ(p.Start().reason(), "");
      emu::OneWireDevice* d = nullptr;
      {
        std::lock_guard<std::mutex> lock(p.mutex());
        d = &p.gateway().bus.AddChip(emu::MakeFamilyRom(0x2D, 0x99));
        d->LeaveAfterSlots(slots);
      }
      const std::vector<uint8_t> data = Bytes(16, 0x61);
      const ProcessResult r =
          RunProcess({CORVALEN_CLI, "--port", p.path(), "--adapter", which == Adapter::kDs2480b ? "ds2480b" : "passive",
                      "--backup-dir", backups.path(), "write", "--offset", "0", "--hex", Hex(data)});
      std::lock_guard<std::mutex> lock(p.mutex());
      p.gateway().Settle(emu::PtyGateway::NowUs() + 100000);
      const auto& chip = static_cast<emu::ScratchpadEepromDevice&>(*d);
      if (r.exit_code == kExitOk) {
        EXPECT_TRUE(std::equal(data.begin(), data.end(), chip.memory.begin())) << slots << ": " << r.out;
      } else {
        EXPECT_TRUE(r.exit_code == kExitNoDevice || r.exit_code == kExitLink || r.exit_code == kExitVerify)
            << slots << ": " << r.exit_code << " " << r.err;
        EXPECT_EQ(r.out.find("verified"), std::string::npos) << r.out;
      }
    }
  }
}

// A read of a range prints the window's layout from the range's address,
// its last line as short as the range.
TEST_F(Cli, ARangeIsDumpedFromItsAddress) {
  AddChip(0x23, 0x5A1C, 0x41);
  ProcessResult r = Run({"read", "--offset", "0x1FB", "--size", "4"});
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  EXPECT_EQ(Lines(r.out), std::vector<std::string>{"01FB: 3C 3D 3E 3F               |   <=>?"});
}

TEST_F(Cli, ScanNamesEachChipAndChoosingOneNeedsItsCode) {
  const RomCode ds2430 = Add(0x1101).rom();
  const RomCode ds2431 = AddChip(0x2D, 0x1102).rom(), ds2502 = AddChip(0x09, 0x1103).rom();
  const RomCode unknown = AddChip(0x28, 0x1104).rom();
  ProcessResult scan = Run({"scan"});
  ASSERT_EQ(scan.exit_code, kExitOk) << scan.err;
  const auto lines = Lines(scan.out);
  for (const std::string& line : {RomHex(ds2430), RomHex(ds2431) + "  DS2431/DS28E07", RomHex(ds2502) + "  DS2502/DS1982",
                                  RomHex(unknown) + "  unknown family 28"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << " in\n" << scan.out;
  }
  ProcessResult json = Run({"scan", "--json"});
  EXPECT_NE(json.out.find("{\"rom\": \"" + RomHex(ds2431) + "\", \"family\": \"2D\", \"chip\": \"DS2431/DS28E07\"}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"family\": \"28\", \"chip\": null}"), std::string::npos);

  ProcessResult several = Run({"info"});
  EXPECT_EQ(several.exit_code, kExitNoDevice);
  EXPECT_NE(several.err.find("3 memory chips on the bus"), std::string::npos) << several.err;
  EXPECT_NE(several.err.find(RomHex(ds2502) + "  DS2502"), std::string::npos) << several.err;
  EXPECT_EQ(Run({"--rom", RomHex(unknown), "read"}).exit_code, kExitNoDevice) << "a family this tool does not know";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"status"}, {"register", "read"},
                                               {"read", "--scratchpad"}}) {
    std::vector<std::string> named = {"--rom", RomHex(ds2431)};
    named.insert(named.end(), args.begin(), args.end());
    ProcessResult r = Run(named);
    EXPECT_EQ(r.exit_code, kExitNoDevice) << args[0];
    EXPECT_NE(r.err.find("is no DS2430 but a DS2431/DS28E07: " + args[0]), std::string::npos) << r.err;
  }
  EXPECT_EQ(Run({"status"}).out, "FF (register unlocked)\n") << "the one DS2430 among the others";
}

// Setting a protection byte cannot be undone: refused without --yes where
// nobody can be asked (nothing read for a backup, nothing written), declined
// on a terminal, set with --yes; the page it guards then keeps its bytes,
// and the write that tried says so.
TEST_F(Cli, SettingProtectionNeedsConsent) {
  struct Case {
    uint8_t family;
    const char* offset;
    int address;
    uint8_t code;
    const char* decoded;
    const char* guarded;  // an address in the page or block it guards
  } cases[] = {
      {0x2D, "0x80", 0x80, 0x55, "page 0: write-protected (55h)", "0x10"},
      {0x43, "0xA01", 0xA01, 0xAA, "block 1 (pages 8-15): EPROM mode, bits only clear (AAh)", "0x100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ChipForFamily(c.family)->name);
    emu::OneWireDevice& d = AddChip(c.family, 0x7100 + c.family);
    const std::string rom = RomHex(d.rom());
    const uint8_t before = Memory(d, c.address, 1)[0];
    const std::vector<std::string> write = {"--rom", rom, "write", "--offset", c.offset, "--hex", HexText(c.code)};

    ProcessResult refused = Run(write);
    EXPECT_EQ(refused.exit_code, kExitRefused);
    EXPECT_NE(refused.err.find(c.decoded), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("give --yes"), std::string::npos) << refused.err;
    ProcessResult declined = Run(write, true, "no\n");
    EXPECT_EQ(declined.exit_code, kExitRefused);
    EXPECT_NE(declined.err.find("can never be undone"), std::string::npos) << "asked: " << declined.err;
    EXPECT_EQ(Memory(d, c.address, 1)[0], before);
    EXPECT_TRUE(BackupFiles().empty());

    std::vector<std::string> agreed = write;
    agreed.push_back("--yes");
    ProcessResult set = Run(agreed);
    ASSERT_EQ(set.exit_code, kExitOk) << set.err;
    EXPECT_EQ(Memory(d, c.address, 1)[0], c.code);
    EXPECT_NE(Run({"--rom", rom, "info"}).out.find("  " + std::string(c.decoded) + "\n"), std::string::npos);

    // Bits set where the page holds 40h: a protected page and one in EPROM
    // mode both keep the byte.
    ProcessResult kept = Run({"--rom", rom, "write", "--no-backup", "--offset", c.guarded, "--hex", "FF"});
    EXPECT_EQ(kept.exit_code, kExitVerify);
    EXPECT_NE(kept.err.find("kept its byte at"), std::string::npos) << kept.err;
    for (const std::string& made : BackupFiles()) fs::remove(made);
  }
}

// DS2502 and DS2501: read, verified and described from their status
// memory, never written through the gateway's packets.
TEST_F(Cli, AddOnlyChipsAreReadAndNeverWrittenThroughThePackets) {
  for (uint8_t family : {uint8_t{0x09}, uint8_t{0x11}}) {
    const ChipDescription& chip = *ChipForFamily(family);
    SCOPED_TRACE(chip.name);
    auto& d = static_cast<emu::AddOnlyDevice&>(AddChip(family, 0x7200 + family, 0x30));
    {
      std::lock_guard<std::mutex> lock(pty.mutex());
      d.status[0] = 0xFD;  // page 1 write-protected
      d.status[1] = 0xFD;  // page 0 redirected to page 2
    }
    const std::string rom = RomHex(d.rom()), out = files / "eprom.bin";
    ASSERT_EQ(Run({"--rom", rom, "read", "-o", out}).exit_code, kExitOk);
    EXPECT_EQ(FileBytes(out), Bytes(chip.memory_size, 0x30));
    EXPECT_EQ(Run({"--rom", rom, "verify", out}).exit_code, kExitOk);
    ProcessResult info = Run({"--rom", rom, "info"});
    EXPECT_NE(info.out.find("  page 0: not write-protected, redirected to page 2\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  page 1: write-protected, not redirected\n"), std::string::npos) << info.out;

    ProcessResult write = Run({"--rom", rom, "write", out});
    EXPECT_EQ(write.exit_code, kExitRefused);
    EXPECT_NE(write.err.find("needs a 12 V programming pulse"), std::string::npos) << write.err;
    EXPECT_NE(write.err.find("--adapter ds2480b --vpp"), std::string::npos) << write.err;
    ProcessResult found = Run({"write", "--offset", "0", "--hex", "00"});  // the chip known only from the bus
    EXPECT_EQ(found.exit_code, kExitRefused) << found.err;
    EXPECT_TRUE(BackupFiles().empty());
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.gateway().bus.devices.clear();
  }
}

// info on an add-only chip names the adapter actually on the port.
class AddOnlyInfo : public Cli, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    adapter = GetParam();
    pty.SetAdapter(ParseAdapterChoice(adapter)->adapter);
    Cli::SetUp();
  }
};

TEST_P(AddOnlyInfo, NamesTheAdapterInUse) {
  AddChip(0x09, 0x7301, 0x30);
  ProcessResult info = Run({"info"});
  ASSERT_EQ(info.exit_code, kExitOk) << info.err;
  // Each adapter's own words for why it gives no pulse here, its name first.
  EXPECT_NE(info.out.find("under a 12 V pulse, not here: the " + AdapterName(ParseAdapterChoice(adapter)->adapter)),
            std::string::npos)
      << info.out;
}

INSTANTIATE_TEST_SUITE_P(Cli, AddOnlyInfo,
                         ::testing::ValuesIn(SerialAdapterWords()), [](const auto& info) { return info.param; });

// A DS2502 through a DS2480B with 12 V on its Vpp pin: a laptop charger's
// ID (40 ASCII bytes and their CRC-16) backed up, written, verified and read
// back; a byte that would need a bit set again refused naming its address;
// the status memory only with --yes; and without --vpp nothing is written.
class EpromCli : public Cli {
 protected:
  void SetUp() override {
    adapter = "ds2480b";
    pty.SetAdapter(Adapter::kDs2480b);
    pty.ds2480b().vpp = true;
    Cli::SetUp();
  }
};

TEST_F(EpromCli, AChargerImageIsWrittenVerifiedAndReadBackAndTheStatusNeedsYes) {
  auto& d = static_cast<emu::AddOnlyDevice&>(AddChip(ds2502::kFamilyCode, 0x7401));
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    std::fill(d.memory.begin(), d.memory.end(), 0xFF);  // blank, as it leaves the factory
  }
  const std::string rom = RomHex(d.rom());
  const std::string id = "DELL00AC090195046CN0C215W7123455A6A7A3B7";
  std::vector<uint8_t> image(id.begin(), id.end());
  const uint16_t crc = Crc16(image.data(), image.size());
  image.push_back(static_cast<uint8_t>(crc));
  image.push_back(static_cast<uint8_t>(crc >> 8));
  image.resize(ds2502::kMemorySize, 0xFF);
  const std::string in = files / "charger.bin", out = files / "back.bin";
  WriteBytes(in, image);

  ProcessResult refused = Run({"--rom", rom, "write", in});
  EXPECT_EQ(refused.exit_code, kExitRefused);
  EXPECT_NE(refused.err.find("--vpp"), std::string::npos) << refused.err;

  ProcessResult write = Run({"--vpp", "--rom", rom, "write", in});
  ASSERT_EQ(write.exit_code, kExitOk) << write.err;
  EXPECT_NE(write.out.find("and verified"), std::string::npos) << write.out;
  EXPECT_EQ(BackupFiles().size(), 1u);
  ASSERT_EQ(Run({"--rom", rom, "read", "-o", out}).exit_code, kExitOk);
  EXPECT_EQ(FileBytes(out), image);
  EXPECT_EQ(Run({"--rom", rom, "verify", in}).exit_code, kExitOk);

  // The first letter, D (44h), cannot become E (45h).
  ProcessResult set_bit = Run({"--vpp", "--rom", rom, "write", "--offset", "0", "--hex", "45"});
  EXPECT_EQ(set_bit.exit_code, kExitRefused);
  EXPECT_NE(set_bit.err.find("0000h"), std::string::npos) << set_bit.err;

  // Page 0 write-protected, page 2 redirected to page 3.
  ProcessResult no_yes = Run({"--vpp", "--rom", rom, "write", "--offset", "0x80", "--hex", "FEFFFC"});
  EXPECT_EQ(no_yes.exit_code, kExitRefused) << no_yes.err;
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    EXPECT_EQ(d.status, std::vector<uint8_t>(ds2502::kStatusSize, 0xFF));
  }
  ProcessResult yes = Run({"--vpp", "--yes", "--rom", rom, "write", "--offset", "0x80", "--hex", "FEFFFC"});
  ASSERT_EQ(yes.exit_code, kExitOk) << yes.err;
  ProcessResult info = Run({"--vpp", "--rom", rom, "info"});
  EXPECT_NE(info.out.find("  page 0: write-protected, not redirected\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  page 1: not write-protected, redirected to page 3\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("which the DS2480B gives here (--vpp)"), std::string::npos) << info.out;
  std::lock_guard<std::mutex> lock(pty.mutex());
  EXPECT_EQ(d.memory, image);
  EXPECT_EQ(d.pulse_faults.Total(), 0);
}

// Bytes that cannot fit are refused before the port is opened (it does not
// exist here) whenever the chip is known beforehand or no chip could take
// them; options a command does not take are usage errors.
TEST_F(Cli, WrongSizesAndOptionsAreRefusedBeforeThePortOpens) {
  const std::string ds2431 = RomHex(emu::MakeFamilyRom(0x2D, 1)), ds2502 = RomHex(emu::MakeFamilyRom(0x09, 1));
  const std::string file32 = files / "32.bin";
  WriteBytes(file32, Bytes(32, 0));
  const std::string no_register = files / "no-register.csv";
  std::ofstream(no_register) << "1,AABB,0102030405060708\n2,CCDD\n";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  } cases[] = {
      {{"--rom", ds2431, "write", "--hex", Hex(Bytes(32, 0))}, kExitUsage, "takes exactly 128"},
      {{"--rom", ds2431, "write", file32}, kExitFile, "takes exactly 128"},
      {{"--rom", ds2431, "verify", file32}, kExitFile, "takes exactly 128"},
      {{"--rom", ds2431, "write", "--offset", "0x80", "--hex", Hex(Bytes(9, 0))}, kExitUsage, "run past the end"},
      {{"--rom", ds2431, "write", "--offset", "136", "--hex", "00"}, kExitUsage, "lies past the end"},
      {{"--rom", ds2431, "read", "--offset", "0x80", "--size", "17"}, kExitUsage, "runs past the end"},
      {{"--rom", ds2502, "write", "--hex", Hex(Bytes(128, 0))}, kExitRefused, "12 V"},
      {{"write", "--all", "--chip", "ds2501", "--hex", Hex(Bytes(64, 0))}, kExitRefused, "12 V"},
      {{"write", "--hex", Hex(Bytes(100, 0))}, kExitUsage, "the size of no chip's data memory"},
      {{"write", "--offset", "0x2000", "--hex", "00"}, kExitUsage, "past the end of every chip's memory"},
      {{"write", "--all", "--chip", "ds2433", "--hex", Hex(Bytes(128, 0))}, kExitUsage, "takes exactly 512"},
      {{"read", "--offset", "0x1g"}, kExitUsage, "--offset takes a number"},
      {{"read", "--size", "0"}, kExitUsage, "--size takes 1 or more"},
      {{"write", "--size", "4", "--hex", "00"}, kExitUsage, "--size goes with read"},
      {{"info", "--offset", "1"}, kExitUsage, "--offset goes with"},
      {{"write", "--chip", "ds2431", "--hex", "00"}, kExitUsage, "--chip goes with write --all"},
      {{"write", "--all", "--chip", "ds9999", "--hex", "00"}, kExitUsage, "--chip takes"},
      {{"status", "--format", "hex"}, kExitUsage, "--format goes with"},
      {{"read", "--json", "-o", file32}, kExitUsage, "exclude each other"},
      {{"write", "--no-copy", "--offset", "1", "--hex", "00"}, kExitUsage, "no --offset"},
      {{"verify"}, kExitUsage, "FILE or as --hex"},
      {{"read", "--count", "2"}, kExitUsage, "--count goes with program"},
      {{"write", "--log", "l.csv", "--hex", "00"}, kExitUsage, "--log goes with program"},
      {{"write", "--scratchpad", "--hex", "00"}, kExitUsage, "--scratchpad goes with read"},
      {{"firmware", "--lock"}, kExitUsage, "--lock goes with register write, program and job create"},
      {{"job", "status", "j.db", "--hex", "00"}, kExitUsage, "--hex goes with write, verify, register write and program"},
      {{"job", "export", "j.db", "--station", "s1"}, kExitUsage, "--station goes with program"},
      // An option a command would take and do nothing with is refused.
      {{"write", "--hex", "00", "-o", file32}, kExitUsage, "--output goes with read and register read"},
      {{"register", "write", "--hex", Hex(Bytes(8, 0)), "--no-copy"}, kExitUsage, "--no-copy goes with write"},
      {{"verify", "--hex", "00", "--no-verify"}, kExitUsage, "--no-verify goes with write and register write"},
      {{"--rom", ds2431, "program", "--hex", "00"}, kExitUsage, "--rom goes with read, write, verify"},
      {{"--rom", ds2431, "scan"}, kExitUsage, "--rom goes with"},
      {{"program"}, kExitUsage, "program needs data"},
      {{"program", "--hex", "00", "--template", "rom"}, kExitUsage, "one of FILE, --hex, --template and --csv"},
      {{"program", "--hex", "00", "--lock"}, kExitUsage, "give it with --register"},
      {{"program", "--hex", "00", "--count", "0"}, kExitUsage, "--count takes a number of chips, 1 or more"},
      {{"program", "--template", "serial(1,1,9)"}, kExitUsage, "--template: serial(1,1,9): the width is 1 to 8"},
      {{"program", "--template", "fill(FF) 00"}, kExitUsage, "fill() must be the last field"},
      {{"program", "--register", "rom", "--template", "xyz"}, kExitUsage, "\"xyz\" is no field"},
      {{"program", "--csv", file32}, kExitFile, "a line is KEY,DATA[,REGISTER]"},
      {{"program", "--csv", no_register, "--lock", "--yes"}, kExitUsage, "gives none for index 2"},
      {{"program", "--chip", "ds2430", "--offset", "40", "--template", "fill(00)"}, kExitUsage,
       "the job can fit no DS2430: its data from 0028h runs past"},
      {{"program", "--chip", "ds2430", "--offset", "30", "--hex", "000102"}, kExitUsage, "can fit no DS2430"},
      {{"program", "--chip", "ds2431", "--register", "rom"}, kExitUsage, "it has no application register"},
      {{"program", "--offset", "0x2100", "--hex", "00"}, kExitUsage, "the job fits no chip"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {CORVALEN_CLI, "--port", "/dev/corvalen-no-such-port"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.at(c.args.size() > 2 ? 2 : 0) << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(FileBytes(file32), Bytes(32, 0));
}

// write --all writes the chip chosen by --chip (or the one kind on the bus),
// names and skips every other device, and counts only its own.
TEST_F(Cli, WriteAllWritesOnlyTheChosenChip) {
  emu::OneWireDevice& first = AddChip(0x2D, 0x7301, 0x00);
  auto& worn = static_cast<emu::ScratchpadEepromDevice&>(AddChip(0x2D, 0x7302, 0x00));
  emu::OneWireDevice& other = AddChip(0x23, 0x7303, 0x00);
  emu::Ds2430Device& ds2430 = Add(0x7304, 0x00);
  const RomCode unknown = AddChip(0x28, 0x7305).rom();
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    worn.copy_does_not_take = true;
  }
  const std::string image = Hex(Bytes(128, 0xA0));
  ProcessResult kinds = Run({"write", "--all", "--no-backup", "--hex", image});
  EXPECT_EQ(kinds.exit_code, kExitNoDevice);
  EXPECT_NE(kinds.err.find("3 kinds of chip; name the one to write with --chip"), std::string::npos) << kinds.err;
  EXPECT_EQ(Memory(first, 0, 128), Bytes(128, 0x00));

  ProcessResult r = Run({"write", "--all", "--chip", "ds28e07", "--no-backup", "--hex", image});
  EXPECT_EQ(r.exit_code, kExitSomeFailed) << r.err;
  const auto lines = Lines(r.out);
  for (const std::string& line :
       {RomHex(first.rom()) + " written, copied to EEPROM and verified", RomHex(worn.rom()) + " FAILED",
        RomHex(other.rom()) + " skipped: a DS2433, not a DS2431/DS28E07",
        RomHex(ds2430.rom()) + " skipped: a DS2430, not a DS2431/DS28E07",
        RomHex(unknown) + " skipped: family 28 is not a DS2431/DS28E07", std::string("1 of 2 devices written")}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << " in\n" << r.out;
  }
  EXPECT_EQ(Memory(first, 0, 128), Bytes(128, 0xA0));
  EXPECT_EQ(Memory(other, 0, 128), Bytes(128, 0x00));
  EXPECT_EQ(Chip(ds2430, &emu::Ds2430Device::eeprom)[0], 0x00);
}

// A chip's CRC that fails names the page and the bus, and the step.
TEST_F(Cli, AChipsFaultIsNamed) {
  emu::OneWireDevice& d = AddChip(0x43, 0x7401);
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    // Set-up, a search pass, select and A5 with its address, then a byte of page 1.
    pty.gateway().faults.noisy_packet = pty.gateway().packets() + 1 + 194 + 13 + 40;
  }
  ProcessResult r = Run({"read", "--json"});
  EXPECT_EQ(r.exit_code, kExitLink);
  EXPECT_NE(r.err.find(RomHex(d.rom()) + ": reading: CRC16 of page 1 wrong: the bus is noisy"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

// What scripts expect of every command: a usage error is one line and a
// pointer to the help; the device chosen by any form of its code or by its
// place in scan order; bytes through standard input and output, as raw,
// hex text or Intel HEX; the backup folder from the environment; and a
// write left undone, and said so, when the chip holds the bytes already.
TEST_F(Cli, CommandsAsScriptsExpect) {
  ProcessResult usage = Run({"read", "--lock"});
  EXPECT_EQ(usage.exit_code, kExitUsage);
  EXPECT_EQ(usage.err, "corvalen-cli: --lock goes with register write, program and job create\nTry 'corvalen-cli help read'.\n");
  ProcessResult unknown = RunProcess({CORVALEN_CLI, "help", "frobnicate"});
  EXPECT_EQ(unknown.exit_code, kExitUsage);
  EXPECT_EQ(Lines(unknown.err).size(), 2u) << unknown.err;

  auto& a = Add(0xA1B2C3D4, 0x10);
  Add(0x5E6F7081, 0x60);
  const std::string hex = RomHex(a.rom());
  const std::string owfs = "14." + hex.substr(2, 12), w1 = "14-0000a1b2c3d4";
  for (const std::vector<std::string>& choose : std::vector<std::vector<std::string>>{
           {"--rom", owfs}, {"--rom", owfs + "." + hex.substr(14)}, {"--rom", w1}, {"--index", "1"}}) {
    ProcessResult r = Run({choose[0], choose[1], "read", "--size", "2", "--json"});
    EXPECT_EQ(r.exit_code, kExitOk) << choose[1] << ": " << r.err;
    EXPECT_NE(r.out.find("\"rom\": \"" + hex + "\""), std::string::npos) << choose[1] << ": " << r.out;
  }
  EXPECT_EQ(Run({"--index", "3", "status"}).exit_code, kExitNoDevice);
  EXPECT_EQ(Run({"--index", "1", "status", "--json"}).out,
            "{\"version\": 1, \"rom\": \"" + hex + "\", \"chip\": \"DS2430\", \"status\": \"FF\", \"locked\": false}\n");
  EXPECT_NE(Run({"--index", "1", "register", "read", "--json"}).out.find("\"register\": \""), std::string::npos);

  ProcessResult raw = Run({"--rom", hex, "read", "-o", "-"});
  EXPECT_EQ(raw.exit_code, kExitOk);
  EXPECT_EQ(std::vector<uint8_t>(raw.out.begin(), raw.out.end()), Bytes(32, 0x10)) << "the bytes alone";
  EXPECT_EQ(Run({"--rom", hex, "read", "-o", "-", "--format", "hex", "--offset", "2", "--size", "3"}).out,
            "12 13 14\n");
  const std::string ihex = files / "part.hex";
  ASSERT_EQ(Run({"--rom", hex, "read", "-o", ihex, "--format", "ihex", "--offset", "4", "--size", "2"}).exit_code,
            kExitOk);
  const std::vector<uint8_t> written = FileBytes(ihex);
  EXPECT_EQ(std::string(written.begin(), written.end()), ":020004001415D1\n:00000001FF\n");

  // Standard input, through a shell as a script would; the backup folder
  // from the environment.
  const std::string text = files / "bytes.txt";
  std::ofstream(text) << "AA BB\nCC\n";
  const std::string env_backups = files / "env-backups";
  auto shell = [&](const std::string& command) {
    ProcessResult r = RunProcess({"/bin/sh", "-c",
                                  "CORVALEN_BACKUP_DIR='" + env_backups + "' '" + CORVALEN_CLI + "' --port '" +
                                      pty.path() + "' --boot-wait 0 --rom " + hex + " " + command});
    Settle();
    return r;
  };
  ProcessResult in = shell("write - --format hex --offset 8 < '" + text + "'");
  EXPECT_EQ(in.exit_code, kExitOk) << in.err;
  EXPECT_EQ(Memory(a, 8, 3), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(fs::exists(env_backups) ? std::distance(fs::directory_iterator(env_backups), {}) : 0, 1);
  ProcessResult again = shell("write - --format hex --offset 8 < '" + text + "'");
  EXPECT_EQ(again.exit_code, kExitOk) << again.err;
  EXPECT_NE(again.out.find("already holds these bytes: nothing written"), std::string::npos) << again.out;
  EXPECT_EQ(std::distance(fs::directory_iterator(env_backups), {}), 1) << "no backup for a write not done";
  // --json: one object a device on standard output, the text on standard error.
  ProcessResult json = shell("write --json --offset 8 --hex AABB");
  EXPECT_EQ(json.exit_code, kExitOk) << json.err;
  EXPECT_EQ(json.out, "{\"version\": 1, \"rom\": \"" + hex + "\", \"chip\": \"DS2430\", \"offset\": 8, \"size\": 2, \"result\": " +
                          "\"unchanged\", \"verified\": true, \"backup\": null, \"exit\": 0}\n");
  json = shell("register write --json --hex 0102030405060708");
  EXPECT_EQ(json.exit_code, kExitOk) << json.err;
  EXPECT_EQ(json.out.rfind("{\"version\": 1, \"rom\": \"" + hex + "\", \"chip\": \"DS2430\", \"result\": \"written\", \"locked\": false, " +
                               "\"verified\": true, \"backup\": \"" + env_backups, 0), 0u) << json.out;
  EXPECT_EQ(Lines(json.out).size(), 1u) << json.out;
  ProcessResult bad = shell("write - --format ihex < '" + text + "'");
  EXPECT_EQ(bad.exit_code, kExitFile) << bad.err;
}

// Steps joined by + run on one connection with one search, in turn, as far
// as the first that fails; what belongs to the run goes before the first
// command.
TEST_F(Cli, StepsJoinedByPlusShareOneConnectionAndOneSearch) {
  auto& d = Add(0x6001, 0x10);
  Add(0x6002, 0x20);
  const std::string hex = RomHex(d.rom());
  ProcessResult r = Run({"--rom", hex, "write", "--hex", Hex(Bytes(32, 0xC0)), "+", "register", "write", "--hex",
                         Hex(Bytes(8, 0x21)), "--lock", "--yes", "+", "status"});
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  EXPECT_EQ(Memory(d, 0, 32), Bytes(32, 0xC0));
  EXPECT_EQ(Lines(r.out).back(), "FC (register locked)") << r.out;
  EXPECT_EQ(BackupFiles().size(), 2u) << "each writing step backs up what it rewrites";
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    EXPECT_EQ(d.status(), ds2430::kStatusLocked);
    // The named chip was found by one pass for its code, shared by the
    // three steps; the register held FF bytes, which an empty bus gives
    // too: one more pass confirmed that the chip answered them.
    EXPECT_EQ(d.searches_heard(), 2) << "one pass for the named chip for the three steps";
  }

  ProcessResult stopped =
      Run({"--rom", hex, "status", "+", "verify", "--hex", Hex(Bytes(32, 0x00)), "+", "status", "--json"});
  EXPECT_EQ(stopped.exit_code, kExitVerify);
  EXPECT_EQ(stopped.out.find("{"), std::string::npos) << "the step after the failed one never ran: " << stopped.out;
  EXPECT_NE(stopped.err.find("step 2 (verify) ended with exit 5; the step after it was not run"), std::string::npos)
      << stopped.err;

  const std::vector<std::vector<std::string>> bad = {
      {"scan", "+"},                                  // an empty step
      {"+", "scan"},                                  // no first command
      {"scan", "+", "program", "--hex", "00"},        // program goes alone
      {"scan", "+", "--port", "SIM", "status"},       // the run's port
      {"scan", "+", "--boot-wait", "1500", "status"}, // the run's boot wait
      {"scan", "+", "--help"},
      {"scan", "+", "read", "--lock"},                // a step's own usage error
  };
  for (const auto& args : bad) {
    ProcessResult u = Run(args);
    EXPECT_EQ(u.exit_code, kExitUsage) << args.back() << ": " << u.err;
    EXPECT_EQ(Lines(u.err).size(), 2u) << u.err;
  }
  EXPECT_NE(Run({"scan", "+", "read", "--lock"}).err.find("step 2: --lock goes with"), std::string::npos);
}

// A file is read whole or refused: hex text with spacing far beyond three
// characters a byte writes every byte, and one that holds more bytes than
// the range is refused with both counts before anything is written.
TEST_F(Cli, AFileIsReadWholeOrRefused) {
  emu::OneWireDevice& d = AddChip(0x23, 0x7501, 0x00);
  const std::vector<uint8_t> image = Bytes(512, 0x30);
  auto spaced = [&](size_t n) {
    std::string text;
    for (size_t k = 0; k < n; ++k) text += HexText(image[k % image.size()]) + std::string(48, ' ') + "\n";
    return text;
  };
  const std::string wide = files / "wide.txt", wider = files / "wider.txt";
  std::ofstream(wide) << spaced(512);
  std::ofstream(wider) << spaced(600);
  ASSERT_GT(fs::file_size(wide), 25000u);
  ProcessResult r = Run({"write", "--format", "hex", "--offset", "0", wide});
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  EXPECT_EQ(Memory(d, 0, 512), image);
  ProcessResult v = Run({"verify", "--format", "hex", wide});
  EXPECT_NE(v.out.find("matches " + wide + ": 512 bytes from 0000h"), std::string::npos) << v.out;

  ProcessResult over = Run({"write", "--format", "hex", "--offset", "0", "--hex", Hex(Bytes(512, 0))});
  EXPECT_EQ(over.exit_code, kExitUsage) << "--hex and a FILE are one or the other";
  over = Run({"write", "--no-backup", "--format", "hex", "--offset", "0", wider});
  EXPECT_EQ(over.exit_code, kExitFile) << over.err;
  EXPECT_NE(over.err.find("holds 600 bytes"), std::string::npos) << over.err;
  EXPECT_NE(over.err.find("(0200h)"), std::string::npos) << over.err;
  EXPECT_EQ(Memory(d, 0, 512), image) << "nothing written";
}

// --option=value is taken as GNU-style command lines take it; a flag given
// a value, and an empty value, are usage errors.
TEST_F(Cli, OptionsTakeTheirValueAfterAnEqualsSign) {
  auto& d = Add(0x7601, 0x10);
  ProcessResult r = Run({"--rom=" + RomHex(d.rom()), "read", "--offset=0x2", "--size=3", "--format=hex", "-o", "-"});
  EXPECT_EQ(r.exit_code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "12 13 14\n");
  ProcessResult sim = RunProcess({CORVALEN_CLI, "--port=SIM", "--boot-wait=0", "scan"});
  EXPECT_EQ(sim.exit_code, kExitOk) << sim.err;
  EXPECT_EQ(Lines(sim.out).size(), 2u) << sim.out;
  const struct {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"--yes=1", "status"}, "--yes takes no value"},
      {{"--rom=", "status"}, "--rom takes a ROM code"},
      {{"--backup-dir=", "status"}, "--backup-dir needs a value"},
      {{"--frobnicate=1", "status"}, "unknown option --frobnicate"},
  };
  for (const auto& c : bad) {
    ProcessResult u = Run(c.args);
    EXPECT_EQ(u.exit_code, kExitUsage) << c.args[0];
    EXPECT_NE(u.err.find(c.says), std::string::npos) << u.err;
  }
}

// The chips --chip takes, as its refusal lists them and as the bash
// completion offers them, are the chips this tool knows: a chip added to the
// table and left out of either is caught here.
TEST(CliChipNames, TheRefusalAndTheCompletionNameEveryKnownChip) {
  const std::vector<std::string> known = ChipNames();
  ASSERT_FALSE(known.empty());
  Options options;
  std::string text;
  ASSERT_EQ(ParseCommandLine({"write", "--all", "--chip", "ds9999", "--hex", "00"}, &options, &text), Parsed::kError);
  for (const std::string& name : known) EXPECT_NE(text.find(name), std::string::npos) << name << " not in: " << text;
  EXPECT_NE(text.find(" or " + known.back()), std::string::npos) << text;

  std::ifstream completion(CORVALEN_COMPLETION);
  ASSERT_TRUE(completion) << CORVALEN_COMPLETION;
  std::string line, offered;
  while (std::getline(completion, line)) {
    const size_t at = line.find("--chip) values=\"");
    if (at == std::string::npos) continue;
    offered = line.substr(at + 16);
    offered = offered.substr(0, offered.find('"'));
  }
  std::istringstream words(offered);
  std::vector<std::string> completed{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  EXPECT_EQ(completed, known) << "the --chip line of " << CORVALEN_COMPLETION;
}

// The adapters --adapter takes, as its refusal and the bash completion list
// them, and the simulated adapters the completion offers as ports, are the
// adapter table's: an adapter added to the table and left out is caught here.
TEST(CliAdapterNames, TheRefusalAndTheCompletionNameEveryAdapter) {
  Options options;
  std::string text;
  ASSERT_EQ(ParseCommandLine({"--adapter", "ds9999", "scan"}, &options, &text), Parsed::kError);
  EXPECT_NE(text.find(AdapterChoicesText()), std::string::npos) << text;
  std::vector<std::string> named, sim_ports = {"SIM"};
  for (const AdapterEntry& row : AdapterTable()) {
    if (!row.named()) continue;
    named.emplace_back(row.words[0]);
    if (row.opens == AdapterOpening::kSerialPort && !row.boots) sim_ports.push_back(std::string(row.words[0]) + ":SIM");
  }
  named.push_back("auto");

  std::ifstream completion(CORVALEN_COMPLETION);
  ASSERT_TRUE(completion) << CORVALEN_COMPLETION;
  std::string line, offered, ports;
  while (std::getline(completion, line)) {
    if (const size_t at = line.find("--adapter) values=\""); at != std::string::npos) {
      offered = line.substr(at + 19);
      offered = offered.substr(0, offered.find('"'));
    }
    if (const size_t at = line.find("printf '%s\\n' SIM"); at != std::string::npos) ports = line.substr(at + 13);
  }
  const auto split = [](const std::string& text) {
    std::istringstream words(text);
    return std::vector<std::string>{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  };
  EXPECT_EQ(split(offered), named) << "the --adapter line of " << CORVALEN_COMPLETION;
  EXPECT_EQ(split(ports), sim_ports) << "the simulated ports of " << CORVALEN_COMPLETION;
}

// "--" ends the options: a file named -x.bin is an operand after it, and
// so is a "+". -o takes a device or a pipe as a shell's > does (the line
// saying so then goes to standard error), a regular file as before.
TEST_F(Cli, OperandsAfterTheEndOfOptionsAndOutputToADevice) {
  auto& d = Add(0x7651, 0x10);
  std::ofstream(files / "-x.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes(32, 0x44).data()), 32);
  auto in_files = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", files.path(),
                                     CORVALEN_CLI, "--port", pty.path(), "--boot-wait", "0", "--no-backup"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = RunProcess(argv);
    Settle();
    return r;
  };
  ProcessResult unknown = in_files({"write", "-x.bin"});
  EXPECT_EQ(unknown.exit_code, kExitUsage);
  EXPECT_NE(unknown.err.find("unknown option -x.bin"), std::string::npos) << unknown.err;
  ProcessResult written = in_files({"write", "--", "-x.bin"});
  EXPECT_EQ(written.exit_code, kExitOk) << written.err;
  EXPECT_EQ(Chip(d, &emu::Ds2430Device::eeprom)[0], 0x44);
  ProcessResult plus = in_files({"verify", "--", "-x.bin", "+", "status"});
  EXPECT_EQ(plus.exit_code, kExitUsage);
  EXPECT_EQ(plus.err.find("step"), std::string::npos) << "no second step: " << plus.err;

  for (const std::string& device : {"/dev/null", "/dev/stdout"}) {
    SCOPED_TRACE(device);
    ProcessResult read = Run({"read", "-o", device});
    EXPECT_EQ(read.exit_code, kExitOk) << read.err;
    const std::vector<uint8_t> bytes = Bytes(32, 0x44);
    EXPECT_EQ(read.out, device == "/dev/null" ? std::string() : std::string(bytes.begin(), bytes.end()));
    EXPECT_NE(read.err.find("data saved to " + device), std::string::npos) << read.err;
    ProcessResult reg = Run({"register", "read", "-o", device, "--format", "hex"});
    EXPECT_EQ(reg.exit_code, kExitOk) << reg.err;
  }
  ProcessResult dir = Run({"read", "-o", files.path()});
  EXPECT_EQ(dir.exit_code, kExitFile) << "a folder is still no output file";
}

// Every step of a run is checked before the port opens: a mistake, a
// missing file or a consent not given in a later step leaves the chip as
// it was, and the step is named.
TEST_F(Cli, ALaterStepsMistakeIsFoundBeforeAnythingIsWritten) {
  auto& d = Add(0x7701, 0x10);
  emu::OneWireDevice& ds2431 = AddChip(0x2D, 0x7702, 0x00);
  const std::string hex = RomHex(d.rom()), other = RomHex(ds2431.rom());
  const std::vector<std::string> data = {"write", "--hex", Hex(Bytes(32, 0xCD))};
  auto then = [&](std::vector<std::string> later) {
    std::vector<std::string> args = {"--rom", hex};
    args.insert(args.end(), data.begin(), data.end());
    args.push_back("+");
    args.insert(args.end(), later.begin(), later.end());
    return args;
  };
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  } cases[] = {
      {then({"register", "write", "--hex", "0102"}), kExitUsage,
       "step 2 (register write) ended with exit 2; no step was run"},
      {then({"register", "write", "--hex", Hex(Bytes(8, 1)), "--lock"}), kExitRefused, "give --yes"},
      {then({"verify", (files / "missing.bin")}), kExitFile, "cannot read"},
      {then({"status", "+", "write", "--offset", "40", "--hex", "00"}), kExitUsage, "step 3 (write) ended with exit 2"},
      {{"--rom", other, "write", "--offset", "0", "--hex", "AA", "+", "write", "--offset", "0x80", "--hex", "55"},
       kExitRefused, "page 0: write-protected"},
  };
  for (const auto& c : cases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(Memory(d, 0, 32), Bytes(32, 0x10)) << "no step wrote";
  EXPECT_EQ(Memory(ds2431, 0, 1), Bytes(1, 0x00));
  EXPECT_TRUE(BackupFiles().empty());
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    EXPECT_EQ(pty.gateway().packets(), 0) << "the port was never opened";
  }
  // The last step's failure is named too.
  ProcessResult last = Run({"--rom", hex, "status", "+", "verify", "--hex", Hex(Bytes(32, 0))});
  EXPECT_EQ(last.exit_code, kExitVerify);
  EXPECT_NE(last.err.find("step 2 (verify) ended with exit 5"), std::string::npos) << last.err;
}

// An erase (all FF) of a chip that leaves the bus at any point is never
// reported as done: an empty bus reads FF, so bytes all FF count only from
// a chip that still answers the search after them, and a DS2430's backup
// only when a second read gives the same bytes. A chip that went away is
// "gone" (exit 4); a backup kept holds the chip's own bytes.
TEST_F(Cli, AChipThatLeavesIsNeverVerifiedByAnEmptyBusesBytes) {
  const std::string erase = Hex(std::vector<uint8_t>(32, 0xFF));
  bool saw_gone = false;
  for (int slots = 100; slots <= 3000; slots += 200) {
    SCOPED_TRACE("leaves after " + std::to_string(slots) + " slots");
    fs::remove_all(backups.path());
    fs::create_directories(backups.path());
    auto& d = Add(0x7800 + slots, 0x00);
    {
      std::lock_guard<std::mutex> lock(pty.mutex());
      std::fill(d.eeprom.begin(), d.eeprom.end(), 0x00);
      d.scratchpad = d.eeprom;
      d.LeaveAfterSlots(slots);
    }
    ProcessResult r = Run({"write", "--hex", erase});
    const auto eeprom = Chip(d, &emu::Ds2430Device::eeprom);
    const std::vector<uint8_t> held(eeprom.begin(), eeprom.end());
    if (r.exit_code == kExitOk) {
      EXPECT_EQ(held, std::vector<uint8_t>(32, 0xFF)) << "reported done:\n" << r.out << r.err;
    } else {
      EXPECT_NE(r.exit_code, kExitVerify) << r.err;
      saw_gone = saw_gone || (r.exit_code == kExitNoDevice && r.err.find("the chip has gone") != std::string::npos);
    }
    for (const std::string& backup : BackupFiles()) EXPECT_EQ(FileBytes(backup), std::vector<uint8_t>(32, 0x00));
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.gateway().bus.RemoveAll(emu::PtyGateway::NowUs());
  }
  EXPECT_TRUE(saw_gone);
}

namespace {

// corvalen-cli on a pty that answers as `a`.
ProcessResult RunOn(const emu::PtyGateway& gw, Adapter a, std::vector<std::string> args) {
  std::vector<std::string> argv = {CORVALEN_CLI, "--port", gw.path(), "--adapter", AdapterWord(a), "--boot-wait", "0",
                                   "--no-backup"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv);
}

}  // namespace

// A chip that leaves at any point of a write, through an adapter: what a
// gone chip gives (ones for its bytes, its CRCs and its answer to the copy)
// reads as noise or a refusal, so the search for its code is asked first,
// and every such run ends "gone" (exit 4), never "noisy" or "refused". Where
// the copy's answer was the step, the copy is said to be unconfirmed. (The
// DS2480B's points count the 144 slots of the chip's first Overdrive Match
// ROM and its Read ROM there.)
TEST_F(Cli, AChipThatLeavesMidWriteIsGoneNeverNoiseNorARefusal) {
  struct Point { Adapter adapter; uint8_t family; int slots; const char* step; bool copy; } points[] = {
      {Adapter::kDs2480b, 0x2D, 544, "reading for the backup", false},
      {Adapter::kDs2480b, 0x2D, 844, "writing", false},  // the scratchpad's CRC16
      {Adapter::kDs2480b, 0x2D, 1184, "writing", true},
      {Adapter::kDs2480b, 0x2D, 1344, "writing", false},  // the second row
      {Adapter::kDs2480b, 0x2D, 1644, "writing", true},
      {Adapter::kDs2480b, 0x2D, 1844, "verifying", false},
      {Adapter::kDs2480b, 0x23, 844, "writing", false},
      {Adapter::kDs2480b, 0x23, 1384, "writing", true},
      {Adapter::kDs2480b, 0x23, 1544, "verifying", false},
      {Adapter::kPassive, 0x2D, 700, "writing", false},
      {Adapter::kPassive, 0x2D, 1040, "writing", true},
      {Adapter::kPassive, 0x2D, 1700, "verifying", false},
  };
  const std::vector<uint8_t> data = Bytes(16, 0x61);
  for (const Point& p : points) {
    SCOPED_TRACE(AdapterWord(p.adapter) + ", " + ChipForFamily(p.family)->name + " leaves after " +
                 std::to_string(p.slots));
    emu::PtyGateway gw(p.adapter);
    ASSERT_EQ(gw.Start().reason(), "");
    RomCode rom{};
    {
      std::lock_guard<std::mutex> lock(gw.mutex());
      emu::OneWireDevice& d = gw.gateway().bus.AddChip(emu::MakeFamilyRom(p.family, 0x99));
      d.LeaveAfterSlots(p.slots);
      rom = d.rom();
    }
    const ProcessResult r = RunOn(gw, p.adapter, {"write", "--offset", "0", "--hex", Hex(data)});
    EXPECT_EQ(r.exit_code, kExitNoDevice) << r.err;
    EXPECT_NE(r.err.find(RomHex(rom) + ": " + p.step + ": the chip has gone: it no longer answers the search"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("did not confirm the copy to page 0 (its bytes may have landed)") != std::string::npos, p.copy)
        << r.err;
    EXPECT_EQ(r.err.find("noisy"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("refused"), std::string::npos) << r.err;
  }
}

// A read that names its chip with --rom confirms it with one search pass
// that follows its code: the other devices on the bus cost it nothing.
TEST_F(Cli, ARomNamedReadSearchesOnePassForItsCodeWhateverElseIsThere) {
  int alone = 0;
  for (int others : {0, 3}) {
    SCOPED_TRACE(std::to_string(others) + " other chips");
    emu::PtyGateway gw(Adapter::kGateway);
    ASSERT_EQ(gw.Start().reason(), "");
    RomCode rom{};
    {
      std::lock_guard<std::mutex> lock(gw.mutex());
      rom = gw.gateway().bus.AddChip(emu::MakeFamilyRom(0x2D, 0x4400)).rom();
      for (int i = 1; i <= others; ++i) gw.gateway().bus.AddChip(emu::MakeFamilyRom(0x2D, 0x4400 + i));
    }
    const ProcessResult r = RunOn(gw, Adapter::kGateway, {"--rom", RomHex(rom), "read"});
    ASSERT_EQ(r.exit_code, kExitOk) << r.err;
    std::lock_guard<std::mutex> lock(gw.mutex());
    if (others == 0) alone = gw.gateway().packets();
    else EXPECT_EQ(gw.gateway().packets(), alone) << "a read of the same chip took more packets";
  }
}

// The targeted pass keeps the guarantee of the whole search: bytes all FF
// count only from a chip that still answers the search after them. A
// named chip that holds FF and leaves after the pass that chose it, in the
// middle of its read, is gone (exit 4), on every adapter and beside
// another chip that stays.
TEST_F(Cli, ARomNamedChipThatLeavesAfterItsSearchPassIsGoneNotFf) {
  // The chosen chip sees the pass's 200 slots (F0 and 64 x 3), a DS2480B's
  // start-up slot, then Match ROM with its code and the read command.
  constexpr int kIntoTheRead = 200 + 1 + 72 + 24 + 40;
  for (Adapter a : {Adapter::kGateway, Adapter::kDs2480b, Adapter::kPassive}) {
    SCOPED_TRACE(AdapterWord(a));
    emu::PtyGateway gw(a);
    ASSERT_EQ(gw.Start().reason(), "");
    RomCode rom{};
    {
      std::lock_guard<std::mutex> lock(gw.mutex());
      auto& d = static_cast<emu::ScratchpadEepromDevice&>(gw.gateway().bus.AddChip(emu::MakeFamilyRom(0x2D, 0x5501)));
      std::fill(d.memory.begin(), d.memory.end(), 0xFF);
      d.LeaveAfterSlots(kIntoTheRead);
      rom = d.rom();
      gw.gateway().bus.AddChip(emu::MakeFamilyRom(0x2D, 0x5502));
    }
    const ProcessResult r = RunOn(gw, a, {"--rom", RomHex(rom), "read"});
    EXPECT_EQ(r.exit_code, kExitNoDevice) << r.out << r.err;
    EXPECT_NE(r.err.find("the chip has gone: it no longer answers the search, so its FF bytes are an empty bus's"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("FF FF"), std::string::npos) << r.out;
  }
}

// A chip that is there keeps its words: a copy it refuses (its register row
// locked against copies, so it goes quiet and the bus reads FFh) is refused,
// exit 5; one whose memory keeps its bytes did not take, exit 5; neither is
// taken for a chip that has gone.
TEST_F(Cli, ARefusalOrAWriteThatDidNotTakeOnAChipThatIsThereSaysSo) {
  emu::PtyGateway gw(Adapter::kDs2480b);
  ASSERT_EQ(gw.Start().reason(), "");
  RomCode locked{}, worn{};
  {
    std::lock_guard<std::mutex> lock(gw.mutex());
    auto& l = static_cast<emu::ScratchpadEepromDevice&>(gw.gateway().bus.AddChip(emu::MakeFamilyRom(0x2D, 0x8801)));
    l.memory[ds2431::kCopyProtection] = kProtectWrite;
    auto& w = static_cast<emu::ScratchpadEepromDevice&>(gw.gateway().bus.AddChip(emu::MakeFamilyRom(0x2D, 0x8802)));
    w.copy_does_not_take = true;
    locked = l.rom();
    worn = w.rom();
  }
  const ProcessResult refused =
      RunOn(gw, Adapter::kDs2480b, {"--rom", RomHex(locked), "write", "--offset", "0x86", "--hex", "1234"});
  EXPECT_EQ(refused.exit_code, kExitVerify) << refused.err;
  EXPECT_NE(refused.err.find(RomHex(locked) + ": writing: the DS2431/DS28E07 refused the copy to the registers at "
                                              "0080h (it answered FFh, not AAh)"),
            std::string::npos)
      << refused.err;
  const ProcessResult kept = RunOn(gw, Adapter::kDs2480b, {"--rom", RomHex(worn), "write", "--hex", Hex(Bytes(8, 1)), "--offset", "0"});
  EXPECT_EQ(kept.exit_code, kExitVerify) << kept.err;
  EXPECT_NE(kept.err.find("(the write did not take)"), std::string::npos) << kept.err;
  for (const std::string& err : {refused.err, kept.err}) EXPECT_EQ(err.find("gone"), std::string::npos) << err;
}

// Noise on a write to a chip that is there is noise: its CRC16 is wrong
// and the search still finds the chip.
TEST_F(Cli, NoiseOnAWriteToAChipThatIsThereIsNoise) {
  emu::OneWireDevice& d = AddChip(0x2D, 0x8803);
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    // Set-up, a search pass, the backup's read (select, F0 and its
    // address, 16 bytes, a reset), select and 0F with its address, then the
    // first row's CRC16.
    pty.gateway().faults.noisy_packet = pty.gateway().packets() + 1 + 194 + 30 + 13 + 8;
  }
  const ProcessResult r = Run({"--no-backup", "write", "--offset", "0", "--hex", Hex(Bytes(16, 0x30))});
  EXPECT_EQ(r.exit_code, kExitLink) << r.err;
  EXPECT_NE(r.err.find(RomHex(d.rom()) + ": writing: CRC16 of page 0 wrong: the bus is noisy"), std::string::npos)
      << r.err;
}

// One chip whose code fails its CRC hides none of the others: the search
// goes past it, the good chips are listed and used, and the bad one is
// named, on stderr and apart in scan's JSON, and never addressed. (Each
// master's search past it: EveryBusMaster and FastMode.)
TEST_F(Cli, ACodeThatFailsItsCrcIsNamedAndTheChipsBesideItAreUsed) {
  emu::PtyGateway gw(Adapter::kDs2480b);
  ASSERT_EQ(gw.Start().reason(), "");
  std::vector<RomCode> good;
  RomCode bad{};
  {
    std::lock_guard<std::mutex> lock(gw.mutex());
    // In search order (bit 0 upward, 0 first): 1002, the bad 1001, 1003.
    good.push_back(gw.gateway().bus.Add(emu::MakeRom(0x1002)).rom());
    bad = gw.gateway().bus.Add(emu::MakeRom(0x1001, true)).rom();
    good.push_back(gw.gateway().bus.Add(emu::MakeRom(0x1003)).rom());
  }
  auto run = [&](std::vector<std::string> args) { return RunOn(gw, Adapter::kDs2480b, args); };
  const std::string named = RomHex(bad) + " failed its ROM CRC (noise on the bus, a bad contact or a faulty chip)";
  const ProcessResult scan = run({"scan"});
  EXPECT_EQ(scan.exit_code, kExitOk) << scan.err;
  EXPECT_EQ(Lines(scan.out), (std::vector<std::string>{RomHex(good[0]), RomHex(good[1])}));
  EXPECT_NE(scan.err.find("scanning: " + named + "; passed over"), std::string::npos) << scan.err;
  const ProcessResult json = run({"scan", "--json"});
  EXPECT_EQ(json.out, "{\"version\": 1, \"devices\": [{\"rom\": \"" + RomHex(good[0]) +
                          "\", \"family\": \"14\", \"chip\": \"DS2430\"}, {\"rom\": \"" + RomHex(good[1]) +
                          "\", \"family\": \"14\", \"chip\": \"DS2430\"}], \"failed_crc\": [\"" + RomHex(bad) +
                          "\"]}\n");
  const ProcessResult read = run({"--rom", RomHex(good[1]), "read", "--size", "4"});
  EXPECT_EQ(read.exit_code, kExitOk) << read.err;
  const ProcessResult all = run({"write", "--all", "--hex", Hex(Bytes(32, 0x21))});
  EXPECT_EQ(all.exit_code, kExitOk) << all.err;
  EXPECT_NE(all.out.find("2 of 2 devices written"), std::string::npos) << all.out;
  const ProcessResult addressed = run({"--rom", RomHex(bad), "read"});
  EXPECT_EQ(addressed.exit_code, kExitNoDevice);
  EXPECT_NE(addressed.err.find("device " + named + ": it is not used"), std::string::npos) << addressed.err;
  std::lock_guard<std::mutex> lock(gw.mutex());
  for (const auto& d : gw.gateway().bus.devices) {
    EXPECT_EQ(static_cast<const emu::Ds2430Device&>(*d).eeprom[0], d->rom() == bad ? 0xFF : 0x21) << RomHex(d->rom());
  }
}

// corvalen-cli firmware: the avrdude line for the hex of the build, for
// each board, and --flash running it (a stand-in avrdude on the PATH that
// records its arguments): avrdude's failure and its absence are said.
TEST(Firmware, PrintsTheAvrdudeLineAndRunsItWithFlash) {
  const std::string hex = std::filesystem::path(CORVALEN_CLI).parent_path() / "firmware/corvalen-gateway.hex";
  if (!std::filesystem::exists(hex)) GTEST_SKIP() << "the firmware is not built here (no avr-gcc)";
  const std::pair<const char*, const char*> boards[] = {{"uno", "115200"}, {"nano", "115200"}, {"nano-old", "57600"}};
  for (const auto& [board, baud] : boards) {
    ProcessResult r = RunProcess({CORVALEN_CLI, "firmware", "--board", board, "--port", "/dev/ttyACM0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string("avrdude -p atmega328p -c arduino -P /dev/ttyACM0 -b ") + baud +
                         " -D -U flash:w:" + hex + ":i\n");
  }
  // --json: one object, with and without --flash.
  ProcessResult json = RunProcess({CORVALEN_CLI, "firmware", "--board", "nano-old", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, "{\"version\": 1, \"command\": \"avrdude -p atmega328p -c arduino -P PORT -b 57600 -D -U flash:w:" + hex +
                          ":i\", \"hex\": \"" + hex +
                          "\", \"board\": \"nano-old\", \"baud\": 57600, \"port\": null, \"flashed\": null, "
                          "\"avrdude_exit\": null}\n");
  ProcessResult odd = RunProcess({CORVALEN_CLI, "firmware", "--port", "/dev/it's here"});
  EXPECT_NE(odd.out.find("-P '/dev/it'\\''s here'"), std::string::npos) << odd.out;

  TempFolder bin{"corvalen-avrdude"};
  const std::string args = bin / "args";
  for (int status : {0, 1}) {
    std::ofstream(bin / "avrdude") << "#!/bin/sh\necho \"$@\" > " << args << "\nexit " << status << "\n";
    std::filesystem::permissions(bin / "avrdude", std::filesystem::perms::owner_all);
    ProcessResult r = RunProcess({"/bin/sh", "-c", "PATH=" + bin.path() + ":/usr/bin:/bin exec \"$0\" --port /dev/ttyUSB7 firmware --flash", CORVALEN_CLI});
    EXPECT_EQ(r.exit_code, status == 0 ? kExitOk : kExitLink) << r.err;
    EXPECT_EQ(FileBytes(args).size() > 0, true);
    if (status) EXPECT_NE(r.err.find("avrdude failed (exit 1)"), std::string::npos) << r.err;
    else EXPECT_NE(r.out.find("the gateway firmware is on the board at /dev/ttyUSB7"), std::string::npos) << r.out;
    ProcessResult j = RunProcess({"/bin/sh", "-c", "PATH=" + bin.path() + ":/usr/bin:/bin exec \"$0\" --port /dev/ttyUSB7 firmware --flash --json", CORVALEN_CLI});
    EXPECT_EQ(j.exit_code, r.exit_code) << j.err;
    EXPECT_EQ(Lines(j.out).size(), 1u) << "the object alone on standard output: " << j.out;
    EXPECT_NE(j.out.find(std::string("\"port\": \"/dev/ttyUSB7\", \"flashed\": ") + (status ? "false" : "true") +
                         ", \"avrdude_exit\": " + std::to_string(status) + "}"),
              std::string::npos)
        << j.out;
  }
  ProcessResult missing = RunProcess({"/bin/sh", "-c", "PATH=" + bin.path() + "/none exec \"$0\" --port /dev/ttyUSB7 firmware --flash", CORVALEN_CLI});
  EXPECT_EQ(missing.exit_code, kExitFile) << missing.err;
  EXPECT_NE(missing.err.find("avrdude could not be run"), std::string::npos) << missing.err;
  ProcessResult no_port = RunProcess({"/bin/sh", "-c", "unset CORVALEN_PORT; exec \"$0\" firmware --flash", CORVALEN_CLI});
  EXPECT_EQ(no_port.exit_code, kExitUsage) << no_port.err;
}

namespace {

// Whether `text` is one JSON value and nothing else (blanks aside): a
// strict reader's check, so that a script's json.loads takes it.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  bool Whole() {
    if (!Value()) return false;
    Blanks();
    return at_ == s_.size();
  }

 private:
  void Blanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\t' || s_[at_] == '\r')) ++at_;
  }
  bool Take(char c) {
    Blanks();
    if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
    return false;
  }
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  bool String() {
    if (!Take('"')) return false;
    while (at_ < s_.size() && s_[at_] != '"') {
      if (static_cast<unsigned char>(s_[at_]) < 0x20) return false;
      if (s_[at_] == '\\') ++at_;
      ++at_;
    }
    return Take('"');
  }
  bool Number() {
    const size_t from = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    while (at_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[at_])) || s_[at_] == '.')) ++at_;
    return at_ > from;
  }
  bool Value() {
    Blanks();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '"') return String();
    if (c == '{') {
      ++at_;
      if (Take('}')) return true;
      do {
        if (!String() || !Take(':') || !Value()) return false;
      } while (Take(','));
      return Take('}');
    }
    if (c == '[') {
      ++at_;
      if (Take(']')) return true;
      do {
        if (!Value()) return false;
      } while (Take(','));
      return Take(']');
    }
    return Word("true") || Word("false") || Word("null") || Number();
  }
  const std::string& s_;
  size_t at_ = 0;
};

bool IsJson(const std::string& text) { return JsonReader(text).Whole(); }

}  // namespace

// -v says each step on standard error, -vv every byte to and from the
// adapter with its time; the results on standard output stay as they were.
// -V and --version give the copyright and the licence as GNU programs do;
// a close unknown option or command gets a "did you mean".
TEST_F(Cli, HowMuchItSaysAndWhatItSuggests) {
  const auto& a = Add(0xA1B2C3D4);
  const std::string rom = RomHex(a.rom());
  const ProcessResult plain = Run({"--rom", rom, "status"});
  ASSERT_EQ(plain.exit_code, kExitOk) << plain.err;
  const ProcessResult steps = Run({"-v", "--rom", rom, "status"});
  EXPECT_EQ(steps.out, plain.out);
  EXPECT_NE(steps.err.find("corvalen-cli: opened port " + pty.path() + "\n"), std::string::npos) << steps.err;
  EXPECT_NE(steps.err.find("corvalen-cli: starting the gateway\n"), std::string::npos) << steps.err;
  EXPECT_EQ(steps.err.find("] > "), std::string::npos) << "no bytes at -v: " << steps.err;
  for (const std::vector<std::string>& twice : {std::vector<std::string>{"-vv"}, {"-v", "--verbose"}}) {
    std::vector<std::string> args = twice;
    args.insert(args.end(), {"--rom", rom, "status"});
    const ProcessResult bytes = Run(args);
    EXPECT_EQ(bytes.out, plain.out);
    // The gateway's set-up packet goes first; each line has its time.
    const std::vector<std::string> lines = Lines(bytes.err);
    const auto sent = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("] > ") != std::string::npos; });
    ASSERT_NE(sent, lines.end()) << bytes.err;
    EXPECT_EQ(sent->front(), '[');
    EXPECT_NE(sent->find("."), std::string::npos) << *sent;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("] < ") != std::string::npos; }))
        << "the replies too: " << bytes.err;
  }

  for (const char* version : {"--version", "-V"}) {
    const std::vector<std::string> v = Lines(RunProcess({CORVALEN_CLI, version}).out);
    ASSERT_GE(v.size(), 4u);
    EXPECT_EQ(v[0].rfind("corvalen-cli (Corvalen) ", 0), 0u) << v[0];
    EXPECT_EQ(v[1].rfind("Copyright (C) ", 0), 0u) << v[1];
    EXPECT_EQ(v[2].rfind("License MIT", 0), 0u) << v[2];
    EXPECT_EQ(v.back(), "There is NO WARRANTY, to the extent permitted by law.");
  }
  const std::string help = RunProcess({CORVALEN_CLI, "--help"}).out;
  for (const char* listed : {"  -v, --verbose", "  -q, --quiet", "  -h, --help", "  -V, --version", "  -n, --dry-run"})
    EXPECT_NE(help.find(listed), std::string::npos) << listed;

  struct Mistyped {
    std::vector<std::string> args;
    std::string said;
  } mistyped[] = {
      {{"--quite", "scan"}, "unknown option --quite; did you mean --quiet?"},
      {{"read", "--ofset", "2"}, "unknown option --ofset; did you mean --offset?"},
      {{"read", "--form", "hex"}, "unknown option --form; did you mean --format?"},
      {{"scna"}, "unknown command scna; did you mean scan?"},
      {{"wirte", "x.bin"}, "unknown command wirte; did you mean write?"},
      {{"--frobnicate", "scan"}, "unknown option --frobnicate"},
      {{"frobnicate"}, "unknown command frobnicate"},
  };
  for (const Mistyped& m : mistyped) {
    std::vector<std::string> args = {CORVALEN_CLI, "--port", "SIM"};
    args.insert(args.end(), m.args.begin(), m.args.end());
    const ProcessResult r = RunProcess(args);
    EXPECT_EQ(r.exit_code, kExitUsage);
    EXPECT_EQ(Lines(r.err).at(0), "corvalen-cli: " + m.said);
  }
}

// --dry-run reads the chip and shows what a write would change, the
// protection it would set, the lock and the backup it would keep; it
// writes nothing, keeps no backup, asks nothing, and exits 0, alone and in
// a run of steps.
TEST_F(Cli, ADryRunShowsTheChangesAndWritesNothing) {
  auto& d430 = Add(0xA1B2C3D4, 0x10);
  emu::OneWireDevice& d431 = AddChip(0x2D, 0x7777);
  const std::string rom430 = RomHex(d430.rom()), rom431 = RomHex(d431.rom());
  const std::vector<uint8_t> before430 = Memory(d430, 0, 32), before431 = Memory(d431, 0, 0x88);
  const auto register_before = Chip(d430, &emu::Ds2430Device::app_register);

  const ProcessResult write = Run({"--rom", rom430, "-n", "write", "--offset", "2", "--hex", "12AA14"});
  EXPECT_EQ(write.exit_code, kExitOk) << write.err;
  EXPECT_EQ(Lines(write.out), (std::vector<std::string>{
                                  rom430 + " 3 bytes from 0002h: the write would change 1 of 3 bytes (the chip would "
                                           "rewrite 0000h-001Fh):",
                                  "  address 03: 13 -> AA",
                                  rom430 + " would keep a backup of 32 bytes as " + backups.path() + "/" + rom430 +
                                      "-TIME-data.bin",
                                  rom430 + ": nothing written (--dry-run)"}));
  // Protection on a DS2431: shown, not asked for, and not set.
  const ProcessResult protect = Run({"--rom", rom431, "--dry-run", "write", "--offset", "0x80", "--hex", "55"});
  EXPECT_EQ(protect.exit_code, kExitOk) << protect.err;
  EXPECT_NE(protect.out.find(rom431 + " would set protection: page 0: write-protected (55h)"), std::string::npos)
      << protect.out;
  EXPECT_NE(protect.out.find("  address 80: FF -> 55"), std::string::npos) << protect.out;
  const ProcessResult reg = Run({"--rom", rom430, "-n", "--json", "register", "write", "--hex", "0102030405060708", "--lock"});
  EXPECT_EQ(reg.exit_code, kExitOk) << reg.err;
  EXPECT_TRUE(IsJson(reg.out)) << reg.out;
  EXPECT_NE(reg.out.find("\"result\": \"would write\""), std::string::npos) << reg.out;
  EXPECT_NE(reg.out.find("\"would_lock\": true"), std::string::npos) << reg.out;
  EXPECT_NE(reg.err.find("would lock the register for good"), std::string::npos) << reg.err;
  // A station shows each chip on the bus what it would give it, the first
  // chip the first item, and logs nothing.
  const std::string log = files / "station.csv";
  const ProcessResult station = Run({"-n", "program", "--all", "--chip", "ds2430", "--template", "serial(1000,1,2)",
                                     "--register", "serial(7,1,8)", "--lock", "--log", log});
  EXPECT_EQ(station.exit_code, kExitOk) << station.err;
  EXPECT_NE(station.out.find(rom430 + " 2 bytes from 0000h: the write would change 2 of them:\n"
                             "  address 00: 10 -> 03\n  address 01: 11 -> E8\n"),
            std::string::npos)
      << station.out;
  EXPECT_NE(station.out.find("  address 07: FF -> 07\n" + rom430 + " would lock the register for good"),
            std::string::npos)
      << station.out;
  EXPECT_NE(station.out.find(rom431 + " would be skipped"), std::string::npos) << station.out;
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(Run({"-n", "program", "--job", files / "job.db"}).exit_code, kExitUsage);
  const ProcessResult steps = Run({"-n", "--rom", rom430, "write", "--hex", std::string(64, 'E'), "+", "register",
                                   "write", "--hex", "0102030405060708", "--lock", "+", "status"});
  EXPECT_EQ(steps.exit_code, kExitOk) << steps.err;
  EXPECT_NE(steps.out.find("the write would change 32 of 32 bytes"), std::string::npos) << steps.out;
  EXPECT_NE(steps.out.find("the register write would change 8 of 8 bytes"), std::string::npos) << steps.out;
  EXPECT_NE(steps.out.find("FF (register unlocked)"), std::string::npos) << steps.out;

  EXPECT_EQ(Memory(d430, 0, 32), before430);
  EXPECT_EQ(Memory(d431, 0, 0x88), before431);
  EXPECT_EQ(Chip(d430, &emu::Ds2430Device::app_register), register_before);
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    EXPECT_EQ(d430.status(), ds2430::kStatusUnlocked);
  }
  EXPECT_TRUE(BackupFiles().empty());
}

// ports: the port named, or every serial port here, with what answers on
// it under --probe (the chips left as they were); --json parses.
TEST_F(Cli, PortsSaysWhatAnswersOnEachPort) {
  emu::OneWireDevice& chip = AddChip(0x2D, 0x4242);
  const std::vector<uint8_t> before = Memory(chip, 0, 0x80);
  struct Case {
    Adapter adapter;
    std::string answers;
  } cases[] = {{Adapter::kGateway, "gateway"},
               {Adapter::kDs2480b, "DS2480B at 115200 baud"},
               {Adapter::kPassive, "passive adapter"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    emu::PtyGateway other(c.adapter);
    emu::PtyGateway& p = c.adapter == Adapter::kGateway ? pty : other;
    if (&p == &other) ASSERT_EQ(other.Start().reason(), "");
    const ProcessResult r = RunProcess({CORVALEN_CLI, "--port", p.path(), "--boot-wait", "0", "ports", "--probe"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    EXPECT_EQ(r.out, p.path() + "  answers: " + c.answers + "\n");
    const ProcessResult json =
        RunProcess({CORVALEN_CLI, "--port", p.path(), "--boot-wait", "0", "ports", "--probe", "--json"});
    EXPECT_TRUE(IsJson(json.out)) << json.out;
    EXPECT_NE(json.out.find("\"answers\": \"" + c.answers + "\""), std::string::npos) << json.out;
    EXPECT_EQ(json.out.rfind("{\"version\": 1, \"ports\": [{\"port\": \"" + p.path() + "\"", 0), 0u) << json.out;
  }
  Settle();
  EXPECT_EQ(Memory(chip, 0, 0x80), before);
  // Without --probe nothing is opened: a port held by another run is listed all the same.
  const ProcessResult listed = RunProcess({CORVALEN_CLI, "ports", "--json"});
  EXPECT_EQ(listed.exit_code, kExitOk) << listed.err;
  EXPECT_TRUE(IsJson(listed.out)) << listed.out;
  EXPECT_EQ(Run({"scan", "--probe"}).exit_code, kExitUsage) << "--probe is the ports command's";
  // $CORVALEN_PORT names the port to use, not the one port there is.
  const ProcessResult env = RunProcess({"/usr/bin/env", "CORVALEN_PORT=SIM", CORVALEN_CLI, "ports", "--json"});
  EXPECT_EQ(env.out.find("\"port\": \"SIM\""), std::string::npos) << env.out;
}

// Every command's --json is one JSON value a script can read.
TEST_F(Cli, EveryCommandsJsonParses) {
  const std::string rom = RomHex(Add(0xA1B2C3D4).rom());
  const std::string job = files / "job.db", rows_job = files / "rows.db";
  const std::string csv = files / "rows.csv";
  { std::ofstream(csv) << "index,data\n1,00112233\n"; }
  const std::vector<std::vector<std::string>> commands = {
      {"scan"},
      {"--rom", rom, "info"},
      {"--rom", rom, "read", "--size", "4"},
      {"--rom", rom, "verify", "--hex", "40414243", "--offset", "0"},
      {"--rom", rom, "write", "--hex", "50515253", "--offset", "4"},
      {"--rom", rom, "register", "read"},
      {"--rom", rom, "register", "write", "--hex", "0102030405060708"},
      {"--rom", rom, "status"},
      {"job", "create", job, "--template", "serial(1,1,4)", "--count", "2"},
      {"job", "create", rows_job, "--csv", csv},
      {"job", "import", rows_job, csv},
      {"job", "status", job},
      {"job", "export", rows_job},
      {"firmware"},
      {"ports"},
  };
  for (const std::vector<std::string>& c : commands) {
    std::vector<std::string> args = c;
    args.push_back("--json");
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, kExitOk) << c.back() << ": " << r.err;
    for (const std::string& line : Lines(r.out)) EXPECT_TRUE(IsJson(line)) << c.back() << ": " << line;
    // An export is JSON lines, a line a record: none before any chip.
    EXPECT_TRUE(!r.out.empty() || c[1] == "export") << c.back();
  }
}

namespace {

// The manual page's text in words: its escapes and fonts taken out.
std::string ManText(std::string text) {
  for (const char* font : {"\\fB", "\\fR", "\\fI", "\\fP"}) {
    for (size_t at; (at = text.find(font)) != std::string::npos;) text.erase(at, 3);
  }
  for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// A section of the page, from its .SH line to the next.
std::string ManSection(const std::string& page, const std::string& name) {
  const size_t from = page.find(".SH " + name + "\n");
  if (from == std::string::npos) return {};
  const size_t to = page.find("\n.SH ", from + 1);
  return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The --options and -o of a text.
std::vector<std::string> OptionsIn(const std::string& text) {
  std::vector<std::string> found;
  const std::regex option(R"((^|[^A-Za-z0-9-])(--[a-z][a-z0-9-]*|-o)\b)");
  for (auto m = std::sregex_iterator(text.begin(), text.end(), option); m != std::sregex_iterator(); ++m)
    found.push_back((*m)[2]);
  return found;
}

}  // namespace

// The manual page holds what the option table and the help say: each
// command's SYNOPSIS names every option it takes and every one its help's
// usage names, OPTIONS describes every option, and ENVIRONMENT, EXIT STATUS
// (a list, a code an entry, every code the help lists), FILES and SEE ALSO
// are there. The help's usage lines name only options the command takes.
TEST(CliManual, ThePageFollowsTheOptionTableAndTheHelp) {
  std::ifstream file(CORVALEN_MAN_DIR "/corvalen-cli.1");
  ASSERT_TRUE(file) << CORVALEN_MAN_DIR;
  const std::string page{std::istreambuf_iterator<char>(file), {}};
  const std::string synopsis = ManSection(page, "SYNOPSIS");
  ASSERT_FALSE(synopsis.empty());
  // A synopsis line a command: "corvalen-cli [options] register write FILE ...".
  std::vector<std::string> lines;
  for (size_t at = synopsis.find('\n') + 1; at < synopsis.size();) {
    size_t end = synopsis.find("\n.br\n", at);
    if (end == std::string::npos) end = synopsis.size();
    std::string line = ManText(synopsis.substr(at, end - at));
    std::replace(line.begin(), line.end(), '\n', ' ');
    lines.push_back(line);
    at = end + 5;
  }
  auto synopsis_of = [&](const std::string& command) {
    std::string text;
    for (const std::string& line : lines) {
      std::string rest = line.substr(line.find("corvalen-cli") + 13);
      if (rest.rfind("[options] ", 0) == 0) rest = rest.substr(10);
      if (rest.rfind(command + " ", 0) == 0 || rest == command) text += " " + rest;
    }
    return text;
  };
  const std::vector<OptionRow> rows = OptionList();
  // An option every step of a run takes stands in [options].
  uint32_t steps = 0;
  for (Command c : {Command::kScan, Command::kRead, Command::kWrite, Command::kVerify, Command::kInfo,
                    Command::kRegisterRead, Command::kRegisterWrite, Command::kStatus})
    steps |= CommandBit(c);
  for (int n = 0; n <= static_cast<int>(kLastCommand); ++n) {
    const Command command = static_cast<Command>(n);
    const std::string name = command == Command::kJob ? "job create" : CommandName(command);
    SCOPED_TRACE(name);
    const std::string shown = synopsis_of(name);
    EXPECT_FALSE(shown.empty()) << "no SYNOPSIS line for " << name;
    const std::vector<std::string> in_synopsis = OptionsIn(shown);
    auto in = [&](const std::string& option) {
      return std::find(in_synopsis.begin(), in_synopsis.end(), option) != in_synopsis.end();
    };
    for (const OptionRow& row : rows) {
      if (!(row.commands & CommandBit(command)) || row.commands == kEveryCommand) continue;
      if ((row.commands & steps) == steps || row.name.rfind("--", 0) != 0) continue;
      EXPECT_TRUE(in(row.name) || in(row.alias)) << row.name << " missing from: " << shown;
    }
    // The help's usage lines: the options there are the command's own.
    const std::string help = HelpText(name.substr(0, name.find(' ')));
    ASSERT_FALSE(help.empty());
    std::string usage;
    for (const std::string& line : Lines(help)) {
      if (line.rfind("usage: ", 0) != 0 && line.rfind("       ", 0) != 0) break;
      if (line.find("corvalen-cli " + name.substr(0, name.find(' '))) != std::string::npos || line[7] == ' ')
        usage += line + "\n";
    }
    for (const std::string& option : OptionsIn(usage)) {
      const OptionRow* row = nullptr;
      for (const OptionRow& r : rows) {
        if (r.name == option || r.alias == option) row = &r;
      }
      ASSERT_NE(row, nullptr) << option << " in help " << name << " is no option";
      if (command != Command::kJob && command != Command::kRegisterRead && command != Command::kRegisterWrite) {
        EXPECT_TRUE(row->commands & CommandBit(command)) << option << " in help " << name << " goes with another";
        EXPECT_TRUE(in(option)) << option << " of help " << name << " missing from the SYNOPSIS: " << shown;
      }
    }
  }
  const std::string options = ManText(ManSection(page, "OPTIONS"));
  for (const OptionRow& row : rows) {
    if (row.name.rfind("--", 0) == 0) EXPECT_NE(options.find(row.name), std::string::npos) << row.name << " not in OPTIONS";
  }
  const std::string environment = ManSection(page, "ENVIRONMENT");
  std::vector<std::string> variables = {"CORVALEN_PORT", "CORVALEN_ADAPTER", "CORVALEN_BACKUP_DIR"};
  const std::string usage = HelpText("");
  const std::regex variable(R"(CORVALEN_[A-Z_]+)");
  for (auto m = std::sregex_iterator(usage.begin(), usage.end(), variable); m != std::sregex_iterator(); ++m)
    variables.push_back(m->str());
  for (const std::string& v : variables) EXPECT_NE(environment.find("\n.B " + v + "\n"), std::string::npos) << v;
  const std::string exits = ManSection(page, "EXIT STATUS");
  for (const Exit code : {kExitOk, kExitSomeFailed, kExitUsage, kExitLink, kExitNoDevice, kExitVerify, kExitRefused, kExitFile}) {
    EXPECT_NE(exits.find(".TP\n.B " + std::to_string(code) + "\n"), std::string::npos) << "exit " << code;
    EXPECT_NE(usage.find("  " + std::to_string(code) + " "), std::string::npos) << "exit " << code << " in the help";
  }
  EXPECT_FALSE(ManSection(page, "FILES").empty());
  const std::string see_also = ManText(ManSection(page, "SEE ALSO"));
  for (const char* other : {"corvalen-gateway-sim (1)", "corvalen-avr-rig (1)", "avrdude (1)", "owserver (1)"})
    EXPECT_NE(see_also.find(other), std::string::npos) << other;
}
