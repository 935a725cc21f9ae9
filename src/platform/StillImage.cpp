/*
 * Keeps one process-wide list of providers and routes the service calls over it. An instance can
 * be created only while at least one provider is registered. The device list joins every
 * provider's devices in registration order. Device creation asks each provider in turn until one
 * answers anything but kENotFound. Each loop works on a copy of the list taken under the mutex, so
 * providers are called without the lock held and may register or unregister meanwhile.
 */
#include "platform/StillImage.h"

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

std::mutex g_providersMutex;
// Never destroyed: a provider held in a static of its own may unregister during exit, after
// any ordinary static here would be gone.
std::vector<std::shared_ptr<StillImageProvider>>& Providers() {
    static auto* providers = new std::vector<std::shared_ptr<StillImageProvider>>();
    return *providers;
}

// The copy holds its own shared_ptrs, so a provider unregistered while a loop runs stays alive
// until that loop ends.
std::vector<std::shared_ptr<StillImageProvider>> SnapshotProviders() {
    std::lock_guard lock(g_providersMutex);
    return Providers();
}

} // namespace

HResult StillImage::CreateInstance(uint32_t, std::unique_ptr<StillImage>& instance) {
    instance.reset();
    if (!HasProviders()) {
        return kEFail;
    }
    instance.reset(new StillImage());
    return kSOk;
}

HResult StillImage::GetDeviceList(uint32_t, uint32_t, std::vector<StiDeviceInformation>& list) {
    list.clear();
    for (const auto& provider : SnapshotProviders()) {
        auto devices = provider->Devices();
        list.insert(list.end(), devices.begin(), devices.end());
    }
    return kSOk;
}

HResult StillImage::CreateDevice(const std::u16string& internalName, uint32_t mode,
                                 std::unique_ptr<StillImageDevice>& device) {
    device.reset();
    for (const auto& provider : SnapshotProviders()) {
        const HResult hr = provider->CreateDevice(internalName, mode, device);
        // The first provider that knows the name decides the result, failures included: a
        // kEAccessDenied from it is returned at once, and later providers are not asked.
        if (hr != kENotFound) {
            return hr;
        }
    }
    return kENotFound;
}

void StillImage::RegisterProvider(std::shared_ptr<StillImageProvider> provider) {
    std::lock_guard lock(g_providersMutex);
    Providers().push_back(std::move(provider));
}

void StillImage::UnregisterProvider(const StillImageProvider* provider) {
    std::lock_guard lock(g_providersMutex);
    auto& list = Providers();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [provider](const auto& p) { return p.get() == provider; }),
               list.end());
}

bool StillImage::HasProviders() {
    std::lock_guard lock(g_providersMutex);
    return !Providers().empty();
}

// True exactly when pointers are 8 bytes, fixed at compile time.
bool IsWow64Process() { return sizeof(void*) == 8; }

} // namespace platform
