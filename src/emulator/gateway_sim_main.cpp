// corvalen-gateway-sim: a simulated gateway with DS2430 devices on a
// pseudo-terminal. Prints the pty's path, then serves until stopped.
#include <algorithm>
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

#include "core/crc8.h"
#include "core/ds2430_ops.h"

#include "emulator/pty_gateway.h"

using namespace corvalen;
using namespace corvalen::emu;

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void Usage() {
  std::fprintf(stderr,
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
      "  --unsolicited N:BYTE   send BYTE unasked after packet N\n"
      "  --line-gone-after N    the line goes away after N packets\n"
      "  --trace FILE           write every packet with its time to FILE on exit\n"
      "  --link PATH            also make PATH a symbolic link to the pty\n");
}

bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    std::string pair = text.substr(i, 2);
    long v = std::strtol(pair.c_str(), &end, 16);
    if (*end) return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

bool ParsePair(const char* text, int& a, int& b) {
  return std::sscanf(text, "%i:%i", &a, &b) == 2;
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
      if (i + 1 >= argc) { Usage(); std::exit(2); }
      return argv[++i];
    };
    std::vector<uint8_t> bytes;
    int a = 0, b = 0;
    if (opt == "--devices") {
      generated = std::atoi(value());
    } else if (opt == "--rom") {
      if (!ParseHex(value(), bytes) || (bytes.size() != 7 && bytes.size() != 8)) {
        std::fprintf(stderr, "--rom takes 14 or 16 hex digits\n");
        return 2;
      }
      RomCode rom{};
      std::copy(bytes.begin(), bytes.end(), rom.begin());
      if (bytes.size() == 7) rom[7] = Crc8(rom.data(), 7);
      last = &gw.bus.Add(rom);
    } else if (opt == "--data" || opt == "--locked") {
      bool locked = opt == "--locked";
      if (!last || !ParseHex(value(), bytes)) { Usage(); return 2; }
      if (locked) {
        bytes.resize(kAppRegisterSize, 0xFF);
        std::copy(bytes.begin(), bytes.end(), last->app_scratchpad.begin());
        last->Reset(0);
        last->app_register = last->app_scratchpad;
        // Lock through the chip's own command so that the state is consistent.
        for (uint8_t cmd : {kSkipRom, kCopyLockAppRegister, kValidationKey}) {
          for (int bit = 0; bit < 8; ++bit) {
            last->SlotBegin(0);
            last->SlotSample((cmd >> bit) & 1, 0);
          }
        }
        last->Settle(kProgrammingUs);
      } else {
        bytes.resize(std::min<size_t>(bytes.size(), kEepromSize));
        std::copy(bytes.begin(), bytes.end(), last->eeprom.begin());
        last->scratchpad = last->eeprom;
      }
    } else if (opt == "--bad-crc") {
      if (!last) { Usage(); return 2; }
      RomCode rom = last->rom();
      rom[7] = static_cast<uint8_t>(~Crc8(rom.data(), 7));
      *last = Ds2430Device(rom);
    } else if (opt == "--leave") {
      if (!last) { Usage(); return 2; }
      last->LeaveAfterSlots(std::atoi(value()));
    } else if (opt == "--no-reply-from") {
      gw.faults.no_reply_from_packet = std::atoi(value());
    } else if (opt == "--late-reply" && ParsePair(value(), a, b)) {
      gw.faults.late_reply_packet = a;
      gw.faults.late_reply_ms = b;
    } else if (opt == "--unsolicited" && ParsePair(value(), a, b)) {
      gw.faults.unsolicited_after_packet = a;
      gw.faults.unsolicited_byte = static_cast<uint8_t>(b);
    } else if (opt == "--line-gone-after") {
      gw.faults.line_gone_after_packets = std::atoi(value());
    } else if (opt == "--trace") {
      trace_file = value();
    } else if (opt == "--link") {
      link = value();
    } else {
      Usage();
      return opt == "--help" ? 0 : 2;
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
