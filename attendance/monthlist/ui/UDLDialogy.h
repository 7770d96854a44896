#pragma once
// The passage dialog ("Průchod") and the interval dialog ("Časový úsek"):
// thin windows over TDLPruchodModel and TDLUsekModel. Each is created once
// on first use and kept for the run. Leaving an edit hands its text to the
// model and shows the model again; Enter first leaves the edit it is in and
// then presses OK, Esc presses Storno unless a kind list is dropped down.

#include "UDLDialogyModel.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class TDochList;

class TFDLPruchod : public QDialog {
  Q_OBJECT
 public:
  explicit TFDLPruchod(QWidget* parent = nullptr);

  // Shows the dialog modally; true when OK called the engine. The key
  // receives the passage's key after OK.
  bool Upravit(TDochList* dl, int32_t den, int32_t pole, TColor prace, TColor preruseni,
               const TDLVyber* druhy, int32_t& klic);
  // Fills the controls for the passage without showing the dialog.
  bool Pripravit(TDochList* dl, int32_t den, int32_t pole, TColor prace, TColor preruseni,
                 const TDLVyber* druhy, int32_t klic);

  TDLPruchodModel Model;
  QLineEdit* edtCas;
  QLineEdit* edtKod;
  QComboBox* cboxDruh;
  QPushButton* btnCas;
  QPushButton* btnOK;
  QPushButton* btnStorno;

  // Shows the model's state in the controls.
  void Zobrazit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OpustitPole(QObject* pole);
  bool plneni_ = false;
  // The edit typed into and not left yet: a button pressed leaves it first.
  QObject* rozepsane_ = nullptr;
};

class TFDLUsek : public QDialog {
  Q_OBJECT
 public:
  explicit TFDLUsek(QWidget* parent = nullptr);

  bool Upravit(TDochList* dl, int32_t den, int32_t pole, TColor prace, TColor preruseni,
               const TDLVyber* druhy, int32_t& klicOd, int32_t& klicDo, int32_t navrhOd,
               int32_t uvazek);
  bool Pripravit(TDochList* dl, int32_t den, int32_t pole, TColor prace, TColor preruseni,
                 const TDLVyber* druhy, int32_t klicOd, int32_t klicDo, int32_t navrhOd,
                 int32_t uvazek);

  TDLUsekModel Model;
  QLineEdit* edtOd;
  QLineEdit* edtDo;
  QLineEdit* edtDelka;
  QComboBox* cboxDruh;
  QComboBox* cboxDruhDalsi;
  QPushButton* btnOd;
  QPushButton* btnDo;
  QPushButton* btnDelkaFPD;
  QPushButton* btnDelkaFPDPolovina;
  QPushButton* btnOK;
  QPushButton* btnStorno;

  // Shows the model's state in the controls.
  void Zobrazit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OpustitPole(QObject* pole);
  bool plneni_ = false;
  // The edit typed into and not left yet: a button pressed leaves it first.
  QObject* rozepsane_ = nullptr;
};

TFDLPruchod* Get_FDLPruchod();
TFDLUsek* Get_FDLUsek();

// The dialogs' questions and warnings through the application's message
// dialogs (or plain message boxes where the application module is absent).
TDLDialogHost DLDialogHost(QWidget* parent);
