/*
 * Adds to TFDetail a window class for each kind of record and one for the parameters. Where a form
 * offers a typed accessor, it narrows the base Model() to that form's model class, so constructor
 * and accessor must agree on the type. TFPreruseniDetail and TFParametry also put their own
 * ShowModel in place of the inherited one. A form can be built directly for a limited scope or
 * taken from the shared getters.
 */
#pragma once
// The entity detail forms: each lays out its editors on the pages of
// TFDetail and forwards its own buttons to its model. Each getter creates its
// form once, owned by the application, and answers the same one afterwards.

#include "UDetail.h"
#include "UKartaDetailModel.h"
#include "UOsobaDetailModel.h"
#include "UParametryModel.h"
#include "UPreruseniDetailModel.h"

#include <array>

class QGroupBox;
class QLabel;
class QRadioButton;
class QToolButton;

class TFOsobaDetail : public TFDetail {
  Q_OBJECT
 public:
  explicit TFOsobaDetail(QWidget* parent = nullptr);
  // The cast is unchecked: it holds only while the constructor gives TFDetail a TOsobaDetailModel,
  // otherwise using the result is undefined behaviour. The other accessors below depend on the
  // same agreement.
  TOsobaDetailModel& Osoba() { return static_cast<TOsobaDetailModel&>(Model()); }
  // These have no default initializer, so the constructor has to assign them before anything reads
  // them.
  QGroupBox *gboxZakladniUdaje, *gboxVolitelneUdaje;
  QToolButton *btnKartaEdit, *btnKartaDelete;
};

class TFKartaDetail : public TFDetail {
  Q_OBJECT
 public:
  explicit TFKartaDetail(QWidget* parent = nullptr);
  TKartaDetailModel& Karta() { return static_cast<TKartaDetailModel&>(Model()); }
  QToolButton *btnKartaEdit, *btnKartaDelete;
};

class TFSnimacDetail : public TFDetail {
  Q_OBJECT
 public:
  explicit TFSnimacDetail(QWidget* parent = nullptr);
};

class TFSvatekDetail : public TFDetail {
  Q_OBJECT
 public:
  explicit TFSvatekDetail(QWidget* parent = nullptr);
  TSvatekDetailModel& Svatek() { return static_cast<TSvatekDetailModel&>(Model()); }
};

class TFPreruseniDetail : public TFDetail {
  Q_OBJECT
 public:
  explicit TFPreruseniDetail(QWidget* parent = nullptr);
  TPreruseniDetailModel& Preruseni() { return static_cast<TPreruseniDetailModel&>(Model()); }
  QGroupBox* gboxKlavesnice;
  // btn1..btn14, tags 65..78.
  std::array<QToolButton*, 14> Klavesy{};
  QLabel* lblDisplej = nullptr;

 protected:
  void ShowModel(int changes) override;
};

class TFParametry : public TFDetail {
  Q_OBJECT
 public:
  explicit TFParametry(QWidget* parent = nullptr);
  TParametryModel& Parametry() { return static_cast<TParametryModel&>(Model()); }
  QGroupBox *gboxAktualizace, *gboxLokalizace;
  QRadioButton *btnLokalizace1, *btnLokalizace2, *btnLokalizace3;
  QPushButton* btnJeNovaVerze = nullptr;

 protected:
  void ShowModel(int changes) override;
};

// A getter may construct a widget, so QApplication must exist before the first call. Callers must
// not delete the result.
TFOsobaDetail* Get_FOsobaDetail();
TFKartaDetail* Get_FKartaDetail();
TFSnimacDetail* Get_FSnimacDetail();
TFSvatekDetail* Get_FSvatekDetail();
TFPreruseniDetail* Get_FPreruseniDetail();
TFParametry* Get_FParametry();
