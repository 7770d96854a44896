#include "Printers.h"

TCestaTisku CestaTisku(bool jeTiskarna, bool dialog) {
  TCestaTisku cesta;
  cesta.Pdf = !jeTiskarna;
  // Nothing to print to straight away: the user chooses the file.
  cesta.Dialog = dialog || !jeTiskarna;
  return cesta;
}
