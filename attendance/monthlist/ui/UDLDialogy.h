#pragma once
// The passage dialog ("Průchod") and the interval dialog ("Časový úsek"):
// thin windows over TDLPruchodModel and TDLUsekModel. Each is created once
// on first use and kept for the run. Leaving an edit hands its text to the
// model and shows the model again; Enter first leaves the edit it is in and
// then presses OK, Esc presses Storno unless a kind list is dropped down.

#include "UDLDialogyModel.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class TDochList;

// What both dialogs do alike: OK and Storno under their fields, time edits
// that take digits only, an edit's text handed to the model when the edit is
// left (focus out, a button pressed, Enter), the kind lists' choices, and
// the keys that close. A dialog names its edits with what leaving each
// calls, and shows its model in Vyplnit.
class TFDLDialog : public QDialog {
  Q_OBJECT
 public:
  QPushButton* btnOK;
  QPushButton* btnStorno;

  // Shows the model's state in the controls.
  void Zobrazit();

 protected:
  // The model is the dialog's own member: kept, not used before it is built.
  TFDLDialog(const char* titulek, TDLDialogModel& model, QWidget* parent);
  // The fields above OK and Storno.
  void Rozlozit(QGridLayout* pole);
  // An edit and the model's step for its text when it is left; a time edit
  // takes digits only.
  void Pole(QLineEdit* edit, bool cas, std::function<void(const std::string&)> opustit);
  // A kind list and the model's step for a chosen index.
  void Druh(QComboBox* combo, std::function<void(int32_t)> zmena);
  // A button's step: the edit typed into is left first, the model shown after.
  std::function<void()> Akce(std::function<void()> krok);
  // After the model opened: its caption, the kind lists filled anew, the
  // controls shown and the model's field (1-based in fokus) focused.
  void Otevrit(std::initializer_list<QWidget*> fokus);
  // Shows the dialog modally; nothing after Storno, else what ok returned
  // (the model's warning shown when it has one).
  std::optional<bool> Spustit(const std::function<bool()>& ok);
  virtual void Vyplnit() = 0;

  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct TPole {
    QLineEdit* Edit;
    bool Cas;
    std::function<void(const std::string&)> Opustit;
  };
  const TPole* NajitPole(QObject* objekt) const;
  void OpustitPole(QObject* pole);
  bool ZavritKlavesou(QKeyEvent* event, QObject* pole);

  TDLDialogModel& model_;
  std::vector<TPole> pole_;
  std::vector<QComboBox*> druhy_;
  bool plneni_ = false;
  // The edit typed into and not left yet: a button pressed leaves it first.
  QObject* rozepsane_ = nullptr;
};

class TFDLPruchod : public TFDLDialog {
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

 protected:
  void Vyplnit() override;
};

class TFDLUsek : public TFDLDialog {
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

 protected:
  void Vyplnit() override;
};

TFDLPruchod* Get_FDLPruchod();
TFDLUsek* Get_FDLUsek();

// The dialogs' questions and warnings through the application's message
// dialogs (or plain message boxes where the application module is absent).
TDLDialogHost DLDialogHost(QWidget* parent);
