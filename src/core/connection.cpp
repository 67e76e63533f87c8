#include "core/connection.h"

#include "core/adapter_table.h"

namespace corvalen {

void Connection::Attach(std::unique_ptr<BytePort> port) {
  Close();
  serial_.Attach(std::move(port));
}

void Connection::Attach(std::unique_ptr<UsbPort> port) {
  Close();
  usb_ = std::move(port);
}

void Connection::Attach(std::unique_ptr<I2cPort> port, int channel) {
  Close();
  i2c_ = std::move(port);
  i2c_channel_ = channel;
}

void Connection::Close() {
  serial_.Close();
  serial_.adapter = Adapter::kGateway;
  usb_.reset();
  i2c_.reset();
  i2c_channel_ = -1;
  device_adapter_ = Adapter::kGateway;
}

AdapterOpening Connection::opening() const {
  if (usb_) return AdapterOpening::kUsbDevice;
  if (i2c_) return AdapterOpening::kI2cBus;
  return AdapterOpening::kSerialPort;
}

void Connection::set_adapter(Adapter adapter) {
  if (usb_ || i2c_) device_adapter_ = adapter;
  else serial_.adapter = adapter;
}

std::unique_ptr<BusMaster> Connection::NewMaster(const std::atomic<bool>* stop) {
  const AdapterEntry& row = AdapterRow(adapter());
  if (usb_ && row.on_usb) return row.on_usb(*usb_, clock(), stop);
  if (i2c_ && row.on_i2c) return row.on_i2c(*i2c_, clock(), stop);
  if (row.on_serial) return row.on_serial(serial_, stop);
  // A row for another kind of port than the one open: the gateway's master,
  // whose every step fails on a closed link.
  return AdapterRow(Adapter::kGateway).on_serial(serial_, stop);
}

IoError Connection::PortError() const {
  if (usb_) return usb_->last_error();
  if (i2c_) return i2c_->last_error();
  return serial_.PortError();
}

}  // namespace corvalen
