#pragma once
// What the everyday lists share: the row colours wired into a list form, the
// change message after a delete made from a list, the help context of the
// list's help action, the messages they post to the main window, and the one
// place that names each table's detail form.

#include "USeznamBarvy.h"

#include <cstdint>
#include <string>

class TFSeznam;
class TSeznamDetail;

// To the main window: a table changed (wParam the table id, lParam the change
// code), and a reader command (wParam the command, lParam 0).
constexpr uint32_t WM_DETAIL_TO_MAIN = 1524;
constexpr uint32_t WM_KOMUNIKACE_PRIKAZ = 1526;
// Change code of WM_DETAIL_TO_MAIN: a row was deleted.
constexpr intptr_t kZmenaSmazano = 3;
// Reader commands of WM_KOMUNIKACE_PRIKAZ.
constexpr intptr_t kPrikazExport = 2;
constexpr intptr_t kPrikazImport = 3;

// The rows get the list's colours and a selected cell white text.
void Seznam_Barvy(TFSeznam& form, TSeznamBarvy barvy);
// A delete made from the list tells the main window like a delete in the
// detail form does, so that the readers get the change with the next upload
// instead of only at the next card interval.
void Seznam_HlasitSmazani(TFSeznam& form);
// The help action opens this help context (0: the help file's contents).
void Seznam_Napoveda(TFSeznam& form, int32_t helpContext);

// The detail form of a table for its list's Form_Init; none for a table
// without one. The creators of the lists take it from here.
TSeznamDetail* Seznam_Detail(const std::string& table);
