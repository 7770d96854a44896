#pragma once
// The start-up's progress as the data modules report it, and the
// program-wide flags (all false at start). The data modules know nothing of
// the window that shows their progress: the splash registers itself here
// when it is created and leaves when it closes; with nothing registered
// every report does nothing.

#include <cstdint>
#include <string>

extern bool UpdaterMissing;
extern bool JustUpdated;
extern bool UpdateRunning;
extern bool ExitForUpdate;
extern bool DBError;
extern bool UpdateRequested;
extern bool SplashClosed;

// What shows the start-up's progress.
class TSplashStatus {
 public:
  virtual ~TSplashStatus() = default;
  // The text with the title (none: the standard title, unless an update
  // runs), the bar at percent when that is 0..100, pending events run, then a
  // wait of pause ms.
  virtual void ShowStatus(const std::string& text, int32_t percent, int32_t pause,
                          const std::string& title) = 0;
  // Two pictures by their file names in Doc/Img under the program folder.
  virtual void ShowImages(const std::string& first, const std::string& second) = 0;
};

// Registers what shows the progress (nullptr: nothing); answers the one before.
TSplashStatus* RegisterSplashStatus(TSplashStatus* status);
// Unregisters it only when it is the one registered.
void UnregisterSplashStatus(TSplashStatus* status);

// Reports to what is registered; never raises.
void ShowSplashStatus(const std::string& text, int32_t percent, int32_t pause,
                      const std::string& title = std::string());
// The pictures of the start-up, of an update and of the schema upgrade.
void SplashImagesDefault();
void SplashImagesUpdate();
void SplashImagesConfig();
