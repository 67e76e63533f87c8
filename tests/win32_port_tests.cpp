// The byte-port suite over the in-process simulated gateway and the Win32
// serial port on a real COM port: Wine maps COMn to the pseudo-terminal the
// Linux corvalen-gateway-sim serves (its --link made in the prefix's
// dosdevices folder), and unplugging ends that program, which hangs the line
// up. Also: a port is opened once only and set to 115200 8N2, the reasons a
// port does not open, and the port list from the registry.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "byte_port_suite.h"
#include "wine_com_sim.h"
#include "core/gateway.h"
#include "os/folders.h"
#include "os/serial_port.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

class ComRig : public PortRig {
 public:
  ComRig() {
    PortOpenResult r;
    for (int i = 0; i < 100 && !(r = OpenSerialPort(sim_.name(), &port_)).ok(); ++i) Sleep(50);
    if (!r.ok()) throw std::runtime_error("cannot open " + sim_.name() + ": " + r.Reason());
  }
  BytePort& port() override { return *port_; }
  void Wait() override { Sleep(20); }
  void Unplug() override { sim_.Stop(); }

 private:
  GatewaySimOnCom sim_;
  std::unique_ptr<BytePort> port_;
};

std::unique_ptr<PortRig> MakeComRig() {
  if (!UnderWine()) throw std::runtime_error("the COM port rig needs Wine to reach the simulated gateway");
  return std::make_unique<ComRig>();
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(EveryPort, BytePorts,
                         ::testing::Values(PortKind{"Sim", [] { return std::make_unique<SimRig>(); }},
                                           PortKind{"Win32OverCom", MakeComRig}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Opening: once only, at 115200 8N2, and the reasons when not -----------

TEST(Win32SerialPorts, AComPortIsOurAloneAndSetTo115200Baud8N2) {
  if (!UnderWine()) GTEST_SKIP() << "needs Wine's COM mapping";
  GatewaySimOnCom sim;
  std::unique_ptr<BytePort> port;
  PortOpenResult r;
  for (int i = 0; i < 100 && !(r = OpenSerialPort(sim.name(), &port)).ok(); ++i) Sleep(50);
  ASSERT_TRUE(r.ok()) << r.Reason();

  std::unique_ptr<BytePort> second;
  PortOpenResult refused = OpenSerialPort(sim.name(), &second);
  EXPECT_EQ(refused.step, PortOpenStep::kOpen);
  EXPECT_EQ(refused.error, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(refused.Reason().empty());
  EXPECT_NE(refused.Advice().find("Another program"), std::string::npos) << refused.Advice();
  EXPECT_FALSE(second);

  // The line keeps what the port set after it has closed.
  port.reset();
  HANDLE h = CreateFileW(Wide("\\\\.\\" + sim.name()).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(h, &dcb));
  CloseHandle(h);
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_FALSE(dcb.fOutxCtsFlow);
  EXPECT_FALSE(dcb.fOutX);
  EXPECT_FALSE(dcb.fInX);
  EXPECT_NE(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
}

TEST(Win32SerialPorts, APortThatDoesNotOpenSaysWhy) {
  std::unique_ptr<BytePort> port;
  PortOpenResult missing = OpenSerialPort("COM249", &port);
  EXPECT_EQ(missing.step, PortOpenStep::kOpen);
  EXPECT_NE(missing.error, 0);
  EXPECT_FALSE(missing.Reason().empty());
  EXPECT_EQ(missing.Reason().find("system error"), std::string::npos) << "the system's words: " << missing.Reason();
  EXPECT_FALSE(port);
  PortOpenResult no_name = OpenSerialPort("ttyUSB0", &port);
  EXPECT_EQ(no_name.Reason(), "no such port name: ttyUSB0");
  PortOpenResult out_of_range = OpenSerialPort("COM257", &port);
  EXPECT_EQ(out_of_range.Reason(), "no such port name: COM257");
}

// The list is what Device Manager shows: the registry's COM ports, COM2
// before COM10.
TEST(Win32SerialPortList, TheRegistrysPortsInNumberOrder) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::pair<const wchar_t*, const wchar_t*> values[] = {
      {L"\\Device\\CorvalenTest10", L"COM210"}, {L"\\Device\\CorvalenTest2", L"COM202"},
      {L"\\Device\\CorvalenTest33", L"COM233"}, {L"\\Device\\CorvalenTestCopy", L"COM202"}};
  for (const auto& [name, data] : values) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                   static_cast<DWORD>((wcslen(data) + 1) * sizeof(wchar_t)));
  }
  const std::vector<std::string> ports = ListSerialPorts();
  for (const auto& [name, data] : values) RegDeleteValueW(key, name);
  RegCloseKey(key);

  std::vector<std::string> ours;
  for (const std::string& p : ports) {
    if (p == "COM202" || p == "COM210" || p == "COM233") ours.push_back(p);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"COM202", "COM210", "COM233"})) << "once each, in number order";
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
    return ComPortNumber(a).value_or(kMaxComPort + 2) < ComPortNumber(b).value_or(kMaxComPort + 2);
  }));
}
