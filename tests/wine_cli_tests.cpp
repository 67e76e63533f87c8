// corvalen-cli.exe, the Windows build, as scripts on Windows run it, here
// under Wine: its COM port is a pseudo-terminal that Wine maps to COMn (a
// symbolic link in the prefix's dosdevices folder). Against the gateway
// emulator, whose chips the test then inspects as the Linux command line's
// tests do: scan, read (into a file named in Cyrillic), write with a backup
// in %LOCALAPPDATA%\Corvalen\backups and verification, the register written
// and locked, status, a link lost mid-write with the system's reason; and
// one write and read through the gateway firmware on the simulated board
// (corvalen-avr-rig). Run by the Windows build's CTest, which names the
// programs and the prefix in the environment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli_support.h"
#include "core/hex_text.h"
#include "core/onewire.h"
#include "emulator/pty_gateway.h"
#include "process.h"
#include "temp_folder.h"

using namespace corvalen;
using namespace corvalen::cli;
using namespace corvalen::test;
namespace fs = std::filesystem;

namespace {

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A Linux path as the Windows program names it, on Wine's drive Z:.
std::string OnDriveZ(const std::string& path) {
  std::string windows = "Z:" + path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

// A COM port of the prefix pointed at `device`: the first free COMn from
// COM20, taken by making its link (which fails where one is already there).
class ComMapping {
 public:
  void MapTo(const std::string& device) {
    const std::string dos = Setting("WINEPREFIX") + "/dosdevices";
    for (int n = 20; n < 256 && link_.empty(); ++n) {
      const std::string link = dos + "/com" + std::to_string(n);
      if (symlink(device.c_str(), link.c_str()) == 0) {
        link_ = link;
        name_ = "COM" + std::to_string(n);
      }
    }
  }
  ~ComMapping() {
    if (!link_.empty()) unlink(link_.c_str());
  }
  const std::string& name() const { return name_; }

 private:
  std::string link_, name_;
};

class WineCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(wine_run.empty() || exe.empty() || Setting("WINEPREFIX").empty())
        << "CORVALEN_WINE_RUN, CORVALEN_CLI_EXE and WINEPREFIX name the Windows build";
    ASSERT_TRUE(fs::exists(exe)) << exe;
    // The first program of a Wine session (made here, with the prefix and its
    // dosdevices folder when missing) starts Wine's services, which hold the
    // output they were given for as long as the session lasts: they get none.
    ASSERT_EQ(std::system((wine_run + " cmd /c exit </dev/null >/dev/null 2>&1").c_str()), 0);
  }
  ProcessResult RunExe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {wine_run, exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv);
  }

  const std::string wine_run = Setting("CORVALEN_WINE_RUN");
  const std::string exe = Setting("CORVALEN_CLI_EXE");
  ComMapping com;
};

class WineCli : public WineCliTest, protected EmulatedGateway {
 protected:
  void SetUp() override {
    WineCliTest::SetUp();
    ASSERT_EQ(Start().reason(), "");
    com.MapTo(pty.path());
    ASSERT_FALSE(com.name().empty()) << "no free COM port in the prefix";
  }
  // corvalen-cli.exe on the COM port; backups into the test's folder unless
  // the arguments say otherwise.
  ProcessResult Run(std::vector<std::string> args, bool own_backups = true) {
    std::vector<std::string> argv = {"--port", com.name(), "--boot-wait", "0"};
    if (own_backups) argv.insert(argv.end(), {"--backup-dir", OnDriveZ(backups.path())});
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = RunExe(argv);
    Settle();
    return r;
  }

  TempFolder backups{"corvalen-wine-backups"};
  TempFolder files{"corvalen-wine-files"};
};

}  // namespace

TEST_F(WineCli, ScanListsEveryCodeOneALineOrAsJson) {
  std::vector<RomCode> roms = {Add(0x1001).rom(), Add(0x1002).rom(), Add(0x1003).rom()};
  ProcessResult r = Run({"scan"});
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  const auto lines = Lines(r.out);
  EXPECT_EQ(lines.size(), 3u) << r.out;
  for (const RomCode& rom : roms) EXPECT_NE(std::find(lines.begin(), lines.end(), RomHex(rom)), lines.end());
  EXPECT_EQ(r.err, "") << "no progress when stderr is no console";
  ProcessResult json = Run({"scan", "--json"});
  EXPECT_EQ(json.out.rfind("{\"version\": 1, \"devices\": [{\"rom\": \"14", 0), 0u) << json.out;
}

// The character column is Windows-1251 as UTF-8, the console being set to
// UTF-8; a file named in Cyrillic on the command line gets the raw bytes.
TEST_F(WineCli, ReadPrintsTheLayoutOrSavesToAFileNamedInAnyScript) {
  auto& d = Add(0x2001, 0x18);
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    const uint8_t text[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xE0, 0xE1, 0xE2, 0xFF};
    std::copy(std::begin(text), std::end(text), d.eeprom.begin() + 24);
  }
  ProcessResult r = Run({"read"});
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "0000: 18 19 1A 1B 1C 1D 1E 1F   |   ........");
  EXPECT_EQ(lines[1], "0008: 20 21 22 23 24 25 26 27   |    !\"#$%&'");
  EXPECT_EQ(lines[3], "0018: C0 C1 C2 C3 E0 E1 E2 FF   |   АБВГабвя");

  const std::string out = files / "дамп-ключа.bin";
  ProcessResult saved = Run({"read", "-o", OnDriveZ(out)});
  ASSERT_EQ(saved.exit_code, kExitOk) << saved.err;
  EXPECT_EQ(FileBytes(out), std::vector<uint8_t>(d.eeprom.begin(), d.eeprom.end()));
  EXPECT_NE(saved.out.find("saved to " + OnDriveZ(out)), std::string::npos) << saved.out;
  // A device is written as a shell's > would write it.
  ProcessResult null = Run({"read", "-o", "NUL"});
  EXPECT_EQ(null.exit_code, kExitOk) << null.err;
  EXPECT_NE(null.err.find("saved to NUL"), std::string::npos) << null.err;
}

// A station's run logs to a file named in Cyrillic, and steps joined by +
// go over one connection, as on Linux.
TEST_F(WineCli, AStationLogsToAFileNamedInAnyScriptAndStepsShareTheConnection) {
  auto& d = Add(0x2101, 0x00);
  const std::string log = files / "журнал-станции.csv";
  ProcessResult r = Run({"program", "--hex", Hex(Bytes(32, 0x70)), "--count", "1", "--log", OnDriveZ(log)});
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  EXPECT_EQ(Memory(d, 0, 32), Bytes(32, 0x70));
  std::ifstream in(log);
  std::string header, record;
  std::getline(in, header);
  std::getline(in, record);
  EXPECT_EQ(header.rfind("time,port,", 0), 0u) << header;
  EXPECT_NE(record.find(RomHex(d.rom())), std::string::npos) << record;

  auto searches = [&] {
    std::lock_guard<std::mutex> lock(pty.mutex());
    return d.searches_heard();
  };
  const int before = searches();
  ProcessResult steps = Run({"register", "write", "--hex", Hex(Bytes(8, 0x41)), "+", "status"});
  ASSERT_EQ(steps.exit_code, kExitOk) << steps.err;
  EXPECT_EQ(Lines(steps.out).back(), "FF (register unlocked)") << steps.out;
  // One search for both steps, and one pass that confirmed the register's
  // backup: FF bytes, which an empty bus gives too.
  EXPECT_EQ(searches() - before, 2) << "one search for both steps";
}

// A shared job in an SQLite file, made, used by a station and read back by
// corvalen-cli.exe, and read by the Linux build too: one file for both.
TEST_F(WineCli, AJobInAnSqliteFileGivesEachChipItsOwnSerial) {
  auto& a = Add(0x2201, 0x00);
  auto& b = Add(0x2202, 0x00);
  const std::string job = files / "партия.db";
  ProcessResult made = Run({"job", "create", OnDriveZ(job), "--template", "serial(700,1,2) fill(00)", "--count", "2"});
  ASSERT_EQ(made.exit_code, kExitOk) << made.err;
  ProcessResult r = Run({"program", "--job", OnDriveZ(job), "--all", "--station", "wine"});
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  EXPECT_NE(r.out.find("station ended (the job has nothing left to give): 2 programmed"), std::string::npos) << r.out;
  std::vector<uint8_t> serials = {Memory(a, 0, 2)[1], Memory(b, 0, 2)[1]};
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<uint8_t>{0xBC, 0xBD})) << "700 and 701, one each";
  ProcessResult status = Run({"job", "status", OnDriveZ(job), "--json"});
  EXPECT_NE(status.out.find("\"done\": 2"), std::string::npos) << status.out;
  ProcessResult native = RunProcess({CORVALEN_CLI, "job", "export", job});
  EXPECT_EQ(native.exit_code, kExitOk) << native.err;
  EXPECT_EQ(Lines(native.out).size(), 3u) << native.out;
  EXPECT_NE(native.out.find(",wine,"), std::string::npos) << native.out;
}

// Without --backup-dir the backup goes to %LOCALAPPDATA%\Corvalen\backups,
// inside the Wine prefix.
TEST_F(WineCli, WriteBacksUpInTheUsersFolderCopiesAndVerifies) {
  auto& d = Add(0x3001, 0x10);
  const std::string in = files / "new.bin";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(Bytes(32, 0xA0).data()), 32);
  ProcessResult r = Run({"write", OnDriveZ(in)}, false);
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  const auto eeprom = Chip(d, &emu::Ds2430Device::eeprom);
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin(), eeprom.end()), Bytes(32, 0xA0));
  EXPECT_NE(r.out.find("written, copied to EEPROM and verified"), std::string::npos) << r.out;

  const std::string marker = " backup ";
  const size_t at = r.out.find(RomHex(d.rom()) + marker);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string printed = Lines(r.out.substr(at)).at(0).substr(16 + marker.size());
  const std::string expected_start = "C:\\users\\";
  EXPECT_EQ(printed.rfind(expected_start, 0), 0u) << printed;
  EXPECT_NE(printed.find("\\AppData\\Local\\Corvalen\\backups\\" + RomHex(d.rom()) + "-"), std::string::npos)
      << printed;
  std::string unix_path = Setting("WINEPREFIX") + "/drive_c" + printed.substr(2);
  std::replace(unix_path.begin(), unix_path.end(), '\\', '/');
  EXPECT_EQ(FileBytes(unix_path), Bytes(32, 0x10)) << "the backup holds what was there before: " << unix_path;
  fs::remove(unix_path);
}

TEST_F(WineCli, TheRegisterIsWrittenAndLockedWithConsentAndStatusSaysSo) {
  auto& d = Add(0x5001);
  const std::string reg = Hex(Bytes(8, 0x31));
  ProcessResult refused = Run({"register", "write", "--hex", reg, "--lock"});
  EXPECT_EQ(refused.exit_code, kExitRefused) << "no console to ask: " << refused.err;
  EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;

  ProcessResult before = Run({"status"});
  EXPECT_EQ(Lines(before.out), std::vector<std::string>{"FF (register unlocked)"}) << before.out << before.err;
  ProcessResult agreed = Run({"register", "write", "--hex", reg, "--lock", "--yes"});
  ASSERT_EQ(agreed.exit_code, kExitOk) << agreed.out << agreed.err;
  EXPECT_NE(agreed.out.find("register written and locked, verified"), std::string::npos) << agreed.out;
  const auto reg_now = Chip(d, &emu::Ds2430Device::app_register);
  EXPECT_EQ(std::vector<uint8_t>(reg_now.begin(), reg_now.end()), Bytes(8, 0x31));
  ProcessResult status = Run({"status"});
  EXPECT_EQ(Lines(status.out), std::vector<std::string>{"FC (register locked)"});
  ProcessResult read = Run({"register", "read"});
  EXPECT_EQ(Lines(read.out).at(0).substr(0, 29), "0000: 31 32 33 34 35 36 37 38");
  ProcessResult locked = Run({"register", "write", "--hex", Hex(Bytes(8, 0x60))});
  EXPECT_EQ(locked.exit_code, kExitRefused) << "a locked register takes no more writes";
  EXPECT_NE(locked.err.find("locked (status FC)"), std::string::npos) << locked.err;
}

TEST_F(WineCli, AWriteThatDidNotTakeIsCaughtByVerification) {
  auto& d = Add(0x4001, 0x00);
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    d.copy_does_not_take = true;
  }
  ProcessResult r = Run({"write", "--hex", Hex(std::vector<uint8_t>(32, 0xEE))});
  EXPECT_EQ(r.exit_code, kExitVerify);
  EXPECT_NE(r.err.find("32 of 32 bytes differ"), std::string::npos) << r.err;
}

// The port's own reason reaches the message: the COM port's name and the
// system's words.
TEST_F(WineCli, ALinkThatFailsMidWriteNamesTheStepAndThePortsReason) {
  auto& d = Add(0x7001, 0x20);
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    // Set-up, a search pass, the backup's two reads, then part of the write.
    pty.gateway().faults.line_gone_after_packets = pty.gateway().packets() + 1 + 194 + 45 + 45 + 20;
  }
  ProcessResult r = Run({"write", "--hex", Hex(Bytes(32, 0x90))});
  EXPECT_EQ(r.exit_code, kExitLink);
  EXPECT_NE(r.err.find(RomHex(d.rom()) + ": writing the scratchpad: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(" + com.name() + ": "), std::string::npos) << "the port's own reason: " << r.err;
  const auto made = std::distance(fs::directory_iterator(backups.path()), {});
  EXPECT_EQ(made, 1) << "the backup was made before the write";
}

// A chip beside the DS2430 through the chip layer: a range written across
// two scratchpads of a DS2433 (each copy checked by its AA flag), its backup
// and read back, and the chip described.
TEST_F(WineCli, AnotherChipIsWrittenAtAnOffsetAndDescribed) {
  emu::OneWireDevice& d = AddChip(0x23, 0x8001, 0x00);
  const std::vector<uint8_t> bytes = Bytes(8, 0xB0);
  ProcessResult r = Run({"write", "--offset", "0x1C", "--hex", Hex(bytes)});
  ASSERT_EQ(r.exit_code, kExitOk) << r.out << r.err;
  EXPECT_NE(r.out.find(RomHex(d.rom()) + " 8 bytes from 001Ch written, copied to EEPROM and verified"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Memory(d, 0x18, 16), Splice(Bytes(16, 0x18), 4, bytes));
  const std::vector<std::string> info = Lines(Run({"info"}).out);
  EXPECT_NE(std::find(info.begin(), info.end(), "chip: DS2433"), info.end());
}

TEST_F(WineCli, UsageErrorsTheBuiltInGatewayAndAPortThatIsNotThere) {
  EXPECT_EQ(RunExe({"frobnicate"}).exit_code, kExitUsage);
  EXPECT_EQ(RunExe({"write", "--hex", "123"}).exit_code, kExitUsage);
  ProcessResult help = RunExe({"--help", "write"});
  EXPECT_EQ(help.exit_code, kExitOk);
  EXPECT_EQ(help.out.rfind("usage: corvalen-cli write", 0), 0u) << help.out;
  EXPECT_EQ(RunExe({"--version"}).out.rfind("corvalen-cli ", 0), 0u);
  ProcessResult sim = RunExe({"--port", "SIM", "scan"});
  EXPECT_EQ(sim.exit_code, kExitOk);
  EXPECT_EQ(Lines(sim.out).size(), 2u) << "the built-in gateway has two devices";
  ProcessResult nowhere = RunExe({"--port", "COM249", "scan"});
  EXPECT_EQ(nowhere.exit_code, kExitLink);
  EXPECT_NE(nowhere.err.find("opening port COM249: "), std::string::npos) << nowhere.err;
  ProcessResult no_name = RunExe({"--port", "/dev/ttyUSB0", "scan"});
  EXPECT_EQ(no_name.exit_code, kExitLink);
  EXPECT_NE(no_name.err.find("no such port name: /dev/ttyUSB0"), std::string::npos) << no_name.err;
}

// ---- The gateway firmware on the simulated board ---------------------------

namespace {

// corvalen-avr-rig as its own process, serving its pseudo-terminal.
class AvrRigProcess {
 public:
  bool Start(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') path_ += c;
    out_ = out[0];
    return path_.rfind("/dev/", 0) == 0;
  }
  ~AvrRigProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  const std::string& path() const { return path_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string path_;
};

}  // namespace

TEST_F(WineCliTest, OneWriteAndReadThroughTheFirmwareOnTheSimulatedBoard) {
  const std::string rig = Setting("CORVALEN_AVR_RIG");
  if (rig.empty()) GTEST_SKIP() << "the Linux build has no corvalen-avr-rig";
  AvrRigProcess board;
  ASSERT_TRUE(board.Start({rig, "--rom", "14A1B2C3D4E5F6"})) << board.path();
  com.MapTo(board.path());
  ASSERT_FALSE(com.name().empty());
  // The board resets when its port opens: the command line's own boot wait.
  const std::vector<uint8_t> bytes = Bytes(32, 0x61);
  ProcessResult w = RunExe({"--port", com.name(), "write", "--no-backup", "--hex", Hex(bytes)});
  ASSERT_EQ(w.exit_code, kExitOk) << w.out << w.err;
  EXPECT_NE(w.out.find("written, copied to EEPROM and verified"), std::string::npos) << w.out;
  TempFolder files("corvalen-wine-rig");
  ProcessResult r = RunExe({"--port", com.name(), "read", "-o", OnDriveZ(files / "back.bin")});
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  EXPECT_EQ(FileBytes(files / "back.bin"), bytes);
}

// corvalen-cli.exe through a DS2480B and a passive adapter on a COM port:
// the rates and framings it sets go through Wine to the pty, and a DS2480B
// is powered up as each run opens the port.
TEST_F(WineCliTest, ScanWriteVerifyAndReadThroughEveryAdapter) {
  for (Adapter which : {Adapter::kDs2480b, Adapter::kPassive}) {
    const std::string name = which == Adapter::kDs2480b ? "ds2480b" : "passive";
    emu::PtyGateway adapter_pty(which);
    ASSERT_EQ(adapter_pty.Start().reason(), "");
    emu::OneWireDevice* chip = nullptr;
    {
      std::lock_guard<std::mutex> lock(adapter_pty.mutex());
      chip = &adapter_pty.gateway().bus.AddChip(emu::MakeFamilyRom(0x2D, 0x77));
    }
    ComMapping port;
    port.MapTo(adapter_pty.path());
    ASSERT_FALSE(port.name().empty());
    const std::vector<std::string> common = {"--port", port.name(), "--adapter", name, "--no-backup"};
    auto run = [&](std::vector<std::string> args) {
      args.insert(args.begin(), common.begin(), common.end());
      return RunExe(args);
    };
    ProcessResult scan = run({"scan"});
    ASSERT_EQ(scan.exit_code, kExitOk) << name << ": " << scan.err;
    EXPECT_EQ(Lines(scan.out), std::vector<std::string>{RomHex(chip->rom()) + "  DS2431/DS28E07"}) << name;
    // Found by auto, without the gateway's boot wait: its boot time is no
    // other adapter's.
    ProcessResult found = RunExe({"--port", port.name(), "--adapter", "auto", "--boot-wait", "0", "scan"});
    EXPECT_EQ(found.exit_code, kExitOk) << name << ": " << found.err;
    EXPECT_EQ(Lines(found.out), Lines(scan.out)) << name << ": " << found.err;
    const std::vector<uint8_t> data = Bytes(16, 0xD0);
    ProcessResult write = run({"write", "--offset", "8", "--hex", Hex(data)});
    ASSERT_EQ(write.exit_code, kExitOk) << name << ": " << write.err;
    EXPECT_EQ(run({"verify", "--offset", "8", "--hex", Hex(data)}).exit_code, kExitOk) << name;
    {
      std::lock_guard<std::mutex> lock(adapter_pty.mutex());
      const auto& eeprom = static_cast<const emu::ScratchpadEepromDevice&>(*chip);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), eeprom.memory.begin() + 8)) << name;
    }
  }
}

// The help speaks Windows: its ports, its variables, its folders, and
// nothing of a Linux system's.
TEST_F(WineCli, TheHelpSpeaksWindows) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"help", "write"}, {"help", "firmware"}}) {
    ProcessResult r = RunExe(args);
    EXPECT_EQ(r.exit_code, 0) << args.back();
    EXPECT_EQ(r.out.find("/dev/"), std::string::npos) << args.back() << r.out;
    EXPECT_EQ(r.out.find("$CORVALEN"), std::string::npos) << args.back() << r.out;
    EXPECT_EQ(r.out.find("apt-get"), std::string::npos) << args.back() << r.out;
  }
  const std::string help = RunExe({"--help"}).out;
  for (const char* says : {"Device Manager", "%CORVALEN_PORT%", "%CORVALEN_ADAPTER%", "%LOCALAPPDATA%\\Corvalen\\backups"}) {
    EXPECT_NE(help.find(says), std::string::npos) << says;
  }
}

// The firmware command where a Windows user has it: corvalen-cli.exe with
// the hex beside it in a folder whose name has a blank, avrdude.exe put
// beside them, started from another folder. The command line avrdude gets
// is the one printed, and its exit code is told.
TEST_F(WineCli, FirmwareRunsTheAvrdudeBesideIt) {
  const std::string fake = Setting("CORVALEN_FAKE_AVRDUDE"), hex = Setting("CORVALEN_FIRMWARE_HEX");
  if (fake.empty() || !fs::exists(hex)) GTEST_SKIP() << "needs the tests' avrdude.exe and the Linux build's hex";
  TempFolder where{"corvalen-wine-firmware"};
  const fs::path folder = fs::path(where.path()) / "Program Files" / "Corvalen";
  fs::create_directories(folder);
  fs::copy_file(exe, folder / "corvalen-cli.exe");
  fs::copy_file(hex, folder / "corvalen-gateway.hex");
  fs::copy_file(fake, folder / "avrdude.exe");
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {wine_run, (folder / "corvalen-cli.exe").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv);
  };
  ProcessResult printed = run({"firmware", "--board", "nano-old", "--port", "COM7"});
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  EXPECT_NE(printed.out.find("avrdude.exe\" -p atmega328p -c arduino -P COM7 -b 57600"), std::string::npos)
      << printed.out;
  EXPECT_NE(printed.out.find("Program Files\\Corvalen\\corvalen-gateway.hex:i"), std::string::npos) << printed.out;

  ProcessResult flashed = run({"firmware", "--port", "COM7", "--flash"});
  EXPECT_EQ(flashed.exit_code, 0) << flashed.out << flashed.err;
  EXPECT_NE(flashed.out.find("the gateway firmware is on the board at COM7"), std::string::npos) << flashed.out;
  std::ifstream given(folder / "avrdude-args.txt");
  std::string all((std::istreambuf_iterator<char>(given)), std::istreambuf_iterator<char>());
  all.erase(std::remove(all.begin(), all.end(), '\r'), all.end());
  EXPECT_NE(all.find("-b\n115200\n"), std::string::npos) << all;
  EXPECT_NE(all.find("flash:w:Z:"), std::string::npos) << "the hex as one word, blank and all\n" << all;
  EXPECT_NE(all.find("Program Files\\Corvalen\\corvalen-gateway.hex:i\n"), std::string::npos) << all;

  setenv("FAKE_AVRDUDE_EXIT", "1", 1);
  ProcessResult failed = run({"firmware", "--port", "COM7", "--flash"});
  unsetenv("FAKE_AVRDUDE_EXIT");
  EXPECT_EQ(failed.exit_code, 3) << failed.err;
  EXPECT_NE(failed.err.find("avrdude failed (exit 1)"), std::string::npos) << failed.err;
}
