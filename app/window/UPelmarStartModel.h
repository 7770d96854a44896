#pragma once
// The start page without the screen: the HTML its include commands make
// (the reader communication panel from the scheduler's task log, the update
// descriptions and history, the news) and what its links do (page through
// updates and news, post reader commands, tabs and settings pages to the
// main window). A document asks for an include with the directive
// <!--#include Name --> where the text is to stand.

#include "UPelmarVivaZpravy.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

// The 16-pixel image tag of the installation's picture NNN.
std::string StartImageTag(int32_t number);

class TPelmarStartModel {
 public:
  int32_t FUpdateIndex = INT32_MAX;
  bool FUpdateHistorie = false;
  int32_t FNewsIndex = INT32_MAX;

  // Posts to the main window (nothing when it is not set).
  std::function<void(uint32_t msg, intptr_t wParam, intptr_t lParam)> Post_Message;
  // The scheduler whose state the panel shows; none leaves the state cell empty.
  const TKomunikace* Scheduler = nullptr;
  // The path of a topic's document in the current language, empty when none.
  std::function<std::string(const std::string& topic)> Dokument;

  // The text of an include command (name compared without regard to case);
  // empty for an unknown one or what cannot be read.
  std::string Include(const std::string& command);
  // A link's effect; true when it was the page's own (the caller lets the
  // queue run and refreshes the page), false when the viewer follows it.
  bool Odkaz(const std::string& url);
  // The document with every include directive replaced by its text.
  std::string Rozvinout(const std::string& html);

 private:
  std::string ObsahUpdate();
  std::string ObsahKomunikace();
  std::string ObsahNews();
};
