#include "support/umockdev_ds2490.h"

#include <cstdlib>
#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>

namespace corvalen::test {
namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";
constexpr const char* kPreloadPaths[] = {"/usr/lib/x86_64-linux-gnu/libumockdev-preload.so.0",
                                         "/usr/lib/aarch64-linux-gnu/libumockdev-preload.so.0",
                                         "/usr/lib/libumockdev-preload.so.0", "/usr/lib64/libumockdev-preload.so.0"};
constexpr const char* kNode = "/dev/bus/usb/001/002";
constexpr const char* kMajorMinor = "189:1";  // usb_device's major, (bus - 1) * 128 + device - 1

constexpr char kKernelDriver[] = "ds2490";
constexpr uint8_t kEp1Status = 0x81;
constexpr uint8_t kEp2DataOut = 0x02;
constexpr uint8_t kEp3DataIn = 0x83;
constexpr int64_t kPollIntervalUs = 1000;  // EP1's bInterval in the alternate settings OWFS uses
constexpr guint kTickMs = 1;  // how often URBs that wait for time or data are looked at
constexpr int kFillChunk = 4096;  // PIPE_BUF: a FIFO with less room than this does not poll writable

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kStandardIn = 0x80;
constexpr uint8_t kStandardOut = 0x00;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfig = 2;
constexpr int kSetupSize = 8;
constexpr int kUsbSpeedFull = 2;  // enum usb_device_speed

// The DS2490's device descriptor: USB 1.1, vendor class, 16-byte endpoint 0.
const uint8_t kDeviceDescriptor[] = {0x12, 0x01, 0x10, 0x01, 0xFF, 0x00, 0x00, 0x10, 0xFA, 0x04,
                                     0x90, 0x24, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01};

// One configuration, bus powered; interface 0 in four alternate settings
// (EP1's interval 10 or 1 ms, the bulk endpoints' packets 16 or 64 bytes),
// each with EP1 interrupt IN, EP2 bulk OUT and EP3 bulk IN.
std::vector<uint8_t> ConfigDescriptor() {
  std::vector<uint8_t> d = {0x09, 0x02, 0x00, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32};
  const uint8_t intervals[] = {10, 10, 1, 1};
  const uint8_t bulk[] = {16, 64, 16, 64};
  for (uint8_t alt = 0; alt < 4; ++alt) {
    const uint8_t interface[] = {0x09, 0x04, 0x00, alt, 0x03, 0xFF, 0x00, 0x00, 0x00};
    const uint8_t ep1[] = {0x07, 0x05, kEp1Status, 0x03, 0x20, 0x00, intervals[alt]};
    const uint8_t ep2[] = {0x07, 0x05, kEp2DataOut, 0x02, bulk[alt], 0x00, 0x00};
    const uint8_t ep3[] = {0x07, 0x05, kEp3DataIn, 0x02, bulk[alt], 0x00, 0x00};
    for (const auto* part : {interface, ep1, ep2, ep3}) d.insert(d.end(), part, part + part[0]);
  }
  d[2] = static_cast<uint8_t>(d.size());
  d[3] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

}  // namespace

bool UmockdevAvailable() {
  for (const char* p : kPreloadPaths) {
    if (access(p, R_OK) == 0) return true;
  }
  return false;
}

// One URB the client submitted, held until it is reaped.
struct Urb {
  UMockdevIoctlData* urb = nullptr;     // struct usbdevfs_urb, as the client has it
  UMockdevIoctlData* buffer = nullptr;  // its buffer (none when empty)
  uint8_t type = 0;
  uint8_t endpoint = 0;
  bool done = false;
};

struct UmockdevDs2490::Served {
  UmockdevDs2490* owner = nullptr;
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::deque<Urb> urbs;  // in the order submitted
  int64_t next_status_us = 0;
  int64_t bytes_out = 0;
  bool gone = false;
  bool driver_bound = true;  // while the kernel driver is set and not detached
  // The node is a FIFO that this end keeps full while no URB waits to be
  // reaped, so that the client's poll() for POLLOUT sleeps as it does on
  // usbfs, and empties when one is done, which wakes it.
  int fifo = -1;
  bool fifo_full = false;
  GSource* tick = nullptr;

  void Fill() {
    if (fifo < 0 || fifo_full) return;
    static const char kZeros[kFillChunk] = {};
    while (write(fifo, kZeros, sizeof kZeros) > 0) {
    }
    fifo_full = true;
  }
  void Empty() {
    if (fifo < 0 || !fifo_full) return;
    char sink[kFillChunk];
    while (read(fifo, sink, sizeof sink) > 0) {
    }
    fifo_full = false;
  }
  // Wakes the client when a URB is done, else lets it sleep.
  void Signal() {
    for (const Urb& u : urbs) {
      if (u.done) return Empty();
    }
    Fill();
  }
  static gboolean OnTick(gpointer self) {
    Served& s = *static_cast<Served*>(self);
    {
      std::lock_guard<std::mutex> lock(s.owner->mutex_);
      const int64_t now = s.Now();
      for (Urb& u : s.urbs) s.TryComplete(u, now);
    }
    s.Signal();
    return G_SOURCE_CONTINUE;
  }

  int64_t Now() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  }
  usbdevfs_urb& Of(const Urb& u) { return *reinterpret_cast<usbdevfs_urb*>(u.urb->data); }
  uint8_t* BufferOf(const Urb& u) { return u.buffer ? u.buffer->data : nullptr; }

  void Finish(Urb& u, int status, int actual) {
    Of(u).status = status;
    Of(u).actual_length = actual;
    u.done = true;
  }

  // Control, bulk OUT: at once. Interrupt and bulk IN: when the device has
  // something for them.
  void TryComplete(Urb& u, int64_t now) {
    if (u.done) return;
    emu::Ds2490Emulator& adapter = owner->adapter_;
    usbdevfs_urb& urb = Of(u);
    uint8_t* data = BufferOf(u);
    const int length = data ? urb.buffer_length : 0;
    if (u.type == USBDEVFS_URB_TYPE_CONTROL) {
      if (length < kSetupSize) return Finish(u, -EPIPE, 0);
      const uint8_t request_type = data[0];
      const uint8_t request = data[1];
      const uint16_t value = static_cast<uint16_t>(data[2] | data[3] << 8);
      const uint16_t index = static_cast<uint16_t>(data[4] | data[5] << 8);
      const int wanted = std::min(data[6] | data[7] << 8, length - kSetupSize);
      if (request_type == kVendorOut) {
        return Finish(u, adapter.Control(request, value, index, now) ? 0 : -EPIPE, 0);
      }
      if (request_type == kStandardIn && request == kGetDescriptor) {
        std::vector<uint8_t> d;
        if (value >> 8 == kDescriptorDevice) d.assign(std::begin(kDeviceDescriptor), std::end(kDeviceDescriptor));
        if (value >> 8 == kDescriptorConfig) d = ConfigDescriptor();
        if (d.empty()) return Finish(u, -EPIPE, 0);
        const int n = std::min<int>(wanted, static_cast<int>(d.size()));
        std::memcpy(data + kSetupSize, d.data(), n);
        return Finish(u, 0, n);
      }
      if (request_type == kStandardOut) return Finish(u, 0, 0);
      return Finish(u, -EPIPE, 0);
    }
    if (u.endpoint == kEp2DataOut) {
      const UmockdevFaults& faults = owner->faults;
      int n = length;
      if (faults.gone_after_bytes >= 0 && bytes_out + n > faults.gone_after_bytes) {
        n = static_cast<int>(std::max<int64_t>(0, faults.gone_after_bytes - bytes_out));
        gone = true;
      }
      const int took = adapter.BulkOut(data, n);
      bytes_out += took;
      if (gone) return Finish(u, -ENODEV, took);
      return Finish(u, 0, took);
    }
    if (u.endpoint == kEp3DataIn) {
      if (adapter.data_in() == 0) return;  // NAK: nothing to read yet
      const std::vector<uint8_t> bytes = adapter.BulkIn(length);
      std::memcpy(data, bytes.data(), bytes.size());
      return Finish(u, 0, static_cast<int>(bytes.size()));
    }
    if (u.endpoint == kEp1Status) {
      if (now < next_status_us) return;
      next_status_us = now + kPollIntervalUs;
      const std::vector<uint8_t> packet = adapter.Status(now);
      const int n = std::min<int>(length, static_cast<int>(packet.size()));
      std::memcpy(data, packet.data(), n);
      return Finish(u, 0, n);
    }
    Finish(u, -EPIPE, 0);
  }

  void Release(Urb& u) {
    if (u.buffer) g_object_unref(u.buffer);
    g_object_unref(u.urb);
  }

  void Submit(UMockdevIoctlClient* client) {
    GError* error = nullptr;
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    Urb u;
    u.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
    if (!u.urb) {
      g_clear_error(&error);
      return umockdev_ioctl_client_complete(client, -1, EFAULT);
    }
    usbdevfs_urb& urb = Of(u);
    if (urb.buffer_length > 0) {
      u.buffer = umockdev_ioctl_data_resolve(u.urb, offsetof(usbdevfs_urb, buffer), urb.buffer_length, &error);
      g_clear_error(&error);
    }
    u.type = urb.type;
    u.endpoint = urb.endpoint;
    if (owner->faults.stall_next && urb.type == USBDEVFS_URB_TYPE_BULK) {
      owner->faults.stall_next = false;
      Finish(u, -EPIPE, 0);
      urbs.push_back(u);
      Signal();
      return umockdev_ioctl_client_complete(client, 0, 0);
    }
    urb.status = -EINPROGRESS;
    urb.actual_length = 0;
    {
      std::lock_guard<std::mutex> lock(owner->mutex_);
      TryComplete(u, Now());
    }
    urbs.push_back(u);
    Signal();
    umockdev_ioctl_client_complete(client, 0, 0);
  }

  void Reap(UMockdevIoctlClient* client) {
    {
      std::lock_guard<std::mutex> lock(owner->mutex_);
      const int64_t now = Now();
      for (Urb& u : urbs) TryComplete(u, now);
    }
    for (auto it = urbs.begin(); it != urbs.end(); ++it) {
      if (!it->done) continue;
      GError* error = nullptr;
      UMockdevIoctlData* target = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                              sizeof(void*), &error);
      g_clear_error(&error);
      if (!target) return umockdev_ioctl_client_complete(client, -1, EFAULT);
      // The client's pointer gets the address of its own URB, which is
      // written back with its status, length and data.
      umockdev_ioctl_data_set_ptr(target, 0, it->urb);
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(target);
      Release(*it);
      urbs.erase(it);
      Signal();
      return;
    }
    Signal();
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
  }

  void Discard(UMockdevIoctlClient* client) {
    const gulong address = *reinterpret_cast<gulong*>(umockdev_ioctl_client_get_arg(client)->data);
    for (Urb& u : urbs) {
      if (u.urb->client_addr != address || u.done) continue;
      Finish(u, -ENOENT, 0);
      Signal();
      return umockdev_ioctl_client_complete(client, 0, 0);
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
  }

  void NameDriver(UMockdevIoctlClient* client) {
    GError* error = nullptr;
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_getdriver), &error);
    g_clear_error(&error);
    if (!data) return umockdev_ioctl_client_complete(client, -1, EFAULT);
    auto& d = *reinterpret_cast<usbdevfs_getdriver*>(data->data);
    std::strncpy(d.driver, kKernelDriver, sizeof d.driver);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(data);
  }

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    Served& s = *static_cast<Served*>(self);
    if (!s.tick) {
      // The handler's own thread and context: the tick runs beside the ioctls.
      s.tick = g_timeout_source_new(kTickMs);
      g_source_set_callback(s.tick, &Served::OnTick, &s, nullptr);
      g_source_attach(s.tick, g_main_context_get_thread_default());
    }
    const gulong request = umockdev_ioctl_client_get_request(client);
    // An unplugged device's node fails every call but the reaping of what was done.
    if (s.gone && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    const KernelDriver driver = s.owner->faults.kernel_driver;
    const bool bound = driver != KernelDriver::kNone && s.driver_bound;
    switch (request) {
      case USBDEVFS_GETDRIVER:
        if (bound) {
          s.NameDriver(client);
        } else {
          umockdev_ioctl_client_complete(client, -1, ENODATA);
        }
        return TRUE;
      case USBDEVFS_IOCTL:  // the disconnect of the kernel's driver
        if (bound && driver == KernelDriver::kHeld) {
          umockdev_ioctl_client_complete(client, -1, EPERM);
        } else if (bound) {
          s.driver_bound = false;
          umockdev_ioctl_client_complete(client, 0, 0);
        } else {
          umockdev_ioctl_client_complete(client, -1, ENODATA);
        }
        return TRUE;
      case USBDEVFS_CLAIMINTERFACE:
        umockdev_ioctl_client_complete(client, bound ? -1 : 0, bound ? EBUSY : 0);
        return TRUE;
      default:
        break;
    }
    switch (request) {
      case USBDEVFS_SUBMITURB:
        s.Submit(client);
        break;
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY:
        s.Reap(client);
        break;
      case USBDEVFS_DISCARDURB:
        s.Discard(client);
        break;
      case USBDEVFS_SETCONFIGURATION:
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESET:
        umockdev_ioctl_client_complete(client, 0, 0);
        break;
      case USBDEVFS_GET_SPEED:
        umockdev_ioctl_client_complete(client, kUsbSpeedFull, 0);
        break;
      default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        break;
    }
    return TRUE;
  }
};

UmockdevDs2490::UmockdevDs2490(emu::Ds2490Emulator& adapter) : adapter_(adapter), served_(new Served) {
  served_->owner = this;
  if (!UmockdevAvailable()) {
    error_ = "umockdev's preload library is not installed";
    return;
  }
  served_->testbed = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(served_->testbed);
  root_ = root;
  g_free(root);
  gchar* syspath = umockdev_testbed_add_device(
      served_->testbed, "usb", "1-1", nullptr,
      // attributes
      "busnum", "1", "devnum", "2", "speed", "12", "bConfigurationValue", "1", "idVendor", "04fa",
      "idProduct", "2490", "bNumConfigurations", "1", "dev", kMajorMinor, nullptr,
      // properties
      "DEVTYPE", "usb_device", "DEVNAME", kNode, "BUSNUM", "001", "DEVNUM", "002", "PRODUCT", "4fa/2490/100",
      nullptr);
  if (!syspath) {
    error_ = "umockdev could not add the device";
    return;
  }
  std::vector<uint8_t> descriptors(std::begin(kDeviceDescriptor), std::end(kDeviceDescriptor));
  const std::vector<uint8_t> config = ConfigDescriptor();
  descriptors.insert(descriptors.end(), config.begin(), config.end());
  umockdev_testbed_set_attribute_binary(served_->testbed, syspath, "descriptors", descriptors.data(),
                                        static_cast<gint>(descriptors.size()));
  g_free(syspath);
  // The node itself, a FIFO (see Served::fifo); its ioctls go to the handler.
  const std::string node = root_ + kNode;
  g_mkdir_with_parents(node.substr(0, node.rfind('/')).c_str(), 0755);
  if (mkfifo(node.c_str(), 0666) != 0 || (served_->fifo = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
    error_ = "umockdev's testbed has no room for " + node;
    return;
  }
  fcntl(served_->fifo, F_SETPIPE_SZ, kFillChunk);  // the least room: one write fills it
  served_->Fill();
  served_->handler = umockdev_ioctl_base_new();
  g_signal_connect(served_->handler, "handle-ioctl", G_CALLBACK(&Served::OnIoctl), served_.get());
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(served_->testbed, kNode, served_->handler, &error)) {
    error_ = std::string("umockdev could not serve ") + kNode + ": " + (error ? error->message : "");
    g_clear_error(&error);
    return;
  }
  ok_ = true;
}

UmockdevDs2490::~UmockdevDs2490() {
  if (served_->tick) {
    g_source_destroy(served_->tick);
    g_source_unref(served_->tick);
  }
  if (served_->testbed) {
    if (ok_) {
      GError* error = nullptr;
      umockdev_testbed_detach_ioctl(served_->testbed, kNode, &error);
      g_clear_error(&error);
    }
    g_object_unref(served_->testbed);  // removes its folder
  }
  for (Urb& u : served_->urbs) served_->Release(u);
  if (served_->handler) g_object_unref(served_->handler);
  if (served_->fifo >= 0) close(served_->fifo);
}

int64_t UmockdevDs2490::bytes_out() {
  std::lock_guard<std::mutex> lock(mutex_);
  return served_->bytes_out;
}

std::vector<std::string> UmockdevDs2490::Environment() const {
  // An instrumented program's sanitizer runtime cannot come before the
  // preload library: its link-order check is turned off for the program.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {std::string("LD_PRELOAD=") + kPreload, "UMOCKDEV_DIR=" + root_,
          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
}

}  // namespace corvalen::test
