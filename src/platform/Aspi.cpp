/*
 * Holds one registered ASPI provider behind a mutex; LoadAspiLayer uses it when set and otherwise
 * falls back to the SCSI generic layer.
 */
#include "platform/Aspi.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
std::shared_ptr<AspiProvider> g_provider;
} // namespace

void SetAspiProvider(std::shared_ptr<AspiProvider> provider) {
    std::lock_guard lock(g_mutex);
    g_provider = std::move(provider);
}

void UnsetAspiProvider(const AspiProvider* provider) {
    std::lock_guard lock(g_mutex);
    if (g_provider.get() == provider) {
        g_provider.reset();
    }
}

std::unique_ptr<AspiLayer> LoadAspiLayer() {
    std::shared_ptr<AspiProvider> provider;
    {
        std::lock_guard lock(g_mutex);
        // Copied under the lock so that Load runs outside it; an Unset in the meantime cannot free
        // the provider.
        provider = g_provider;
    }
    if (provider) {
        return provider->Load();
    }
    return CreateScsiGenericAspiLayer();
}

} // namespace platform
