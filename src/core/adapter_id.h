// Which adapter a port talks to, what a user asks to find on one, and how an
// adapter's port is opened. The adapter table (adapter_table.h) has a row for
// each id; everything else that lists adapters takes them from there.
#pragma once

namespace corvalen {

// The gateway this tool was made for (or its firmware), its firmware in the
// framed mode (framed_gateway.h), a DS2480B serial adapter (DS9097U and most
// USB 1-Wire adapters built on a USB-serial chip), or a passive UART adapter
// (DS9097 style: a diode and a resistor on TX and RX); the DS2490 USB
// master of a DS9490R; or a DS2482-100 or -800 I2C bridge.
enum class Adapter { kGateway, kDs2480b, kPassive, kFramedGateway, kDs2490, kDs2482 };

// How an adapter is reached: a serial line (a byte port), a USB device's
// endpoints, or a device on an I2C bus (device_ports.h).
enum class AdapterOpening { kSerialPort, kUsbDevice, kI2cBus };

// What a user asks to find on a port: one adapter, or auto (each adapter
// that opens as the port does, tried in the table's order).
struct AdapterChoice {
  Adapter adapter = Adapter::kGateway;
  bool automatic = false;
  static const AdapterChoice kGateway, kDs2480b, kPassive, kAuto;
  bool operator==(const AdapterChoice&) const = default;
};
inline constexpr AdapterChoice AdapterChoice::kGateway{Adapter::kGateway};
inline constexpr AdapterChoice AdapterChoice::kDs2480b{Adapter::kDs2480b};
inline constexpr AdapterChoice AdapterChoice::kPassive{Adapter::kPassive};
inline constexpr AdapterChoice AdapterChoice::kAuto{Adapter::kGateway, true};

}  // namespace corvalen
