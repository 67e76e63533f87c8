#include "support/umockdev_ds2482.h"

#include <cstdlib>
#include <errno.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <umockdev.h>

#include <chrono>
#include <cstddef>
#include <cstring>

namespace corvalen::test {
namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";
constexpr const char* kMajorMinor = "89:1";  // i2c-dev's major, the bus's number
constexpr unsigned long kFunctions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE |
                                     I2C_FUNC_SMBUS_BYTE_DATA;
constexpr int kMaxMessages = 42;  // I2C_RDWR_IOCTL_MAX_MSGS

}  // namespace

struct UmockdevDs2482::Served {
  UmockdevDs2482* owner = nullptr;
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  int address = -1;  // what I2C_SLAVE set; none yet

  int64_t Now() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  }

  // One transaction to `to`: 0, or the errno the kernel gives.
  int Transfer(int to, bool read, uint8_t* data, int n) {
    if (to != owner->address_) return ENXIO;  // nobody acknowledged the address
    std::lock_guard<std::mutex> lock(owner->mutex_);
    const emu::I2cAnswer answer =
        read ? owner->adapter_.Read(data, n, Now()) : owner->adapter_.Write(data, n, Now());
    switch (answer) {
      case emu::I2cAnswer::kAck: return 0;
      case emu::I2cAnswer::kNack: return ENXIO;
      case emu::I2cAnswer::kGone: return ENODEV;
    }
    return EIO;
  }

  static void Complete(UMockdevIoctlClient* client, int error, int result = 0) {
    umockdev_ioctl_client_complete(client, error ? -1 : result, error);
  }

  void SetAddress(UMockdevIoctlClient* client, bool force) {
    const gulong to = *reinterpret_cast<gulong*>(umockdev_ioctl_client_get_arg(client)->data);
    if (to > 0x7F) return Complete(client, EINVAL);
    if (!force && static_cast<int>(to) == owner->address_ && owner->held_by_driver) return Complete(client, EBUSY);
    address = static_cast<int>(to);
    Complete(client, 0);
  }

  void Functions(UMockdevIoctlClient* client) {
    GError* error = nullptr;
    UMockdevIoctlData* funcs =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(unsigned long), &error);
    g_clear_error(&error);
    if (!funcs) return Complete(client, EFAULT);
    *reinterpret_cast<unsigned long*>(funcs->data) = kFunctions;
    g_object_unref(funcs);
    Complete(client, 0);
  }

  void Smbus(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    UMockdevIoctlData* request = umockdev_ioctl_data_resolve(arg, 0, sizeof(i2c_smbus_ioctl_data), &error);
    g_clear_error(&error);
    if (!request) return Complete(client, EFAULT);
    const i2c_smbus_ioctl_data& r = *reinterpret_cast<i2c_smbus_ioctl_data*>(request->data);
    UMockdevIoctlData* data = nullptr;
    if (r.data) {
      data = umockdev_ioctl_data_resolve(request, offsetof(i2c_smbus_ioctl_data, data), sizeof(i2c_smbus_data),
                                         &error);
      g_clear_error(&error);
    }
    auto* value = data ? reinterpret_cast<i2c_smbus_data*>(data->data) : nullptr;
    uint8_t bytes[2] = {r.command, 0};
    int e = EOPNOTSUPP;
    const bool read = r.read_write == I2C_SMBUS_READ;
    switch (r.size) {
      case I2C_SMBUS_QUICK:
        e = address == owner->address_ ? 0 : ENXIO;
        break;
      case I2C_SMBUS_BYTE:
        if (read) {
          if (!value) break;
          e = Transfer(address, true, bytes, 1);
          value->byte = bytes[0];
        } else {
          e = Transfer(address, false, bytes, 1);
        }
        break;
      case I2C_SMBUS_BYTE_DATA:
        if (!value) break;
        if (read) {
          // The command byte written, then a repeated start and one byte read.
          e = Transfer(address, false, bytes, 1);
          if (e == 0) e = Transfer(address, true, &value->byte, 1);
        } else {
          bytes[1] = value->byte;
          e = Transfer(address, false, bytes, 2);
        }
        break;
      default:
        break;
    }
    if (data) g_object_unref(data);
    g_object_unref(request);
    Complete(client, e);
  }

  void ReadWrite(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    UMockdevIoctlData* request = umockdev_ioctl_data_resolve(arg, 0, sizeof(i2c_rdwr_ioctl_data), &error);
    g_clear_error(&error);
    if (!request) return Complete(client, EFAULT);
    const auto& rdwr = *reinterpret_cast<i2c_rdwr_ioctl_data*>(request->data);
    const int n = static_cast<int>(rdwr.nmsgs);
    if (n < 1 || n > kMaxMessages) {
      g_object_unref(request);
      return Complete(client, EINVAL);
    }
    UMockdevIoctlData* messages = umockdev_ioctl_data_resolve(request, offsetof(i2c_rdwr_ioctl_data, msgs),
                                                              n * sizeof(i2c_msg), &error);
    g_clear_error(&error);
    if (!messages) {
      g_object_unref(request);
      return Complete(client, EFAULT);
    }
    int e = 0, done = 0;
    for (int k = 0; k < n && e == 0; ++k) {
      const i2c_msg& m = reinterpret_cast<i2c_msg*>(messages->data)[k];
      UMockdevIoctlData* buffer = nullptr;
      if (m.len > 0) {
        buffer = umockdev_ioctl_data_resolve(messages, k * sizeof(i2c_msg) + offsetof(i2c_msg, buf), m.len, &error);
        g_clear_error(&error);
        if (!buffer) {
          e = EFAULT;
          break;
        }
      }
      e = Transfer(m.addr, (m.flags & I2C_M_RD) != 0, buffer ? buffer->data : nullptr, m.len);
      if (buffer) g_object_unref(buffer);
      if (e == 0) ++done;
    }
    g_object_unref(messages);
    g_object_unref(request);
    Complete(client, e, done);
  }

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    Served& s = *static_cast<Served*>(self);
    switch (umockdev_ioctl_client_get_request(client)) {
      case I2C_SLAVE: s.SetAddress(client, false); break;
      case I2C_SLAVE_FORCE: s.SetAddress(client, true); break;
      case I2C_FUNCS: s.Functions(client); break;
      case I2C_SMBUS: s.Smbus(client); break;
      case I2C_RDWR: s.ReadWrite(client); break;
      case I2C_RETRIES:
      case I2C_TIMEOUT:
      case I2C_PEC:
      case I2C_TENBIT: Complete(client, 0); break;
      default: Complete(client, ENOTTY); break;
    }
    return TRUE;
  }

  // read() and write(): one transaction each, as i2c-dev makes them.
  static gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    Served& s = *static_cast<Served*>(self);
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    const int e = s.Transfer(s.address, true, buffer->data, buffer->data_len);
    Complete(client, e, buffer->data_len);
    return TRUE;
  }
  static gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    Served& s = *static_cast<Served*>(self);
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    const int e = s.Transfer(s.address, false, buffer->data, buffer->data_len);
    Complete(client, e, buffer->data_len);
    return TRUE;
  }
};

UmockdevDs2482::UmockdevDs2482(emu::Ds2482Emulator& adapter, int address)
    : adapter_(adapter), address_(address), served_(new Served) {
  served_->owner = this;
  if (!UmockdevAvailable()) {
    error_ = "umockdev's preload library is not installed";
    return;
  }
  served_->testbed = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(served_->testbed);
  root_ = root;
  g_free(root);
  gchar* syspath = umockdev_testbed_add_device(served_->testbed, "i2c-dev", "i2c-1", nullptr,
                                               // attributes
                                               "name", "emulated DS2482 bus", "dev", kMajorMinor, nullptr,
                                               // properties
                                               "DEVNAME", kNode, "MAJOR", "89", "MINOR", "1", nullptr);
  if (!syspath) {
    error_ = "umockdev could not add the I2C bus";
    return;
  }
  g_free(syspath);
  // The node itself, a plain file; its ioctls, reads and writes go to the handler.
  const std::string node = root_ + kNode;
  g_mkdir_with_parents(node.substr(0, node.rfind('/')).c_str(), 0755);
  if (!g_file_set_contents(node.c_str(), "", 0, nullptr)) {
    error_ = "umockdev's testbed has no room for " + node;
    return;
  }
  served_->handler = umockdev_ioctl_base_new();
  g_signal_connect(served_->handler, "handle-ioctl", G_CALLBACK(&Served::OnIoctl), served_.get());
  g_signal_connect(served_->handler, "handle-read", G_CALLBACK(&Served::OnRead), served_.get());
  g_signal_connect(served_->handler, "handle-write", G_CALLBACK(&Served::OnWrite), served_.get());
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(served_->testbed, kNode, served_->handler, &error)) {
    error_ = std::string("umockdev could not serve ") + kNode + ": " + (error ? error->message : "");
    g_clear_error(&error);
    return;
  }
  ok_ = true;
}

UmockdevDs2482::~UmockdevDs2482() {
  if (served_->testbed) {
    if (ok_) {
      GError* error = nullptr;
      umockdev_testbed_detach_ioctl(served_->testbed, kNode, &error);
      g_clear_error(&error);
    }
    g_object_unref(served_->testbed);  // removes its folder
  }
  if (served_->handler) g_object_unref(served_->handler);
}

std::vector<std::string> UmockdevDs2482::Environment() const {
  // An instrumented program's sanitizer runtime cannot come before the
  // preload library: its link-order check is turned off for the program.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {std::string("LD_PRELOAD=") + kPreload, "UMOCKDEV_DIR=" + root_,
          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
}

}  // namespace corvalen::test
