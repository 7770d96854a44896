#include "USplashStatus.h"

#include <atomic>

bool UpdaterMissing = false;
bool JustUpdated = false;
bool UpdateRunning = false;
bool ExitForUpdate = false;
bool DBError = false;
bool UpdateRequested = false;
bool SplashClosed = false;

namespace {

// Reports come from the main thread; the registration is atomic only so that
// a report from elsewhere never reads a torn pointer.
std::atomic<TSplashStatus*> registered{nullptr};

void ShowImages(const char* first, const char* second) {
  try {
    if (TSplashStatus* status = registered.load()) status->ShowImages(first, second);
  } catch (...) {
    // A picture is never worth stopping the start-up for.
  }
}

}  // namespace

TSplashStatus* RegisterSplashStatus(TSplashStatus* status) { return registered.exchange(status); }

void UnregisterSplashStatus(TSplashStatus* status) {
  TSplashStatus* expected = status;
  registered.compare_exchange_strong(expected, nullptr);
}

void ShowSplashStatus(const std::string& text, int32_t percent, int32_t pause,
                      const std::string& title) {
  try {
    if (TSplashStatus* status = registered.load()) status->ShowStatus(text, percent, pause, title);
  } catch (...) {
    // A status line is never worth stopping the start-up for.
  }
}

void SplashImagesDefault() { ShowImages("ds.png", "ps.png"); }
void SplashImagesUpdate() { ShowImages("updates.png", "updates.png"); }
void SplashImagesConfig() { ShowImages("config.png", "config.png"); }
