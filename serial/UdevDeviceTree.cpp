/*
 * Lists the tty devices libudev knows, each wrapped in a node that answers names, attributes,
 * links and its chain of parents. Every node holds a copy of one shared udev context, so the
 * devices stay usable after the listing returns. Links found by resolving /dev/serial/by-id are
 * added to each node's udev links. If the context cannot be made or the scan fails, the list comes
 * back empty and, when asked, with a reason.
 */
#include "serial/UdevDeviceTree.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

namespace {

using UdevContext = std::shared_ptr<udev>;

constexpr char kByIdDirectory[] = "/dev/serial/by-id";

// Turns libudev's null answers into an empty string, so callers never handle a null pointer.
std::string Text(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

// Device node -> the by-id links that point at it. udev makes these links and
// records them in its database; where a container shares /dev but not the
// database, the directory still tells.
std::multimap<std::string, std::string> ByIdLinks() {
  std::multimap<std::string, std::string> links;
  std::error_code ec;
  // With ec the iterator ends at once on a missing or unreadable directory, giving an empty map
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(kByIdDirectory, ec)) {
    // canonical follows the link to the device node's real path; a dangling link sets ec and is
    // left out.
    const std::filesystem::path target = std::filesystem::canonical(entry.path(), ec);
    if (!ec) links.emplace(target.string(), entry.path().string());
  }
  return links;
}

class CUdevNode : public IDeviceNode {
 public:
  // owned: this node holds a reference to device; a parent is borrowed from its child.
  CUdevNode(UdevContext context, udev_device* device, bool owned, std::vector<std::string> extraLinks = {})
      : m_context(std::move(context)), m_device(device), m_owned(owned), m_extraLinks(std::move(extraLinks)) {
    // The whole parent chain is built here. Parents are borrowed, because libudev's parent belongs
    // to the child device and is released with it.
    if (udev_device* parent = udev_device_get_parent(m_device))
      m_parent = std::make_unique<CUdevNode>(m_context, parent, false);
  }
  ~CUdevNode() override {
    // The parent goes first, because its udev_device belongs to this node's device, which the
    // unref below may free.
    m_parent.reset();
    if (m_owned) udev_device_unref(m_device);
  }
  CUdevNode(const CUdevNode&) = delete;
  CUdevNode& operator=(const CUdevNode&) = delete;

  std::string SysName() const override { return Text(udev_device_get_sysname(m_device)); }
  std::string Subsystem() const override { return Text(udev_device_get_subsystem(m_device)); }
  std::string DevType() const override { return Text(udev_device_get_devtype(m_device)); }
  std::string DevNode() const override { return Text(udev_device_get_devnode(m_device)); }
  std::string Attribute(const std::string& name) const override {
    std::string value = Text(udev_device_get_sysattr_value(m_device, name.c_str()));
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
  }
  std::vector<std::string> Links() const override {
    std::vector<std::string> links = m_extraLinks;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_devlinks_list_entry(m_device)) {
      const std::string link = Text(udev_list_entry_get_name(entry));
      // By-id links come first, and each link appears once even when udev's list has it too.
      if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(link);
    }
    return links;
  }
  const IDeviceNode* Parent() const override { return m_parent.get(); }

 private:
  UdevContext m_context;  // kept alive as long as any of its devices
  udev_device* m_device;
  bool m_owned;
  std::vector<std::string> m_extraLinks;
  std::unique_ptr<CUdevNode> m_parent;
};

}  // namespace

std::vector<std::unique_ptr<IDeviceNode>> CUdevDeviceTree::TtyDevices(std::string* problem) const {
  std::vector<std::unique_ptr<IDeviceNode>> nodes;
  // udev_unref is the deleter, so the context ends only when the last node holding a copy is
  // destroyed.
  const UdevContext context(udev_new(), udev_unref);
  if (!context) {
    if (problem != nullptr) *problem = std::string("libudev: ") + std::strerror(errno);
    return nodes;
  }
  const std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> scan(udev_enumerate_new(context.get()),
                                                                               udev_enumerate_unref);
  int rc = scan ? udev_enumerate_add_match_subsystem(scan.get(), "tty") : -ENOMEM;
  if (rc >= 0) rc = udev_enumerate_scan_devices(scan.get());
  if (rc < 0) {
    if (problem != nullptr) *problem = std::string("libudev cannot list the tty devices: ") + std::strerror(-rc);
    return nodes;
  }
  const auto byId = ByIdLinks();
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get())) {
    udev_device* device = udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry));
    if (device == nullptr) continue;  // gone since the scan
    std::vector<std::string> links;
    const std::string node = Text(udev_device_get_devnode(device));
    // By-id links are matched against this device's node path, the same canonical form the map
    // keys use.
    for (auto [it, end] = byId.equal_range(node); it != end; ++it) links.push_back(it->second);
    // owned is true: this node takes over the reference that udev_device_new_from_syspath
    // returned.
    nodes.push_back(std::make_unique<CUdevNode>(context, device, true, std::move(links)));
  }
  return nodes;
}
