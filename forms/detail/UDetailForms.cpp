#include "UDetailForms.h"

#include "AnsiText.h"
#include "UDMApp.h"
#include "rvApplication.h"
#include "rvQtText.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

QIcon Image(int index) {
  if (DMApp == nullptr || index < 0 || index >= static_cast<int>(DMApp->png16x16.size()))
    return QIcon();
  return QIcon(DMApp->png16x16[index]);
}

// The lookup editor of a row gets two small buttons beside it.
void WithButtons(QGridLayout* grid, QLineEdit* line, QToolButton*& edit, QToolButton*& clear,
                 const char* editHint, const char* clearHint) {
  int index = grid->indexOf(line), row = 0, column = 0, rows = 0, columns = 0;
  grid->getItemPosition(index, &row, &column, &rows, &columns);
  grid->removeWidget(line);
  auto* box = new QWidget(grid->parentWidget());
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  line->setParent(box);
  layout->addWidget(line, 1);
  edit = new QToolButton(box);
  edit->setObjectName("btnKartaEdit");
  edit->setText("+");
  edit->setToolTip(U(editHint));
  clear = new QToolButton(box);
  clear->setObjectName("btnKartaDelete");
  clear->setText("x");
  clear->setToolTip(U(clearHint));
  layout->addWidget(edit);
  layout->addWidget(clear);
  grid->addWidget(box, row, column);
}

QGroupBox* Group(const char* name, const char* caption, QWidget* page) {
  auto* box = new QGroupBox(U(caption), page);
  box->setObjectName(name);
  return box;
}

template <class T>
T* Keep(T*& instance) {
  if (instance == nullptr) {
    instance = new T();
    OwnByApplication(instance);
    QObject::connect(instance, &QObject::destroyed, [&instance] { instance = nullptr; });
  }
  return instance;
}

}  // namespace

// ---- person ---------------------------------------------------------------------

TFOsobaDetail::TFOsobaDetail(QWidget* parent) : TFDetail(parent) {
  setObjectName("FOsobaDetail");
  SetModel(std::make_unique<TOsobaDetailModel>(AsHost()));
  auto* page = new QVBoxLayout(pgZalozka1);
  gboxZakladniUdaje = Group("gboxZakladniUdaje", "Základní údaje", pgZalozka1);
  gboxVolitelneUdaje = Group("gboxVolitelneUdaje", "Volitelné údaje", pgZalozka1);
  page->addWidget(gboxZakladniUdaje);
  page->addWidget(gboxVolitelneUdaje);
  page->addStretch(1);

  QGridLayout* g = Grid(gboxZakladniUdaje);
  AddEdit(g, 0, 0, "edtOsCislo");
  AddEdit(g, 0, 1, "edtTitulPred");
  AddEdit(g, 1, 0, "edtJmeno");
  AddEdit(g, 1, 1, "edtTitulZa");
  AddEdit(g, 2, 0, "edtPrijmeni");
  QLineEdit* karta = AddLookup(g, 2, 1, "edtKarta");
  WithButtons(g, karta, btnKartaEdit, btnKartaDelete, "Přidělit osobě volnou kartu",
              "Odebrat osobě přidělenou kartu");
  AddEditBtn(g, 3, 0, "edtDatumNarozeni");
  AddEdit(g, 3, 1, "edtDoklad");
  AddEditBtn(g, 4, 0, "edtPlatnostOd");
  AddEditBtn(g, 4, 1, "edtPlatnostDo");
  auto* checks = new QHBoxLayout();
  g->addLayout(checks, 5, 1, 1, 3);
  QGridLayout* c = new QGridLayout();
  checks->addLayout(c);
  AddCheck(c, 0, 0, "cboxJeAktivni");
  AddCheck(c, 0, 1, "cboxDochazka");
  AddCheck(c, 0, 2, "cboxPristupy");
  checks->addStretch(1);
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);

  QGridLayout* v = Grid(gboxVolitelneUdaje);
  const char* poznamky[] = {"edtPoznamka1", "edtPoznamka2", "edtPoznamka3"};
  const char* cisla[] = {"edtCislo1", "edtCislo2", "edtCislo3"};
  const char* data[] = {"edtDatum1", "edtDatum2", "edtDatum3"};
  const char* priznaky[] = {"cboxPriznak1", "cboxPriznak2", "cboxPriznak3"};
  for (int i = 0; i < 3; ++i) {
    AddEdit(v, i, 0, poznamky[i]);
    AddEdit(v, i, 1, cisla[i]);
    AddEditBtn(v, 3 + i, 0, data[i]);
    AddCheck(v, 3 + i, 1, priznaky[i]);
  }
  v->setColumnStretch(1, 2);
  v->setColumnStretch(3, 1);
  connect(btnKartaEdit, &QToolButton::clicked, this, [this] { Osoba().btnKartaEditClick(); });
  connect(btnKartaDelete, &QToolButton::clicked, this, [this] { Osoba().btnKartaDeleteClick(); });
}

// ---- card, reader, holiday ------------------------------------------------------

TFKartaDetail::TFKartaDetail(QWidget* parent) : TFDetail(parent) {
  setObjectName("FKartaDetail");
  SetModel(std::make_unique<TKartaDetailModel>(AsHost()));
  auto* page = new QVBoxLayout(pgZalozka1);
  auto* box = new QWidget(pgZalozka1);
  page->addWidget(box);
  page->addStretch(1);
  QGridLayout* g = Grid(box);
  AddEdit(g, 0, 0, "edtIDCislo");
  AddCheck(g, 0, 1, "cboxJeAktivni");
  AddEdit(g, 1, 0, "edtKarta");
  AddCheck(g, 1, 1, "cboxJeBlokovano");
  QLineEdit* osCislo = AddLookup(g, 2, 0, "edtOsCislo");
  WithButtons(g, osCislo, btnKartaEdit, btnKartaDelete, "Vybrat držitele karty",
              "Odebrat držitele karty");
  AddLookup(g, 3, 0, "edtJmeno");
  AddEdit(g, 4, 0, "edtPoznamka");
  AddCheck(g, 5, 0, "cboxDochazka");
  AddCheck(g, 6, 0, "cboxPristupy");
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
  connect(btnKartaEdit, &QToolButton::clicked, this, [this] { Karta().btnKartaEditClick(); });
  connect(btnKartaDelete, &QToolButton::clicked, this, [this] { Karta().btnKartaDeleteClick(); });
}

TFSnimacDetail::TFSnimacDetail(QWidget* parent) : TFDetail(parent) {
  setObjectName("FSnimacDetail");
  SetModel(std::make_unique<TSnimacDetailModel>(AsHost()));
  auto* page = new QVBoxLayout(pgZalozka1);
  auto* box = new QWidget(pgZalozka1);
  page->addWidget(box);
  page->addStretch(1);
  QGridLayout* g = Grid(box);
  AddEdit(g, 0, 0, "edtAdresaIP");
  AddCheck(g, 0, 1, "cboxJeAktivni");
  AddEdit(g, 1, 0, "edtAdresa");
  AddCheck(g, 1, 1, "cboxBlokovat");
  AddEdit(g, 2, 0, "edtNazev");
  AddEdit(g, 3, 0, "edtDobaRele");
  AddEdit(g, 4, 0, "edtDobaReset");
  AddSpin(g, 5, 0, "edtKodPrichod");
  AddSpin(g, 6, 0, "edtKodOdchod");
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
}

TFSvatekDetail::TFSvatekDetail(QWidget* parent) : TFDetail(parent) {
  setObjectName("FSvatekDetail");
  SetModel(std::make_unique<TSvatekDetailModel>(AsHost()));
  auto* page = new QVBoxLayout(pgZalozka1);
  auto* box = new QWidget(pgZalozka1);
  page->addWidget(box);
  page->addStretch(1);
  QGridLayout* g = Grid(box);
  AddSpin(g, 0, 0, "edtDen");
  AddSpin(g, 1, 0, "edtMesic");
  AddSpin(g, 2, 0, "edtRok");
  AddEdit(g, 3, 0, "edtNazev");
  AddEdit(g, 4, 0, "edtZkratka");
  AddCheck(g, 5, 0, "cboxJeAktivni");
  g->setColumnStretch(1, 1);
}

// ---- absence code ---------------------------------------------------------------

TFPreruseniDetail::TFPreruseniDetail(QWidget* parent) : TFDetail(parent) {
  setObjectName("FPreruseniDetail");
  SetModel(std::make_unique<TPreruseniDetailModel>(AsHost()));
  auto* page = new QHBoxLayout(pgZalozka1);
  auto* editors = new QWidget(pgZalozka1);
  page->addWidget(editors, 1);
  QGridLayout* g = Grid(editors);
  AddEdit(g, 0, 0, "edtScanKod");
  AddEdit(g, 1, 0, "edtKod");
  AddEdit(g, 2, 0, "edtNazev");
  AddEdit(g, 3, 0, "edtSNazev");
  AddEdit(g, 4, 0, "edtZkratka");
  AddEdit(g, 5, 0, "edtExport");
  const char* checks[] = {"cboxSPovoleno", "cboxSZobrazit", "cboxNastavitPritomnost",
                          "cboxPritomnost", "cboxPritomnostPo"};
  for (int i = 0; i < 5; ++i) AddCheck(g, 6 + i, 0, checks[i]);
  g->setRowStretch(11, 1);

  gboxKlavesnice = new QGroupBox(U("Klávesnice snímače"), pgZalozka1);
  gboxKlavesnice->setObjectName("gboxKlavesnice");
  page->addWidget(gboxKlavesnice);
  auto* pad = new QVBoxLayout(gboxKlavesnice);
  lblDisplej = new QLabel(gboxKlavesnice);
  lblDisplej->setObjectName("lblDisplej");
  QFont mono("Monospace");
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPointSize(11);
  lblDisplej->setFont(mono);
  lblDisplej->setAutoFillBackground(true);
  QPalette palette = lblDisplej->palette();
  palette.setColor(QPalette::Window, QColor(172, 196, 150));
  palette.setColor(QPalette::WindowText, Qt::black);
  lblDisplej->setPalette(palette);
  lblDisplej->setFrameShape(QFrame::Box);
  lblDisplej->setMargin(4);
  pad->addWidget(lblDisplej);
  auto* keys = new QGridLayout();
  pad->addLayout(keys);
  pad->addStretch(1);
  for (int i = 0; i < 14; ++i) {
    auto* key = new QToolButton(gboxKlavesnice);
    const int kod = TPreruseniDetailModel::kPrvni + i;
    key->setObjectName(QString("btn%1").arg(i + 1));
    key->setProperty("tag", kod);
    key->setText(QString(QChar(kod)));
    key->setFixedSize(44, 34);
    keys->addWidget(key, i / 4, i % 4);
    Klavesy[i] = key;
    connect(key, &QToolButton::clicked, this, [this, kod] { Preruseni().btnClick(kod); });
  }

  auto* page2 = Grid(pgZalozka2);
  const char* checks2[] = {"cboxZpracovat",      "cboxPovoleno",       "cboxZobrazit",
                           "cboxZapocitat",      "cboxPrenasetDen",    "cboxPrenasetTyden",
                           "cboxPrenasetSobota", "cboxPrenasetNedele", "cboxPrenasetSvatek"};
  for (int i = 0; i < 9; ++i) AddCheck(page2, i, 0, checks2[i]);
  page2->setRowStretch(9, 1);
  page2->setColumnStretch(1, 1);
}

void TFPreruseniDetail::ShowModel(int changes) {
  TFDetail::ShowModel(changes);
  if (lblDisplej == nullptr) return;  // still being built
  const auto& lines = Preruseni().Displej();
  QStringList shown;
  for (const std::string& line : lines) {
    QString text = AnsiToQString(line);
    shown << text.leftJustified(16, ' ');
  }
  lblDisplej->setText(shown.join('\n'));
  for (int i = 0; i < 14; ++i) {
    const TKlavesa& k = Preruseni().Klavesy()[i];
    QToolButton* key = Klavesy[i];
    key->setEnabled(k.Enabled);
    key->setToolTip(AnsiToQString(k.Hint));
    key->setStyleSheet(k.Framed ? "QToolButton{border:2px solid #3c8cd8; background:#eaf3fd;}"
                                : QString());
  }
}

// ---- parameters -----------------------------------------------------------------

TFParametry::TFParametry(QWidget* parent) : TFDetail(parent) {
  setObjectName("FParametry");
  // Always docked: the settings page gives the size.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  SetModel(std::make_unique<TParametryModel>(AsHost()));
  auto* page = new QVBoxLayout(pgZalozka1);
  gboxAktualizace = Group("gboxAktualizace", "", pgZalozka1);
  gboxLokalizace = Group("gboxLokalizace", "", pgZalozka1);
  page->addWidget(gboxAktualizace);
  page->addWidget(gboxLokalizace);
  page->addStretch(1);
  QGridLayout* a = Grid(gboxAktualizace);
  AddCheck(a, 0, 0, "cboxPriznak0");
  btnJeNovaVerze = new QPushButton(gboxAktualizace);
  btnJeNovaVerze->setObjectName("btnJeNovaVerze");
  a->addWidget(btnJeNovaVerze, 1, 1, Qt::AlignLeft);
  a->setColumnStretch(1, 1);
  auto* l = new QVBoxLayout(gboxLokalizace);
  btnLokalizace1 = new QRadioButton("Czech", gboxLokalizace);
  btnLokalizace2 = new QRadioButton("Slovak", gboxLokalizace);
  btnLokalizace3 = new QRadioButton("Polish", gboxLokalizace);
  btnLokalizace3->setEnabled(false);
  const int flags[] = {49, 50, 51};
  int language = 1;
  for (QRadioButton* b : {btnLokalizace1, btnLokalizace2, btnLokalizace3}) {
    b->setObjectName(QString("btnLokalizace%1").arg(language));
    b->setIcon(Image(flags[language - 1]));
    l->addWidget(b);
    connect(b, &QRadioButton::clicked, this,
            [this, language] { Parametry().btnLokalizaceClick(language); });
    ++language;
  }
  QGridLayout* d = Grid(pgZalozka2);
  AddSpin(d, 0, 0, "edtUvazek");
  AddSpin(d, 1, 0, "edtMaxDelkaEU");
  AddSpin(d, 2, 0, "edtZacatekCelyDen");
  AddCheck(d, 3, 0, "cboxPriznak1");
  d->setRowStretch(4, 1);
  d->setColumnStretch(1, 1);
  connect(btnJeNovaVerze, &QPushButton::clicked, this,
          [this] { Parametry().btnJeNovaVerzeClick(); });
}

void TFParametry::ShowModel(int changes) {
  TFDetail::ShowModel(changes);
  if (btnJeNovaVerze == nullptr) return;  // still being built
  TParametryModel& m = Parametry();
  btnJeNovaVerze->setText(U("Zjistit novou verzi"));
  btnJeNovaVerze->setToolTip(U("Zjištění nové verze aplikace"));
  btnJeNovaVerze->setIcon(Image(m.VerzeImage()));
  const QSignalBlocker b1(btnLokalizace1), b2(btnLokalizace2), b3(btnLokalizace3);
  btnLokalizace1->setChecked(m.Lokalizace() == 1);
  btnLokalizace2->setChecked(m.Lokalizace() == 2);
  btnLokalizace3->setChecked(m.Lokalizace() == 3);
}

// ---- getters --------------------------------------------------------------------

namespace {
TFOsobaDetail* FOsobaDetail = nullptr;
TFKartaDetail* FKartaDetail = nullptr;
TFSnimacDetail* FSnimacDetail = nullptr;
TFSvatekDetail* FSvatekDetail = nullptr;
TFPreruseniDetail* FPreruseniDetail = nullptr;
TFParametry* FParametry = nullptr;
}  // namespace

TFOsobaDetail* Get_FOsobaDetail() { return Keep(FOsobaDetail); }
TFKartaDetail* Get_FKartaDetail() { return Keep(FKartaDetail); }
TFSnimacDetail* Get_FSnimacDetail() { return Keep(FSnimacDetail); }
TFSvatekDetail* Get_FSvatekDetail() { return Keep(FSvatekDetail); }
TFPreruseniDetail* Get_FPreruseniDetail() { return Keep(FPreruseniDetail); }
TFParametry* Get_FParametry() { return Keep(FParametry); }
