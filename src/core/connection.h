// A front end's one connection to an adapter: the port it was opened on (a
// serial link, a USB device or a device on an I2C bus), which adapter
// answered there, and the bus masters made for it. A connection moves whole,
// as a serial link does: the window lends it to an operation on another
// thread and takes it back. A serial-only caller reaches the link through
// serial(), which stays the gateway's own, packet for packet.
#pragma once
#include <atomic>
#include <memory>

#include "core/adapter_id.h"
#include "core/bus_master.h"
#include "core/device_ports.h"
#include "core/serial_link.h"

namespace corvalen {

class Connection {
 public:
  explicit Connection(Clock& clock) : serial_(clock) {}
  Connection(Connection&&) = default;
  Connection& operator=(Connection&&) = default;

  // The serial link; closed while a USB or I2C port is attached.
  SerialLink& serial() { return serial_; }
  const SerialLink& serial() const { return serial_; }
  Clock& clock() { return serial_.clock(); }

  // Takes an opened port in place of whatever was open; the adapter is the
  // gateway until a start-up says otherwise.
  void Attach(std::unique_ptr<BytePort> port);
  void Attach(std::unique_ptr<UsbPort> port);
  // An I2C device: `channel` is the DS2482-800's channel the port names
  // (-1 for none).
  void Attach(std::unique_ptr<I2cPort> port, int channel = -1);
  int i2c_channel() const { return i2c_channel_; }
  bool IsOpen() const { return serial_.IsOpen() || usb_ || i2c_; }
  // Closes the port; the adapter is the gateway again.
  void Close();

  // How the open port is reached (a serial line when none is open).
  AdapterOpening opening() const;
  // The open device port, or null.
  UsbPort* usb() const { return usb_.get(); }
  I2cPort* i2c() const { return i2c_.get(); }

  // What answered on the port: for a serial line, what its link says.
  Adapter adapter() const { return usb_ || i2c_ ? device_adapter_ : serial_.adapter; }
  void set_adapter(Adapter adapter);

  // A bus master for what answered, made by its row of the adapter table;
  // it lives no longer than this connection stays where it is. `stop` as
  // for every master.
  std::unique_ptr<BusMaster> NewMaster(const std::atomic<bool>* stop = nullptr);

  // Why the port failed in the operation that just ended; empty when it did not.
  IoError PortError() const;

 private:
  SerialLink serial_;
  std::unique_ptr<UsbPort> usb_;
  std::unique_ptr<I2cPort> i2c_;
  int i2c_channel_ = -1;
  Adapter device_adapter_ = Adapter::kGateway;
};

}  // namespace corvalen
