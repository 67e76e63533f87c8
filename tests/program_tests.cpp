// corvalen-cli program, the station loop, as a production line runs it:
// against corvalen-gateway-sim, whose control pipe puts chips on the bus and
// takes them off while the station waits, with per-chip data from a
// template or a CSV, the audit log read as it grows, retries of a copy that
// did not take, a locked register, a chip that leaves mid-job, and runs
// ended by a signal; the files a CSV names, read in the form --format gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/csv.h"
#include "cli/job_data.h"
#include "cli/options.h"
#include "cli_support.h"
#include "core/onewire.h"
#include "process.h"
#include "sim_process.h"
#include "temp_folder.h"

using namespace corvalen;
using namespace corvalen::cli;
using namespace corvalen::test;

namespace {

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

std::string LastLine(const std::string& path) {
  const std::vector<std::string> lines = FileLines(path);
  return lines.empty() ? "" : lines.back();
}

std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    else if (c == ',' && !quoted) fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

// Log columns.
enum { kTime, kPort, kIndex, kRom, kChip, kData, kRegister, kBackup, kVerify, kLock, kStatus, kResult, kDetail };

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--adapter", adapter, "--devices", "0", "--control", control, "--link", pty});
    ASSERT_EQ(sim->Line().rfind("/dev/", 0), 0u) << "the simulator prints its pty";
  }
  void TearDown() override {
    if (station.joinable()) station.join();
  }

  // A control command, and its answer.
  void Control(const std::string& command) {
    ASSERT_TRUE(Send(control, command + "\n")) << command;
    const std::string answer = sim->Line();
    ASSERT_EQ(answer.rfind("ok", 0), 0u) << command << ": " << answer;
  }
  // corvalen-cli on the simulator's pty, in a thread of its own.
  void Start(std::vector<std::string> args, const std::string& port = {}) {
    std::vector<std::string> argv = {CORVALEN_CLI, "--port", port.empty() ? pty : port, "--boot-wait", "0",
                                     "--backup-dir", backups.path(), "--log", log, "--adapter", adapter};
    argv.insert(argv.end(), args.begin(), args.end());
    station = std::thread([this, argv] { result = RunProcess(argv, false, {}, 60000, &pid); });
  }
  ProcessResult Finish() {
    station.join();
    return result;
  }
  // The log's chip records (header and end left out), once there are `n`.
  std::vector<std::vector<std::string>> Records(size_t n) {
    std::vector<std::vector<std::string>> records;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      records.clear();
      for (const std::string& line : FileLines(log)) {
        std::vector<std::string> f = CsvFields(line);
        if (f.size() > kResult && f[kTime] != "time" && f[kResult] != "end") records.push_back(f);
      }
      if (records.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(records.size(), n) << "chip records in the log";
    return records;
  }
  std::string LastLogLine() {
    const std::vector<std::string> lines = FileLines(log);
    return lines.empty() ? "" : lines.back();
  }
  // What the chip holds, read by corvalen-cli once the station has ended.
  std::string Memory(const RomCode& rom, const std::string& offset, const std::string& size) {
    ProcessResult r = RunProcess({CORVALEN_CLI, "--port", pty, "--boot-wait", "0", "--adapter", adapter, "--rom",
                                  RomHex(rom), "read", "--offset", offset, "--size", size, "--json"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    const size_t at = r.out.find("\"data\": \"");
    return at == std::string::npos ? "" : r.out.substr(at + 9, r.out.find('"', at + 9) - at - 9);
  }

  TempFolder folder{"corvalen-station"};
  TempFolder backups{"corvalen-station-backups"};
  const std::string control = folder / "bus";
  const std::string pty = folder / "pty";
  const std::string log = folder / "log.csv";
  std::string adapter = "gateway";  // what the simulator answers as, and the station is told
  std::unique_ptr<SimProcess> sim;
  std::thread station;
  ProcessResult result;
  std::atomic<pid_t> pid{-1};
};

const RomCode kA = emu::MakeFamilyRom(0x14, 0xA1);
const RomCode kB = emu::MakeFamilyRom(0x2D, 0xB2);
const RomCode kC = emu::MakeFamilyRom(0x14, 0xC3);

}  // namespace

// Chips come one at a time; each gets the next serial number, its own code
// and fixed bytes; a chip left on the bus is not programmed twice.
TEST_F(Program, ChipsArriveOneAtATimeAndEachGetsTheNextSerialNumber) {
  Start({"program", "--template", "C0DE serial(1000,5,2) rom", "--offset", "8", "--count", "3"});
  const std::vector<RomCode> chips = {kA, kB, kC};
  for (size_t i = 0; i < chips.size(); ++i) {
    Control("add " + RomHex(chips[i]));
    Records(i + 1);
    if (i == 0) {
      // A few polls with the finished chip still there: no second record.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      Records(1);
    }
    Control("remove all");
  }
  ProcessResult r = Finish();
  EXPECT_EQ(r.exit_code, kExitOk) << r.err;
  const auto records = Records(3);
  const char* serials[] = {"03E8", "03ED", "03F2"};
  for (size_t i = 0; i < chips.size(); ++i) {
    const std::string wanted = "C0DE" + std::string(serials[i]) + RomHex(chips[i]);
    EXPECT_EQ(records[i][kIndex], std::to_string(i + 1));
    EXPECT_EQ(records[i][kRom], RomHex(chips[i]));
    EXPECT_EQ(records[i][kData], wanted);
    EXPECT_EQ(records[i][kVerify], "ok");
    EXPECT_EQ(records[i][kResult], "ok") << records[i][kDetail];
    EXPECT_EQ(records[i][kStatus], chips[i][0] == 0x14 ? "FF" : "");
    EXPECT_EQ(FileBytes(records[i][kBackup]).size(), chips[i][0] == 0x14 ? 32u : 16u) << "whole memory, whole rows";
    EXPECT_NE(r.out.find("#" + std::to_string(i + 1) + " " + RomHex(chips[i])), std::string::npos) << r.out;
    Control("add " + RomHex(chips[i]));
    EXPECT_EQ(Memory(chips[i], "8", "12"), wanted);
    Control("remove all");
  }
  EXPECT_NE(LastLogLine().find(",end,\"count reached: 3 programmed, 0 failed\""), std::string::npos) << LastLogLine();
  EXPECT_EQ(r.err, "") << "nothing on stderr when it is no terminal";
}

// The station through a DS2480B and a passive adapter: the same chips, the
// same serial numbers, the same records.
class StationOnAnAdapter : public Program, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    adapter = GetParam();
    Program::SetUp();
  }
};

TEST_P(StationOnAnAdapter, TakesChipAfterChip) {
  Start({"program", "--template", "serial(7,1,2) rom", "--register", "A5A5A5A5 serial(1,1,4)", "--count", "2"});
  const std::vector<RomCode> chips = {kA, kC};
  for (size_t i = 0; i < chips.size(); ++i) {
    Control("add " + RomHex(chips[i]));
    Records(i + 1);
    Control("remove all");
  }
  ProcessResult r = Finish();
  EXPECT_EQ(r.exit_code, kExitOk) << r.err;
  const auto records = Records(2);
  for (size_t i = 0; i < chips.size(); ++i) {
    EXPECT_EQ(records[i][kResult], "ok") << records[i][kDetail];
    EXPECT_EQ(records[i][kData], "000" + std::to_string(7 + i) + RomHex(chips[i]));
    Control("add " + RomHex(chips[i]));
    EXPECT_EQ(Memory(chips[i], "0", "10"), records[i][kData]);
    Control("remove all");
  }
}

INSTANTIATE_TEST_SUITE_P(, StationOnAnAdapter, ::testing::Values("ds2480b", "passive"));

// The station through the built-in DS2490 and DS2482 in front of the
// simulated chips: both chips programmed with their serial numbers, each
// read back and verified through the same adapter.
TEST(StationOnADeviceAdapter, ProgramsAndVerifiesTheBuiltInChips) {
  for (const char* adapter : {"ds2490", "ds2482"}) {
    TempFolder folder("corvalen-station-device");
    const std::string log = folder / "log.csv";
    const ProcessResult r = RunProcess({CORVALEN_CLI, "--port", "SIM", "--adapter", adapter, "--backup-dir",
                                        folder / "backups", "--log", log, "program", "--all", "--template",
                                        "serial(7,1,2) rom", "--count", "2"});
    ASSERT_EQ(r.exit_code, kExitOk) << adapter << ": " << r.err;
    std::vector<std::vector<std::string>> records;
    for (const std::string& line : FileLines(log)) {
      std::vector<std::string> f = CsvFields(line);
      if (f.size() > kResult && f[kTime] != "time" && f[kResult] != "end") records.push_back(f);
    }
    ASSERT_EQ(records.size(), 2u) << adapter;
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i][kResult], "ok") << adapter << ": " << records[i][kDetail];
      EXPECT_EQ(records[i][kVerify], "ok") << adapter;
      EXPECT_EQ(records[i][kData], "000" + std::to_string(7 + i) + records[i][kRom]) << adapter;
    }
    EXPECT_NE(records[0][kRom], records[1][kRom]) << adapter;
    EXPECT_NE(LastLine(log).find("count reached: 2 programmed, 0 failed"), std::string::npos) << adapter;
  }
}

// A CSV maps a ROM code (data and register) and a running index (a file) to
// the chip's bytes; a chip with no row fails and is named.
TEST_F(Program, ACsvGivesEachChipItsRowAndAChipWithoutOneFails) {
  const std::string file = folder / "second.bin";
  WriteBytes(file, Bytes(8, 0x50));
  const std::string csv = folder / "chips.csv";
  std::ofstream(csv) << "rom,data,register\n"
                     << "# the first chip by its code, in the OWFS form\n"
                     << "14." << RomHex(kA).substr(2, 12) << ",A0 A1 A2 A3,1122334455667788\n"
                     << "2," << file << "\n";
  Start({"program", "--csv", csv, "--count", "3"});
  const std::vector<RomCode> chips = {kA, kB, kC};
  for (size_t i = 0; i < chips.size(); ++i) {
    Control("add " + RomHex(chips[i]));
    Records(i + 1);
    Control("remove all");
  }
  ProcessResult r = Finish();
  EXPECT_EQ(r.exit_code, kExitSomeFailed) << r.err;
  const auto records = Records(3);
  EXPECT_EQ(records[0][kData], "A0A1A2A3");
  EXPECT_EQ(records[0][kRegister], "1122334455667788");
  EXPECT_EQ(records[0][kResult], "ok") << records[0][kDetail];
  EXPECT_EQ(records[0][kBackup].find(';') != std::string::npos, true) << "data and register backed up";
  EXPECT_EQ(records[1][kData], Hex(Bytes(8, 0x50)));
  EXPECT_EQ(records[1][kResult], "ok") << records[1][kDetail];
  EXPECT_EQ(records[2][kResult], "failed");
  EXPECT_EQ(records[2][kDetail], "no data for it in " + csv);
  EXPECT_NE(r.out.find("#3 " + RomHex(kC) + " DS2430: FAILED: no data for it"), std::string::npos) << r.out;
  Control("add " + RomHex(kA));
  EXPECT_EQ(Memory(kA, "0", "4"), "A0A1A2A3");
  Control("add " + RomHex(kB));
  EXPECT_EQ(Memory(kB, "0", "8"), Hex(Bytes(8, 0x50)));
}

// An interrupt (SIGINT, SIGTERM) while the station waits ends the run
// cleanly: every chip finished is in the log, then the end and its reason.
TEST_F(Program, AnInterruptEndsTheRunWithTheLogExact) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::remove(log.c_str());
    Start({"program", "--hex", "0102", "--offset", "4"});
    Control("add " + RomHex(kA));
    Records(1);
    Control("remove all");
    Control("add " + RomHex(kB));
    Records(2);
    kill(pid.load(), sig);
    ProcessResult r = Finish();
    Control("remove all");
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    const std::vector<std::string> lines = FileLines(log);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(CsvFields(lines[1])[kRom], RomHex(kA));
    EXPECT_EQ(CsvFields(lines[2])[kRom], RomHex(kB));
    EXPECT_EQ(CsvFields(lines[3])[kDetail], "interrupted: 2 programmed, 0 failed");
    EXPECT_NE(r.out.find("station ended (interrupted): 2 programmed, 0 failed"), std::string::npos) << r.out;
  }
}

// A copy that does not take is written again up to --retries times: a chip
// whose next N copies fail is mended when N <= retries, else it fails.
TEST_F(Program, AFailedVerifyIsRetriedUpToTheRetries) {
  struct Case {
    const char* chip;
    int copies_failing;
    const char* retries;
    const char* result;
  } cases[] = {
      {"ds2430", 1, "1", "ok"},
      {"ds2431", 1, "1", "ok"},
      {"ds2430", 2, "1", "failed"},
      {"ds2431", 2, "2", "ok"},
      {"ds2430", 1, "0", "failed"},
  };
  uint64_t serial = 0x500;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " failing " + std::to_string(c.copies_failing) + ", retries " + c.retries);
    std::remove(log.c_str());
    const RomCode rom = emu::MakeFamilyRom(c.chip == std::string("ds2430") ? 0x14 : 0x2D, ++serial);
    Control("add " + RomHex(rom) + " copy-fails " + std::to_string(c.copies_failing));
    Start({"program", "--hex", "CAFE", "--count", "1", "--retries", c.retries});
    ProcessResult r = Finish();
    Control("remove all");
    const auto records = Records(1);
    EXPECT_EQ(records[0][kResult], c.result) << records[0][kDetail] << "\n" << r.out << r.err;
    EXPECT_EQ(r.exit_code, c.result == std::string("ok") ? kExitOk : kExitSomeFailed);
    EXPECT_EQ(records[0][kVerify], c.result == std::string("ok") ? "ok" : "failed");
    if (std::string(c.retries) != "0") {
      EXPECT_NE(r.out.find("writing again (retry 1 of " + std::string(c.retries) + ")"), std::string::npos) << r.out;
    }
  }
}

// A register locked before is named as locked, and the chip is not touched;
// the next chip's register is written and locked, its status FC.
TEST_F(Program, ALockedRegisterIsNamedAsLocked) {
  Start({"program", "--register", "serial(7,1,8)", "--hex", "EE", "--lock", "--yes", "--count", "2"});
  Control("add " + RomHex(kA) + " locked 1122334455667788");
  Records(1);
  Control("remove all");
  Control("add " + RomHex(kC));
  Records(2);
  ProcessResult r = Finish();
  EXPECT_EQ(r.exit_code, kExitSomeFailed);
  const auto records = Records(2);
  EXPECT_EQ(records[0][kResult], "locked");
  EXPECT_EQ(records[0][kStatus], "FC");
  EXPECT_EQ(records[0][kBackup], "") << "nothing was read for a write that cannot happen";
  EXPECT_NE(r.out.find("LOCKED: the register is locked (status FC)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("did not take"), std::string::npos) << r.out;
  EXPECT_EQ(records[1][kResult], "ok") << records[1][kDetail];
  EXPECT_EQ(records[1][kRegister], "0000000000000008");
  EXPECT_EQ(records[1][kLock], "locked");
  EXPECT_EQ(records[1][kStatus], "FC");
  Control("add " + RomHex(kA));
  EXPECT_EQ(Memory(kA, "0", "1"), "FF") << "the locked chip kept its blank data memory";
}

// A chip taken off in the middle of its write is named as gone; --json
// prints each chip's record as an object.
TEST_F(Program, AChipThatLeavesMidJobIsNamedAsGone) {
  Start({"program", "--hex", Hex(Bytes(128, 0x10)), "--count", "1", "--no-backup", "--json"});
  Control("add " + RomHex(kB));
  Control("leave-after " + RomHex(kB) + " 3000");
  ProcessResult r = Finish();
  EXPECT_EQ(r.exit_code, kExitSomeFailed);
  const auto records = Records(1);
  EXPECT_EQ(records[0][kResult], "gone") << records[0][kDetail];
  // --json: standard output holds the chip's object alone.
  ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
  EXPECT_EQ(r.out.rfind("{\"time\": ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\"rom\": \"" + RomHex(kB) + "\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"result\": \"gone\", \"detail\": \"it left the bus"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("station ended (count reached)"), std::string::npos) << r.err;
}

// A chip's failure is logged with the cause the terminal showed: here a
// DS2431 whose page 0 is write-protected keeps its bytes.
TEST_F(Program, AFailuresCauseIsLoggedAsTheTerminalShowedIt) {
  Control("add " + RomHex(kB) + " registers 55");
  Start({"program", "--hex", "CAFE", "--count", "1", "--no-backup"});
  ProcessResult r = Finish();
  EXPECT_EQ(r.exit_code, kExitSomeFailed);
  const std::string detail = Records(1)[0][kDetail], head = "writing failed: ";
  ASSERT_EQ(detail.rfind(head, 0), 0u) << detail;
  EXPECT_NE(detail.find("write-protected"), std::string::npos) << detail;
  EXPECT_NE(r.err.find(": writing: " + detail.substr(head.size())), std::string::npos) << detail << "\n" << r.err;
  EXPECT_NE(r.out.find("FAILED: " + detail), std::string::npos) << r.out;
}

// A chip whose ROM code fails its CRC is named and logged once, never taken
// for several devices, and the good chips beside it are programmed.
TEST_F(Program, ACodeThatFailsItsCrcIsNamedAndTheGoodChipsProgrammed) {
  const std::string bad = "14555555555555", several = folder / "several", lone = folder / "lone";
  SimProcess bus_of_three({"--devices", "2", "--rom", bad, "--bad-crc", "--link", several});
  SimProcess bus_of_one({"--devices", "0", "--rom", bad, "--bad-crc", "--link", lone});
  ASSERT_EQ(bus_of_three.Line().rfind("/dev/", 0), 0u);
  ASSERT_EQ(bus_of_one.Line().rfind("/dev/", 0), 0u);
  Start({"program", "--all", "--template", "fill(77)", "--count", "2", "--no-backup"}, several);
  ProcessResult r = Finish();
  EXPECT_EQ(r.exit_code, kExitSomeFailed) << r.err;
  auto records = Records(3);
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](auto& f) { return f[kResult] == "ok"; }), 2);
  EXPECT_EQ(records[0][kRom].substr(0, 14), bad) << records[0][kRom];
  EXPECT_EQ(records[0][kResult], "failed");
  EXPECT_NE(records[0][kDetail].find("failed its CRC"), std::string::npos);
  EXPECT_NE(r.out.find(": FAILED: its ROM code failed its CRC"), std::string::npos) << r.out;

  std::remove(log.c_str());
  Start({"program", "--template", "fill(77)", "--no-backup"}, lone);
  records = Records(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a few more polls: still one record
  kill(pid.load(), SIGINT);
  r = Finish();
  EXPECT_EQ(r.exit_code, kExitSomeFailed) << r.err;
  EXPECT_EQ(records[0][kRom].substr(0, 14), bad);
  EXPECT_EQ(r.out.find("several devices"), std::string::npos) << r.out;
  EXPECT_EQ(Records(1).size(), 1u);
}

// A log whose disk fills keeps whole records: what the full disk let
// through of the record is cut off again (the run ends with exit 7), and
// the next run's first record starts on a line of its own. A file size
// limit stands in for the full disk.
TEST_F(Program, ALogRecordIsWrittenWholeOrNotAtAll) {
  const std::string header = "time,port,index,rom,chip,data,register,backup,verify,lock,status,result,detail\n";
  std::ofstream(log, std::ios::binary) << header;
  Control("add " + RomHex(kA));
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(header.size() + 40) +
                                       " \"$0\" \"$@\"",
                                   CORVALEN_CLI, "--port", pty, "--boot-wait", "0", "--no-backup", "--log", log,
                                   "program", "--hex", "CAFE", "--count", "1"};
  ProcessResult full = RunProcess(argv);
  EXPECT_EQ(full.exit_code, kExitFile) << full.err;
  EXPECT_NE(full.err.find("cannot write to the log"), std::string::npos) << full.err;
  EXPECT_EQ(FileLines(log), (std::vector<std::string>{header.substr(0, header.size() - 1)})) << "no cut record";

  Control("remove all");
  Control("add " + RomHex(kC));
  Start({"program", "--hex", "CAFE", "--count", "1", "--no-backup"});
  EXPECT_EQ(Finish().exit_code, kExitOk);
  const auto records = Records(1);
  EXPECT_EQ(records[0][kRom], RomHex(kC));
  for (const std::string& line : FileLines(log)) EXPECT_EQ(CsvFields(line).size(), 13u) << line;
}

// A station's CSV names files; --format says how they hold their bytes,
// Intel HEX placed from --offset. A file that is not in that form fails the
// load with its name.
TEST(StationCsv, NamedFilesAreReadInTheGivenFormat) {
  using cli::DataTable;
  using Format = cli::Options::Format;
  TempFolder folder{"corvalen-csv"};
  const std::string file = folder / "chip.dat", csv = folder / "chips.csv";
  std::ofstream(csv) << "index,data\n1," << file << "\n";
  struct Case {
    const char* text;
    Format format;
    int offset;
    std::vector<uint8_t> bytes;  // empty: refused
  } cases[] = {
      {"AA BB\nCC\n", Format::kHex, 0, {0xAA, 0xBB, 0xCC}},
      {":020004001415D1\n:00000001FF\n", Format::kIntelHex, 4, {0x14, 0x15}},
      {"AB", Format::kRaw, 0, {'A', 'B'}},
      {"AA BB\n", Format::kIntelHex, 0, {}},
      {"not hex", Format::kHex, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(file, std::ios::binary) << c.text;
    DataTable table;
    const std::string why = table.Load(csv, c.format, c.offset).reason();
    if (c.bytes.empty()) {
      EXPECT_NE(why.find(file), std::string::npos) << why;
      continue;
    }
    ASSERT_EQ(why, "");
    const cli::ChipBytes* row = table.Find(RomCode{}, 1);
    ASSERT_TRUE(row && row->data);
    EXPECT_EQ(*row->data, c.bytes);
  }
}

// A CSV is read whole: past 16 MiB (a DS28EC20 batch of some 3,300 chips)
// every row is taken whole and none is dropped; a byte-order mark, as a
// spreadsheet saves UTF-8, is no part of the first key; a file named in a
// row is read whole too, however it is spaced.
TEST(StationCsv, EveryRowIsReadWhole) {
  using cli::DataTable;
  TempFolder folder{"corvalen-csv-whole"};
  const std::string csv = folder / "big.csv", named = folder / "spaced.txt";
  const std::string row = std::string(5120, 'A');  // a DS28EC20's 2560 bytes
  {
    std::ofstream f(csv, std::ios::binary);
    f << "\xEF\xBB\xBFindex,data\n";
    int index = 1;
    for (; f.tellp() < (16 << 20) + 4000; ++index) f << index << "," << row << "\n";
    f << index << "," << named << "\n";
  }
  std::string spaced;
  for (int k = 0; k < 2560; ++k) spaced += "BB" + std::string(30, ' ') + "\n";
  std::ofstream(named) << spaced;
  DataTable table;
  ASSERT_EQ(table.Load(csv, cli::Options::Format::kHex).reason(), "");
  int rows = 0;
  for (int index = 1;; ++index, ++rows) {
    const cli::ChipBytes* r = table.Find(RomCode{}, index);
    if (!r) break;
    ASSERT_TRUE(r->data) << index;
    ASSERT_EQ(r->data->size(), 2560u) << "row " << index << " cut short";
  }
  EXPECT_GT(rows, 3200);
  EXPECT_EQ(table.Find(RomCode{}, rows)->data->front(), 0xBB) << "the last row, past 16 MiB, is there";
}

// Every CSV the tool reads goes through one reader, after RFC 4180: quoted
// cells with commas, doubled quotes and line breaks, CRLF line ends; a
// quote left open is refused with the line it was opened on. What the tool
// writes (CsvCell) reads back cell for cell.
TEST(StationCsv, QuotedCellsReadAsTheyWereWritten) {
  struct Case {
    const char* text;
    std::vector<std::vector<std::string>> cells;  // each record's
    std::vector<int> lines;                        // where each starts
    const char* refused = nullptr;                 // a part of the refusal
  } cases[] = {
      {"1,\"5A5A\"\n2,\"a, b.bin\"\n", {{"1", "5A5A"}, {"2", "a, b.bin"}}, {1, 2}},
      {"1,\"say \"\"hi\"\"\",x\r\n2,y\r\n", {{"1", "say \"hi\"", "x"}, {"2", "y"}}, {1, 2}},
      {"1,\"two\r\nlines\"\r\n\r\n# a \"comment\n3, z ,\n", {{"1", "two\r\nlines"}, {"3", "z", ""}}, {1, 5}},
      {"\xEF\xBB\xBFrom,data\n\" kept \" , \"\"\n", {{"rom", "data"}, {" kept ", ""}}, {1, 2}},
      {"1,2\n3,\"open\n4,5\n", {}, {}, "line 2: a quote opened here is never closed"},
      {"1,\"a\"b\n", {}, {}, "line 1: text after a closing quote"},
      {"1,a\"b\"\n", {}, {}, "line 1: a quote inside a cell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::vector<CsvRecord>> parsed = ParseCsv(c.text, true);
    if (c.refused) {
      EXPECT_NE(parsed.reason().find(c.refused), std::string::npos) << parsed.reason();
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.reason();
    ASSERT_EQ(parsed.value().size(), c.cells.size());
    for (size_t k = 0; k < c.cells.size(); ++k) {
      EXPECT_EQ(parsed.value()[k].cells, c.cells[k]);
      EXPECT_EQ(parsed.value()[k].line, c.lines[k]);
    }
  }
  const std::vector<std::string> written = {"plain", "a, b", "say \"hi\"", " edge ", "line\nbreak", "cr\r", "", "#1"};
  std::string line;
  for (const std::string& cell : written) line += (line.empty() ? "" : ",") + CsvCell(cell);
  Result<std::vector<CsvRecord>> back = ParseCsv(line + "\r\n", false);
  ASSERT_TRUE(back.ok()) << back.reason();
  ASSERT_EQ(back.value().size(), 1u);
  EXPECT_EQ(back.value()[0].cells, written);
}

// A station's CSV with quoted cells: hex bytes in quotes, a file whose name
// holds a comma, a register across a line break; a quote left open names
// its file and line.
TEST(StationCsv, AQuotedCellIsOneCell) {
  TempFolder folder{"corvalen-csv-quoted"};
  const std::string named = folder / "a, b.bin", csv = folder / "chips.csv";
  std::ofstream(named, std::ios::binary) << "AB";
  std::ofstream(csv, std::ios::binary) << "index,data,register\r\n1,\"5A5A\",\r\n2,\"" << named
                                       << "\",\"01 02 03 04\r\n05 06 07 08\"\r\n";
  cli::DataTable table;
  ASSERT_EQ(table.Load(csv).reason(), "");
  const cli::ChipBytes* first = table.Find(RomCode{}, 1);
  const cli::ChipBytes* second = table.Find(RomCode{}, 2);
  ASSERT_TRUE(first && first->data && second && second->data && second->reg);
  EXPECT_EQ(*first->data, (std::vector<uint8_t>{0x5A, 0x5A}));
  EXPECT_EQ(*second->data, (std::vector<uint8_t>{'A', 'B'}));
  EXPECT_EQ(*second->reg, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  std::ofstream(csv, std::ios::binary) << "index,data\n1,5A\n2,\"5A\n3,5B\n";
  const std::string why = table.Load(csv).reason();
  EXPECT_NE(why.find(csv + " line 3: a quote opened here is never closed"), std::string::npos) << why;
}

namespace {

// The station on a DS2480B with 12 V on its Vpp pin.
class EpromStation : public Program {
 protected:
  void SetUp() override {
    adapter = "ds2480b";
    sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--adapter", adapter, "--vpp", "--devices", "0", "--control", control, "--link", pty});
    ASSERT_EQ(sim->Line().rfind("/dev/", 0), 0u) << "the simulator prints its pty";
  }
};

}  // namespace

// An EPROM is programmed, backed up and verified where --vpp says the
// adapter pulses; without it the chip is recorded failed with the word that
// would do, and holds what it held.
TEST_F(EpromStation, AnEpromIsProgrammedWithVppAndRefusedWithout) {
  const RomCode with = emu::MakeFamilyRom(0x09, 0x601), without = emu::MakeFamilyRom(0x09, 0x602);
  Control("add " + RomHex(with));
  Start({"--vpp", "program", "--hex", "CAFE", "--count", "1"});
  ProcessResult r = Finish();
  auto records = Records(1);
  EXPECT_EQ(records[0][kResult], "ok") << records[0][kDetail] << "\n" << r.out << r.err;
  EXPECT_EQ(records[0][kVerify], "ok");
  EXPECT_EQ(Memory(with, "0", "2"), "CAFE");
  Control("remove all");

  std::remove(log.c_str());
  Control("add " + RomHex(without));
  Start({"program", "--hex", "CAFE", "--count", "1"});
  r = Finish();
  records = Records(1);
  EXPECT_EQ(records[0][kResult], "failed") << r.out << r.err;
  EXPECT_NE(records[0][kDetail].find("--vpp"), std::string::npos) << records[0][kDetail];
  EXPECT_EQ(Memory(without, "0", "2"), "FFFF");
}

// corvalen-gateway-sim's EPROM with a byte that will not program: the write
// stops there, names the address, and says the bytes before it are written.
TEST(EpromSim, AByteThatWillNotProgramIsNamedAndTheBytesBeforeItKept) {
  TempFolder folder{"corvalen-eprom-sim"};
  const std::string pty = folder / "pty";
  const RomCode rom = emu::MakeFamilyRom(ds2502::kFamilyCode, 0x701);
  SimProcess sim({"--adapter", "ds2480b", "--vpp", "--chip", "ds2502", "--rom", RomHex(rom), "--stuck", "3", "--link",
                  pty});
  ASSERT_EQ(sim.Line().rfind("/dev/", 0), 0u) << "the simulator prints its pty";
  const std::vector<std::string> head = {CORVALEN_CLI, "--port", pty, "--boot-wait", "0", "--adapter", "ds2480b",
                                         "--no-backup", "--vpp", "--rom", RomHex(rom)};
  std::vector<std::string> write = head;
  for (const char* a : {"write", "--offset", "0", "--hex", "1011121314"}) write.push_back(a);
  const ProcessResult w = RunProcess(write);
  EXPECT_EQ(w.exit_code, kExitVerify) << w.err;
  EXPECT_NE(w.err.find("byte at 0003h read back FFh after its programming pulse"), std::string::npos) << w.err;
  std::vector<std::string> read = head;
  for (const char* a : {"read", "--offset", "0", "--size", "5", "--json"}) read.push_back(a);
  const ProcessResult r = RunProcess(read);
  EXPECT_NE(r.out.find("\"data\": \"101112FFFF\""), std::string::npos) << r.out << r.err;
}
