// Event delivery to registered windows.
#include "events.h"

namespace svclient {

struct EventDelivery::Impl {
  EventKind kind;
  std::string deviceName;
  uint16_t deviceType;
};

EventDelivery::EventDelivery(EventKind kind, std::string deviceName, uint16_t deviceType)
    : m_impl(std::make_unique<Impl>(Impl{kind, std::move(deviceName), deviceType})) {}

EventDelivery::~EventDelivery() = default;

uint32_t EventDelivery::registerWindow(uint32_t, uint32_t) { return kWin32NotImplemented; }

uint32_t EventDelivery::unregister() { return 0; }

std::unique_ptr<SvsifDevice> createEventDevice(uint16_t) { return nullptr; }

}  // namespace svclient
