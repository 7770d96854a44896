#pragma once
// The settings window "Nastavení": one pager of eight pages (Systém, Karty,
// Snímače, Svátky, Přerušení, Směny, Šablony, Skupiny) into which the
// parameters form and the lists of cards, readers, holidays and absence
// codes are docked, and a status bar showing the hint of the control under
// the pointer. It is built once, on first use, and shown modally from the
// main window (TDialogNastaveni holds the steps around it).
//
// The forms come through one docking hook per page: each gets the page, the
// main window's handle, what closes the window (the parameters form's close
// request) and what shows a hint, and answers whether it docked a form.
// Without a hook each page gets the program's own form: the parameters form
// on Systém, the lists of cards, readers, holidays and absence codes.

#include "MessageBus.h"
#include "UNastaveniModel.h"
#include "rvMergeForm.h"

#include <functional>
#include <string>

class QLabel;
class QTabWidget;

class TFNastaveni : public TMergeForm {
  Q_OBJECT
 public:
  struct TDok {
    QWidget* Page;
    THandle MainWindow;
    // Closes the settings window with OK.
    std::function<void()> CloseRequest;
    // The text of the window's status bar.
    std::function<void(const std::string& text)> ShowHint;
  };
  using TDokovat = std::function<bool(const TDok&)>;
  struct TStranky {
    TDokovat Parametry, Karty, Snimace, Svatky, Preruseni;
  };

  explicit TFNastaveni(TStranky stranky, QWidget* parent = nullptr);

  // Builds the pages once: the parameter table with its row 0, the
  // parameters form, the lists, then the Systém page.
  void Form_Init(THandle mainWindow);
  void Form_Refresh() override;
  void ZmenaLokalizace();
  void Show_Hint(const std::string& text);

  QTabWidget* Zalozky() const { return pgZalozky_; }
  QWidget* Stranka(int32_t index) const;
  QLabel* Napoveda() const { return sbarNapoveda_; }
  // The pages that got a form from the last Form_Init.
  const std::vector<int32_t>& Dokovane() const { return dokovane_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void ZalozkaZmena(int index);

  TStranky stranky_;
  QTabWidget* pgZalozky_;
  QLabel* sbarNapoveda_;
  THandle mainWindow_ = 0;
  bool inicializace_ = true;
  int32_t predchozi_ = 0;
  std::vector<int32_t> dokovane_;
};

// The window of this run, created on first use with these hooks (later calls
// ignore them); FNastaveni answers it or nullptr before the first use.
TFNastaveni* Get_FNastaveni(const TFNastaveni::TStranky& stranky = TFNastaveni::TStranky());
TFNastaveni* FNastaveni();
void Free_FNastaveni();
