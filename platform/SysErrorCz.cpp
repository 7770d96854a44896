/*
 * Maps an errno value to a Czech message in Windows-1250 bytes through one switch that keeps no
 * state. Codes without a translation still give a usable text, built from the number and the
 * general SysErrorMessage.
 */
#include "SysErrorCz.h"

#include "SysUtils.h"

#include <cerrno>

std::string SysErrorMessageCz(int errorCode) {
  switch (errorCode) {
    case EPERM:
      return "Operace nen\xed povolena";
    case ENOENT:
      return "Soubor nebo slo\x9eka neexistuje";
    case EIO:
      return "Chyba \xe8ten\xed nebo z\xe1pisu na za\xf8\xedzen\xed";
    case EACCES:
      // The literal is split because a hex escape takes every hex digit that follows: "\xf8en"
      // would read the "e" as part of the number. Adjacent literals are joined only after escapes
      // are converted. The same split is needed before any letter a to f, as in "\xfd" "ch", but
      // not before "l" or "r".
      return "P\xf8\xedstup odep\xf8"
             "en";
    case EEXIST:
      return "Soubor ji\x9e existuje";
    case ENOTDIR:
      return "\xc8\xe1st cesty nen\xed slo\x9eka";
    case EISDIR:
      return "Je to slo\x9eka";
    case ENOSPC:
      return "Na disku nen\xed voln\xe9 m\xedsto";
    case EDQUOT:
      return "Byla p\xf8"
             "ekro\xe8"
             "ena diskov\xe1 kv\xf3ta";
    case EROFS:
      return "Disk je jen pro \xe8ten\xed";
    case EMFILE:
      return "P\xf8\xedli\x9a mnoho otev\xf8"
             "en\xfd"
             "ch soubor\xf9";
    // EMFILE is the limit of one process and ENFILE that of the whole system, hence the added
    // words at the end.
    case ENFILE:
      return "P\xf8\xedli\x9a mnoho otev\xf8"
             "en\xfd"
             "ch soubor\xf9 v syst\xe9mu";
    case ENAMETOOLONG:
      return "N\xe1zev souboru je p\xf8\xedli\x9a dlouh\xfd";
    case ELOOP:
      return "P\xf8\xedli\x9a mnoho \xfarovn\xed symbolick\xfd"
             "ch odkaz\xf9";
    case EBUSY:
      return "Za\xf8\xedzen\xed nebo prost\xf8"
             "edek se pou\x9e\xedv\xe1";
    case ETXTBSY:
      return "Soubor se pou\x9e\xedv\xe1";
    case EFBIG:
      return "Soubor je p\xf8\xedli\x9a velk\xfd";
    case ENOMEM:
      return "Nedostatek pam\xecti";
    case EXDEV:
      return "Soubor nelze p\xf8"
             "esunout na jin\xe9 za\xf8\xedzen\xed";
    case ENOTEMPTY:
      return "Slo\x9eka nen\xed pr\xe1zdn\xe1";
    case EINVAL:
      return "Neplatn\xfd argument";
    // On Linux EWOULDBLOCK has the same value, so this case covers it too; a second label would
    // not compile.
    case EAGAIN:
      return "Prost\xf8"
             "edek je do\xe8"
             "asn\xec nedostupn\xfd";
    case EINTR:
      return "P\xf8"
             "eru\x9a"
             "en\xe9 vol\xe1n\xed syst\xe9mu";
    case EBADF:
      return "Chybn\xfd popisova\xe8 souboru";
    case ENXIO:
      return "Za\xf8\xedzen\xed nebo adresa neexistuje";
    case ENODEV:
      return "Za\xf8\xedzen\xed neexistuje";
    case ESTALE:
      return "Odkaz na soubor v s\xed\x9dov\xe9m syst\xe9mu soubor\xf9 u\x9e neplat\xed";
    case ETIMEDOUT:
      return "Vypr\x9a"
             "el \xe8"
             "asov\xfd limit";
    case ECONNREFUSED:
      return "Spojen\xed odm\xedtnuto";
    // Takes every other value, zero and negative ones included. The number stays in the text so
    // the error can be identified whatever the bracketed message says.
    default:
      return "Syst\xe9mov\xe1 chyba " + std::to_string(errorCode) + " (" +
             SysErrorMessage(errorCode) + ")";
  }
}
