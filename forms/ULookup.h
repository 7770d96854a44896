#pragma once
// The record picker: a modal window over TLookupModel through which a detail
// form fills a field that refers to a row of another table. Enter picks (OK),
// Esc cancels, Delete clears the value ("Smazat"); Ctrl+Enter in the grid
// sorts by the current column.

#include "ULookupModel.h"

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;
class TDBGrid;

class TFLookup : public QDialog {
  Q_OBJECT
 public:
  TFLookup();

  TLookupModel& Model() { return model_; }

  // True when a row was picked and its key written into the edited record.
  bool Set_Polozku_Lookup(TDataSet* source, TGridParams* sourceParams, const std::string& item);
  // The picked row's key as text; empty when nothing was picked.
  void Get_Polozku_Lookup(TDataSet* source, TGridParams* sourceParams, const std::string& item,
                          const std::string& keyField, std::string& text);

  QLabel* pnlMain;
  TDBGrid* grdSeznam;
  QLabel* lblHelp;
  QPushButton* btnOK;
  QPushButton* btnStorno;
  QPushButton* btnSmazat;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Smazat();
  // The buttons and the help of the mode the model was prepared in.
  void ShowMode();
  TLookupModel model_;
};

TFLookup* Get_FLookup();
