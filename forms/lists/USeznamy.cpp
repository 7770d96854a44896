/*
 * Holds the wiring the list forms share, as free functions that set hooks on a form's model and
 * actions. The colour and delete hooks are set in constructors, the help context after the base
 * Form_Init.
 */
#include "USeznamy.h"

#include "UDMApp.h"
#include "UDetailForms.h"
#include "USeznam.h"
#include "rvDBGrid.h"

#include <QAction>
#include <QPalette>

void Seznam_Barvy(TFSeznam& form, TSeznamBarvy barvy) {
  form.Model().On_GetCellParams = [barvy](TDataSet& row, TColor& color) {
    return SeznamBarva(barvy, PoleRadku(row), color);
  };
  // The list fetches only the columns it shows: the colours' columns come too.
  form.Model().FixedColumns = SeznamBarvaSloupce(barvy);
  QPalette palette = form.grdSeznam->palette();
  // The disabled colour group keeps its own text colour.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, QPalette::HighlightedText, Qt::white);
  form.grdSeznam->setPalette(palette);
}

void Seznam_HlasitSmazani(TFSeznam& form) {
  // The table id is read at the time of the delete, because constructors set this hook before
  // Form_Init names the table.
  form.Model().On_AfterDelete = [&form] {
    form.Post_Message(WM_DETAIL_TO_MAIN, form.Model().Params.TableId, kZmenaSmazano);
  };
}

void Seznam_Napoveda(TFSeznam& form, int32_t helpContext) {
  QAction* action = form.Actions["acNapoveda"];
  // Drops the form's earlier handlers, so a repeated Form_Init does not make one click open help
  // several times.
  QObject::disconnect(action, &QAction::triggered, &form, nullptr);
  QObject::connect(action, &QAction::triggered, &form, [helpContext] {
    if (DMApp != nullptr) DMApp->ShowHelpContext(helpContext);
  });
}

TSeznamDetail* Seznam_Detail(const std::string& table) {
  if (table == "OSOBA") return Get_FOsobaDetail();
  if (table == "KARTA") return Get_FKartaDetail();
  if (table == "SNIMAC") return Get_FSnimacDetail();
  if (table == "SVATEK") return Get_FSvatekDetail();
  if (table == "PRERUSENI") return Get_FPreruseniDetail();
  return nullptr;
}
