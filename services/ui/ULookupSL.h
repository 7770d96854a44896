#pragma once
// The pick-list dialog: the user chooses one item of a string list whose
// items carry object ids (Enter chooses, Esc and the close button cancel).
// Items may hold simple HTML, shown formatted.

#include "rvMergeForm.h"

#include <cstdint>
#include <string>

class QLabel;
class QListWidget;
class QToolButton;
class TStrings;

class TFLookupSL : public TMergeForm {
  Q_OBJECT
 public:
  TFLookupSL();

  QWidget* pnlMain;
  QLabel* lblCaption;
  QToolButton* btnClose;
  QLabel* lblStatus;
  QListWidget* cboxSeznam;

  // Fills the list and preselects text, or else the item of objectId.
  void Prepare(const TStrings* list, const std::string& caption, const std::string& text,
               intptr_t objectId);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
};

TFLookupSL* Get_FLookupSL();
// True when an item was chosen: text and objectId are then the item's.
bool VybratZaznam(const TStrings* list, const std::string& caption, std::string& text,
                  intptr_t& objectId);
