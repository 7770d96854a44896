#pragma once
// The service e-mail without the screen: the action that saves the memory
// log and restarts the program with the switch servis (the new instance
// builds Servis/Servis.zip before it opens the databases), and the offer,
// once the new main window is up, to hand the package to the mail client or
// to put its path on the clipboard. Also the files a crash report carries.
// The window gives the dialogs, the clipboard and the restart as hooks.

#include "UMail.h"

#include <functional>
#include <string>
#include <vector>

// The installation settings ([Params] of ZRQ_Viva) of the service mail:
// "ServisEmail", the vendor's service mailbox (empty: the client asks), and
// "ServisEmailProgram", the mail command ("xdg-email" when empty).
std::string ServisEmailAdresa();
std::string ServisEmailProgram();

// Servis/Servis.zip under AppDir.
std::string ServisSoubor();

// Log/LastSi.sil under AppDir from the logger's memory sink, only when the
// logger's connections name one ("mem("); true when it was written.
bool UlozitLastSi();

// The crash report's attached files: LastSi.sil saved first (as above),
// then every file of Log under AppDir, full paths, sorted.
std::vector<std::string> PrilozeneSoubory();

struct TServisEmail {
  // Question with Yes and No (Yes the default); true for Yes.
  std::function<bool(const std::string& instruction, const std::string& content)> Dotaz;
  std::function<void(const std::string& instruction, const std::string& content)> Chyba;
  std::function<void(const std::string& instruction, const std::string& content)> Informace;
  // Replaces the clipboard's contents with the text.
  std::function<void(const std::string& text)> Schranka;
  std::function<void()> ProcessMessages;
  std::function<void(int32_t ms)> Sleep;
  // Starts the program again with the switch servis; false when it did not start.
  std::function<bool()> Restart;
  TMailer* Mailer = nullptr;
  std::string Adresa;

  // The action Servis: asks, saves LastSi.sil, restarts. True when the
  // new instance was started (this one is then asked to quit by it).
  bool VytvoritServis();
  // Message 1228: when this run's package failed, or there is none, the
  // error of its making (or that it is missing) and nothing more; otherwise
  // asks, and
  // hands the package to the mail client (an error names the package's
  // path) or puts its path on the clipboard and says so.
  void OdeslatServis();
};
