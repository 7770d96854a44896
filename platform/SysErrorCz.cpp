#include "SysErrorCz.h"

#include <cerrno>

std::string SysErrorMessageCzech(int errorCode) {
  switch (errorCode) {
    case ENOSPC:
      return "Na disku nen\xed voln\xe9 m\xedsto";
    case EDQUOT:
      return "Byla p\xf8"
             "ekro\xe8"
             "ena diskov\xe1 kv\xf3ta";
    case EFBIG:
      return "Soubor je p\xf8\xedli\x9a velk\xfd";
    case EROFS:
      return "Disk je jen pro \xe8ten\xed";
    case EACCES:
    case EPERM:
      return "P\xf8\xedstup odep\xf8"
             "en";
    case EIO:
      return "Chyba \xe8ten\xed nebo z\xe1pisu na disku";
    case ENOENT:
      return "Soubor nebo slo\x9eka neexistuje";
    case ENOMEM:
      return "Nedostatek pam\xecti";
    default:
      return "Chyba syst\xe9mu " + std::to_string(errorCode);
  }
}
