// corvalen-gateway-sim: a simulated gateway with DS2430 devices on a
// pseudo-terminal. Prints the pty's path, then serves until stopped.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/hex_text.h"
#include "core/onewire.h"
#include "emulator/pty_gateway.h"

using namespace corvalen;
using namespace corvalen::emu;

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Refuse(const char* why) {
  std::fprintf(stderr, "corvalen-gateway-sim: %s\n", why);
  return 2;
}

void Usage(std::FILE* out) {
  std::fprintf(out,
      "usage: corvalen-gateway-sim [options]\n"
      "  --devices N            N devices with generated codes (default 2)\n"
      "  --rom HEX              add a device with this code: 14 hex digits (the CRC is\n"
      "                         added) or 16 (taken as given)\n"
      "  --data HEX             EEPROM contents of the last device added (up to 32 bytes)\n"
      "  --bad-crc              the last device added has a code whose CRC fails\n"
      "  --leave SLOTS          the last device added leaves the bus after SLOTS slots\n"
      "  --locked HEX           the last device added has its register locked with HEX\n"
      "  --no-reply-from N      read packets from packet index N on get no reply\n"
      "  --late-reply N:MS      the reply to packet N comes MS milliseconds late\n"
      "  --unsolicited N:BYTE   send BYTE (decimal or 0xHH) unasked after packet N\n"
      "  --line-gone-after N    the line goes away after N packets\n"
      "  --trace FILE           write every packet with its time to FILE on exit\n"
      "  --link PATH            also make PATH a symbolic link to the pty\n");
}

// A whole decimal number and nothing else; false for "", "-1", "3x".
bool ParseCount(const char* text, int& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || errno || v < 0 || v > 1000000 || !std::isdigit(static_cast<unsigned char>(*text)))
    return false;
  out = static_cast<int>(v);
  return true;
}

bool ParsePair(const char* text, int& a, int& b) {
  std::string t = text;
  size_t colon = t.find(':');
  if (colon == std::string::npos) return false;
  std::string left = t.substr(0, colon), right = t.substr(colon + 1);
  if (right.size() > 2 && right[0] == '0' && (right[1] == 'x' || right[1] == 'X')) {
    std::optional<std::vector<uint8_t>> byte = ParseHexBytes(right.substr(2));
    if (!byte || byte->size() != 1) return false;
    b = (*byte)[0];
    return ParseCount(left.c_str(), a);
  }
  return ParseCount(left.c_str(), a) && ParseCount(right.c_str(), b);
}

// Locks the register with the chip's own command, so its state stays consistent.
void LockRegister(Ds2430Device& dev, const std::vector<uint8_t>& contents) {
  std::copy(contents.begin(), contents.end(), dev.app_scratchpad.begin());
  dev.Reset(0);
  for (uint8_t cmd : {kSkipRom, ds2430::kCopyLockAppRegister, ds2430::kValidationKey}) {
    for (int bit = 0; bit < 8; ++bit) {
      dev.SlotBegin(0);
      dev.SlotSample((cmd >> bit) & 1, 0);
    }
  }
  dev.Settle(kProgrammingUs);
}

}  // namespace

int main(int argc, char** argv) {
  PtyGateway pty;
  GatewayEmulator& gw = pty.gateway();
  int generated = -1;
  std::string trace_file, link;
  Ds2430Device* last = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        Usage(stderr);
        std::exit(2);
      }
      return argv[++i];
    };
    std::optional<std::vector<uint8_t>> bytes;
    int a = 0, b = 0;
    if (opt == "--devices") {
      if (!ParseCount(value(), generated)) return Refuse("--devices takes a number");
    } else if (opt == "--rom") {
      std::optional<RomCode> rom = ParseRomCode(value());
      if (!rom) return Refuse("--rom takes 14 or 16 hex digits");
      last = &gw.bus.Add(*rom);
    } else if (opt == "--data" || opt == "--locked") {
      if (!last) return Refuse((opt + " needs a device (--rom) before it").c_str());
      bytes = ParseHexBytes(value());
      if (!bytes) return Refuse((opt + " takes hex digits, two a byte").c_str());
      if (opt == "--locked") {
        bytes->resize(kAppRegisterSize, 0xFF);
        LockRegister(*last, *bytes);
      } else {
        bytes->resize(std::min<size_t>(bytes->size(), kEepromSize));
        std::copy(bytes->begin(), bytes->end(), last->eeprom.begin());
        last->scratchpad = last->eeprom;
      }
    } else if (opt == "--bad-crc") {
      if (!last) return Refuse("--bad-crc needs a device (--rom) before it");
      RomCode rom = last->rom();
      rom[7] = static_cast<uint8_t>(~Crc8(rom.data(), 7));
      *last = Ds2430Device(rom);
    } else if (opt == "--leave") {
      if (!last || !ParseCount(value(), a)) return Refuse("--leave takes a number, after --rom");
      last->LeaveAfterSlots(a);
    } else if (opt == "--no-reply-from") {
      if (!ParseCount(value(), gw.faults.no_reply_from_packet)) return Refuse("--no-reply-from takes a number");
    } else if (opt == "--late-reply" && ParsePair(value(), a, b)) {
      gw.faults.late_reply_packet = a;
      gw.faults.late_reply_ms = b;
    } else if (opt == "--unsolicited" && ParsePair(value(), a, b) && b < 256) {
      gw.faults.unsolicited_after_packet = a;
      gw.faults.unsolicited_byte = static_cast<uint8_t>(b);
    } else if (opt == "--line-gone-after") {
      if (!ParseCount(value(), gw.faults.line_gone_after_packets)) return Refuse("--line-gone-after takes a number");
    } else if (opt == "--trace") {
      trace_file = value();
    } else if (opt == "--link") {
      link = value();
    } else if (opt == "--help") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (generated < 0 && gw.bus.devices.empty()) generated = 2;
  for (int i = 0; i < generated; ++i) gw.bus.Add(MakeRom(0x100000 + 0x10101 * static_cast<uint64_t>(i)));

  std::string error;
  if (!pty.Start(&error)) {
    std::fprintf(stderr, "corvalen-gateway-sim: %s\n", error.c_str());
    return 1;
  }
  if (!link.empty()) {
    unlink(link.c_str());
    if (symlink(pty.path().c_str(), link.c_str()) != 0) std::perror("symlink");
  }
  std::printf("%s\n", pty.path().c_str());
  std::fflush(stdout);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pty.Stop();
  if (!link.empty()) unlink(link.c_str());
  if (!trace_file.empty()) {
    std::ofstream(trace_file) << gw.TraceText();
  }
  return 0;
}
