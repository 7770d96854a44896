/*
 * Carries the service e-mail across a restart. VytvoritServis asks, saves the memory log and
 * starts the program again; in the new run OdeslatServis either reports that the package failed or
 * offers to mail it, with the clipboard as the other way. The screen is reached only through
 * hooks, each tested before its call, so an unset one is skipped or counts as No. The crash
 * report's file list uses the same saving of the memory log.
 */
#include "UServisEmail.h"

#include "AnsiText.h"
#include "Files.h"
#include "LogConnections.h"
#include "Logger.h"
#include "StringList.h"
#include "SysConvert.h"
#include "UDMAppData.h"
#include "UServis.h"
#include "rvAppInfo.h"
#include "rvFileUtil.h"

#include <exception>

namespace {

// Built at the first call, so it does not depend on the order in which static objects are
// initialised.
const TLogSession& Log() {
  static const TLogSession session("UServisEmail");
  return session;
}

const char* const kOdeslani = "Odesl\xe1n\xed servisn\xedho emailu";
const char* const kJinak =
    "Ode\x9alete pros\xedm email jin\xfdm zp\xf9sobem a p\xf8ilo\x9e"
    "te k n\xecmu soubor:";
const char* const kBlankLine = "\r\n\r\n";

std::string InstallValue(const std::string& key) {
  TrvStringTable* install = InstallIni();
  // Missing settings and a missing key both come out as an empty string, which the callers take as
  // not set.
  return install ? Trim(install->GetIniValue("Params", key)) : std::string();
}

}  // namespace

std::string ServisEmailAdresa() { return InstallValue("ServisEmail"); }

std::string ServisEmailProgram() {
  const std::string program = InstallValue("ServisEmailProgram");
  return program.empty() ? "xdg-email" : program;
}

std::string ServisSoubor() { return AppDir + "Servis/Servis.zip"; }

bool UlozitLastSi() {
  // Without a memory sink there is nothing to save, and a LastSi.sil from earlier stays untouched.
  if (LoggerConnections().find("mem(") == std::string::npos) return false;
  try {
    CheckDirectory(AppDir + "Log", true);
    return SaveLogMemory(AnsiToUtf8(AppDir + "Log/LastSi.sil"));
  } catch (const std::exception& e) {
    // Logged and turned into false, because both callers go on without the file: a failed save
    // must stop neither the restart nor the crash report.
    Log().Error(std::string("UlozitLastSi: ") + e.what());
    return false;
  }
}

std::vector<std::string> PrilozeneSoubory() {
  // Comes before the listing so that the fresh file is in it. The result is ignored, as the other
  // logs are worth attaching without it.
  UlozitLastSi();
  TStringList names;
  ListFiles(AppDir + "Log", "*.*", &names, true);
  names.Sort();
  std::vector<std::string> files;
  for (int32_t i = 0; i < names.Count(); ++i) files.push_back(names[i]);
  return files;
}

bool TServisEmail::VytvoritServis() {
  Log().Message("VytvoritServis");
  if (!Dotaz || !Dotaz(kOdeslani, std::string("Chcete vytvo\xf8it servisn\xed soubor a odeslat jej "
                                              "emailem ?") +
                                      kBlankLine +
                                      "Z d\xf9vodu vytvo\xf8"
                                      "en\xed servisn\xedho souboru bude aplikace "
                                      "restartov\xe1na."))
    return false;
  // The memory log lives in this process and would be lost with it, so it is saved before the
  // restart.
  UlozitLastSi();
  if (ProcessMessages) ProcessMessages();
  if (Sleep) Sleep(100);
  // An unset Restart is treated like one that failed: both go on to the error below.
  if (Restart && Restart()) return true;
  // Nothing else would tell the user that the package is not coming.
  Log().Error("VytvoritServis: RestartServis");
  if (Chyba)
    Chyba(kOdeslani,
          "Aplikaci se nepoda\xf8ilo znovu spustit, servisn\xed soubor nebyl vytvo\xf8"
          "en.");
  return false;
}

void TServisEmail::OdeslatServis() {
  const std::string package = ServisSoubor();
  // The reason is kept by the process that tried to make the package; empty means no failure is
  // known.
  const std::string why = ServisNevytvoren();
  // The user asked for the package and waits for it: say that it is not
  // coming, and why. An older one that this run could not replace (nor
  // delete) is not this run's and is not offered in its place.
  if (!why.empty() || !FileExists(AnsiToUtf8(package))) {
    Log().Error("OdeslatServis: no package " + package + (why.empty() ? "" : ": " + why));
    if (Chyba)
      Chyba(kOdeslani, std::string("Servisn\xed soubor se nepoda\xf8ilo vytvo\xf8it, nelze jej "
                                   "proto odeslat.") +
                           (why.empty() ? std::string() : kBlankLine + why));
    return;
  }
  Log().Message("OdeslatServis: " + package);
  // Without a Dotaz hook this is false, and the path goes to the clipboard instead.
  const bool send =
      Dotaz &&
      Dotaz(kOdeslani, std::string("Chcete odeslat servisn\xed soubor pomoc\xed v\xfd"
                                   "choz\xedho programu pro emaily ?") +
                           kBlankLine +
                           "Pokud chcete servisn\xed soubor odeslat jin\xfdm zp\xf9sobem tak "
                           "zvolte Ne.");
  if (send) {
    try {
      // Thrown inside the try so that a missing mailer takes the same way as a failed hand-over,
      // and the user still gets the package's path.
      if (!Mailer) throw Exception("Program pro emaily nen\xed nastaven.");
      TMailMessage message;
      message.To = Adresa;
      message.Subject = "Pelmar Viva: Servisn\xed email";
      message.Attachments.push_back(package);
      Mailer->SendMail(message);
    } catch (const std::exception& e) {
      Log().Error(std::string("OdeslatServis: ") + e.what());
      if (Chyba)
        Chyba("Chyba odesl\xe1n\xed emailu",
              std::string("Email se nepoda\xf8ilo odeslat, do\x9alo k chyb\xec: ") + e.what() +
                  kBlankLine + kJinak + " " + package);
    }
    // After a failed hand-over the clipboard is left alone, as the error box has already named the
    // path.
    return;
  }
  try {
    // Goes before the message, which claims the path is on the clipboard. If this throws, the
    // message is skipped and only the log tells of it.
    if (Schranka) Schranka(package);
    if (Informace)
      Informace(kOdeslani, std::string(kJinak) + " " + package + kBlankLine +
                               "Cesta k servisn\xedmu souboru byla vlo\x9e"
                               "ena do schr\xe1nky Windows.");
  } catch (...) {
    LogCaught(Log(), "OdeslatServis: the clipboard or the message");
  }
}
