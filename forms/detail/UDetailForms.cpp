/*
 * Builds the six detail forms, one per entity, on top of TFDetail. Each constructor first hands
 * its model to SetModel, with the form as the model's host, then lays the editors out through
 * AddEditors, naming each by the control name it has in the model. Buttons that are not editors
 * are made by hand, and their clicks go straight to methods of the model. Where such widgets show
 * model state, in the absence code and parameters forms, an override of ShowModel refreshes them
 * after the base has refreshed the editors. The rest of the program gets the forms from the
 * getters at the end, which keep one instance of each.
 */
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

// Gives a 16x16 picture of the application module by its index. A missing module or an index
// outside the list gives an empty icon, so callers can pass an index straight from the model
// without checking it.
QIcon Image(int index) {
  if (DMApp == nullptr || index < 0 || index >= static_cast<int>(DMApp->png16x16.size()))
    return QIcon();
  return QIcon(DMApp->png16x16[index]);
}

// The lookup editor of a row gets two small buttons beside it.
void WithButtons(QGridLayout* grid, const char* control, QToolButton*& edit, QToolButton*& clear,
                 const char* editHint, const char* clearHint) {
  // The editor is looked up by its object name, so AddEditors must have placed it in this grid
  // before the call.
  auto* line = grid->parentWidget()->findChild<QLineEdit*>(control);
  // The cell has to be read before removeWidget, because the item index means nothing once the
  // editor has left the grid. For edtKarta, placed at row 2 and col 1, this gives grid row 2 and
  // column 3, and the box with the buttons goes back to that cell.
  int index = grid->indexOf(line), row = 0, column = 0, rows = 0, columns = 0;
  grid->getItemPosition(index, &row, &column, &rows, &columns);
  grid->removeWidget(line);
  auto* box = new QWidget(grid->parentWidget());
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  // The same editor object moves into the box and keeps its name and signal connections. A search
  // by name from the form still finds it, as findChild also looks into nested widgets.
  line->setParent(box);
  layout->addWidget(line, 1);
  // Both buttons go back to the caller through the reference parameters, and the caller connects
  // their clicks.
  edit = new QToolButton(box);
  edit->setObjectName("btnKartaEdit");
  edit->setText("+");
  edit->setToolTip(QUtf8(editHint));
  clear = new QToolButton(box);
  clear->setObjectName("btnKartaDelete");
  clear->setText("x");
  clear->setToolTip(QUtf8(clearHint));
  layout->addWidget(edit);
  layout->addWidget(clear);
  grid->addWidget(box, row, column);
}

QGroupBox* Group(const char* name, const char* caption, QWidget* page) {
  auto* box = new QGroupBox(QUtf8(caption), page);
  box->setObjectName(name);
  return box;
}

// Returns the one instance behind the given pointer, creating it on the first call. The argument
// must be a variable that outlives the form, not a local copy, because the handler below writes to
// it later.
template <class T>
T* Keep(T*& instance) {
  if (instance == nullptr) {
    instance = new T();
    OwnByApplication(instance);
    // When the form is destroyed the pointer returns to null, so the next call builds a new form
    // instead of returning a dead one. Capturing the reference parameter by reference is valid
    // after the return, since it refers to the caller's variable itself.
    QObject::connect(instance, &QObject::destroyed, [&instance] { instance = nullptr; });
  }
  return instance;
}

using K = TEditorKind;

}  // namespace

// ---- person ---------------------------------------------------------------------

TFOsobaDetail::TFOsobaDetail(QWidget* parent) : TFDetail(parent) {
  setObjectName("FOsobaDetail");
  // AsHost() does the conversion to TDetailHost here, inside the class. That base is protected, so
  // make_unique could not convert a plain this pointer.
  SetModel(std::make_unique<TOsobaDetailModel>(AsHost()));
  auto* page = new QVBoxLayout(pgZalozka1);
  gboxZakladniUdaje = Group("gboxZakladniUdaje", "Základní údaje", pgZalozka1);
  gboxVolitelneUdaje = Group("gboxVolitelneUdaje", "Volitelné údaje", pgZalozka1);
  page->addWidget(gboxZakladniUdaje);
  page->addWidget(gboxVolitelneUdaje);
  page->addStretch(1);

  QGridLayout* g = Grid(gboxZakladniUdaje);
  // The third number counts pairs of label and control, not grid columns: 0 means grid columns 0
  // and 1, 1 means columns 2 and 3. This is why the stretches below are given to columns 1 and 3,
  // the ones that hold the controls.
  AddEditors(g, {{K::Edit, 0, 0, "edtOsCislo"},
                 {K::Edit, 0, 1, "edtTitulPred"},
                 {K::Edit, 1, 0, "edtJmeno"},
                 {K::Edit, 1, 1, "edtTitulZa"},
                 {K::Edit, 2, 0, "edtPrijmeni"},
                 {K::Lookup, 2, 1, "edtKarta"}});
  // Its buttons before the next editors, so that Tab reaches them in between.
  WithButtons(g, "edtKarta", btnKartaEdit, btnKartaDelete, "Přidělit osobě volnou kartu",
              "Odebrat osobě přidělenou kartu");
  AddEditors(g, {{K::EditBtn, 3, 0, "edtDatumNarozeni"},
                 {K::Edit, 3, 1, "edtDoklad"},
                 {K::EditBtn, 4, 0, "edtPlatnostOd"},
                 {K::EditBtn, 4, 1, "edtPlatnostDo"}});
  auto* checks = new QHBoxLayout();
  // The check boxes get a grid of their own spanning columns 1 to 3 of row 5, so their widths do
  // not disturb the columns above. Both layouts are linked in before AddEditors, because a nested
  // layout has no parent widget until then.
  g->addLayout(checks, 5, 1, 1, 3);
  QGridLayout* c = new QGridLayout();
  checks->addLayout(c);
  AddEditors(c, {{K::Check, 0, 0, "cboxJeAktivni"},
                 {K::Check, 0, 1, "cboxDochazka"},
                 {K::Check, 0, 2, "cboxPristupy"}});
  checks->addStretch(1);
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);

  QGridLayout* v = Grid(gboxVolitelneUdaje);
  AddEditors(v, {{K::Edit, 0, 0, "edtPoznamka1"},
                 {K::Edit, 0, 1, "edtCislo1"},
                 {K::Edit, 1, 0, "edtPoznamka2"},
                 {K::Edit, 1, 1, "edtCislo2"},
                 {K::Edit, 2, 0, "edtPoznamka3"},
                 {K::Edit, 2, 1, "edtCislo3"},
                 {K::EditBtn, 3, 0, "edtDatum1"},
                 {K::Check, 3, 1, "cboxPriznak1"},
                 {K::EditBtn, 4, 0, "edtDatum2"},
                 {K::Check, 4, 1, "cboxPriznak2"},
                 {K::EditBtn, 5, 0, "edtDatum3"},
                 {K::Check, 5, 1, "cboxPriznak3"}});
  // Spare width is shared two to one, so the notes and dates on the left grow twice as fast as the
  // numbers on the right.
  v->setColumnStretch(1, 2);
  v->setColumnStretch(3, 1);
  connect(btnKartaEdit, &QToolButton::clicked, this, [this] { Osoba().btnKartaEditClick(); });
  connect(btnKartaDelete, &QToolButton::clicked, this, [this] { Osoba().btnKartaDeleteClick(); });
}

// ---- card, reader, holiday ------------------------------------------------------

TFKartaDetail::TFKartaDetail(QWidget* parent) : TFDetail(parent) {
  setObjectName("FKartaDetail");
  SetModel(std::make_unique<TKartaDetailModel>(AsHost()));
  QGridLayout* g = TopGrid(pgZalozka1);
  AddEditors(g, {{K::Edit, 0, 0, "edtIDCislo"},
                 {K::Check, 0, 1, "cboxJeAktivni"},
                 {K::Edit, 1, 0, "edtKarta"},
                 {K::Check, 1, 1, "cboxJeBlokovano"},
                 {K::Lookup, 2, 0, "edtOsCislo"}});
  // Despite their names, the buttons here stand beside the holder's number and act on the card's
  // holder. The person form has buttons of the same names beside the card.
  WithButtons(g, "edtOsCislo", btnKartaEdit, btnKartaDelete, "Vybrat držitele karty",
              "Odebrat držitele karty");
  AddEditors(g, {{K::Lookup, 3, 0, "edtJmeno"},
                 {K::Edit, 4, 0, "edtPoznamka"},
                 {K::Check, 5, 0, "cboxDochazka"},
                 {K::Check, 6, 0, "cboxPristupy"}});
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
  connect(btnKartaEdit, &QToolButton::clicked, this, [this] { Karta().btnKartaEditClick(); });
  connect(btnKartaDelete, &QToolButton::clicked, this, [this] { Karta().btnKartaDeleteClick(); });
}

TFSnimacDetail::TFSnimacDetail(QWidget* parent) : TFDetail(parent) {
  setObjectName("FSnimacDetail");
  SetModel(std::make_unique<TSnimacDetailModel>(AsHost()));
  QGridLayout* g = TopGrid(pgZalozka1);
  AddEditors(g, {{K::Edit, 0, 0, "edtAdresaIP"},
                 {K::Check, 0, 1, "cboxJeAktivni"},
                 {K::Edit, 1, 0, "edtAdresa"},
                 {K::Check, 1, 1, "cboxBlokovat"},
                 {K::Edit, 2, 0, "edtNazev"},
                 {K::Edit, 3, 0, "edtDobaRele"},
                 {K::Edit, 4, 0, "edtDobaReset"},
                 {K::Spin, 5, 0, "edtKodPrichod"},
                 {K::Spin, 6, 0, "edtKodOdchod"}});
  // Both control columns share the spare width equally, although the right pair holds only the two
  // check boxes.
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
}

TFSvatekDetail::TFSvatekDetail(QWidget* parent) : TFDetail(parent) {
  setObjectName("FSvatekDetail");
  SetModel(std::make_unique<TSvatekDetailModel>(AsHost()));
  QGridLayout* g = TopGrid(pgZalozka1);
  AddEditors(g, {{K::Spin, 0, 0, "edtDen"},
                 {K::Spin, 1, 0, "edtMesic"},
                 {K::Spin, 2, 0, "edtRok"},
                 {K::Edit, 3, 0, "edtNazev"},
                 {K::Edit, 4, 0, "edtZkratka"},
                 {K::Check, 5, 0, "cboxJeAktivni"}});
  g->setColumnStretch(1, 1);
}

// ---- absence code ---------------------------------------------------------------

TFPreruseniDetail::TFPreruseniDetail(QWidget* parent) : TFDetail(parent) {
  setObjectName("FPreruseniDetail");
  SetModel(std::make_unique<TPreruseniDetailModel>(AsHost()));
  auto* page = new QHBoxLayout(pgZalozka1);
  auto* editors = new QWidget(pgZalozka1);
  // Only the editors take spare width; the keypad added beside them has no stretch.
  page->addWidget(editors, 1);
  QGridLayout* g = Grid(editors);
  AddEditors(g, {{K::Edit, 0, 0, "edtScanKod"},
                 {K::Edit, 1, 0, "edtKod"},
                 {K::Edit, 2, 0, "edtNazev"},
                 {K::Edit, 3, 0, "edtSNazev"},
                 {K::Edit, 4, 0, "edtZkratka"},
                 {K::Edit, 5, 0, "edtExport"},
                 {K::Check, 6, 0, "cboxSPovoleno"},
                 {K::Check, 7, 0, "cboxSZobrazit"},
                 {K::Check, 8, 0, "cboxNastavitPritomnost"},
                 {K::Check, 9, 0, "cboxPritomnost"},
                 {K::Check, 10, 0, "cboxPritomnostPo"}});
  // The editors fill rows 0 to 10. The empty row 11 takes the spare height and so keeps them
  // together at the top.
  g->setRowStretch(11, 1);

  gboxKlavesnice = new QGroupBox(QUtf8("Klávesnice snímače"), pgZalozka1);
  gboxKlavesnice->setObjectName("gboxKlavesnice");
  page->addWidget(gboxKlavesnice);
  auto* pad = new QVBoxLayout(gboxKlavesnice);
  // ShowModel takes this pointer as the sign that the keypad exists, and then uses the keys too.
  // Nothing that could refresh the form may therefore come between this line and the end of the
  // key loop.
  lblDisplej = new QLabel(gboxKlavesnice);
  lblDisplej->setObjectName("lblDisplej");
  QFont mono("Monospace");
  // If the system has no font of that name, the hint makes Qt prefer a fixed-pitch one. The
  // display lines are padded with spaces and line up only when all characters are equally wide.
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPointSize(11);
  lblDisplej->setFont(mono);
  // Without this the label would not paint the Window colour set in the palette below.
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
    // The codes run on from kPrvni, and each code is both the character on the key and the value
    // sent to the model. The keys stand four to a row: the last, i = 13, is btn14 in row 3, column
    // 1.
    const int kod = TPreruseniDetailModel::kPrvni + i;
    key->setObjectName(QString("btn%1").arg(i + 1));
    key->setProperty("tag", kod);
    key->setText(QString(QChar(kod)));
    key->setFixedSize(44, 34);
    keys->addWidget(key, i / 4, i % 4);
    Klavesy[i] = key;
    // The code is captured by value, so each key keeps its own.
    connect(key, &QToolButton::clicked, this, [this, kod] { Preruseni().btnClick(kod); });
  }

  auto* page2 = Grid(pgZalozka2);
  AddEditors(page2, {{K::Check, 0, 0, "cboxZpracovat"},
                     {K::Check, 1, 0, "cboxPovoleno"},
                     {K::Check, 2, 0, "cboxZobrazit"},
                     {K::Check, 3, 0, "cboxZapocitat"},
                     {K::Check, 4, 0, "cboxPrenasetDen"},
                     {K::Check, 5, 0, "cboxPrenasetTyden"},
                     {K::Check, 6, 0, "cboxPrenasetSobota"},
                     {K::Check, 7, 0, "cboxPrenasetNedele"},
                     {K::Check, 8, 0, "cboxPrenasetSvatek"}});
  page2->setRowStretch(9, 1);
  page2->setColumnStretch(1, 1);
}

void TFPreruseniDetail::ShowModel(int changes) {
  TFDetail::ShowModel(changes);
  if (lblDisplej == nullptr) return;  // still being built
  const auto& lines = Preruseni().Displej();
  QStringList shown;
  for (const std::string& line : lines) {
    // Padding comes after the conversion, so it counts characters, not bytes. A line of 5
    // characters gets 11 spaces and an empty one becomes 16, which keeps the display's width
    // steady; a line longer than 16 is not cut.
    QString text = AnsiToQString(line);
    shown << text.leftJustified(16, ' ');
  }
  lblDisplej->setText(shown.join('\n'));
  // Key i here and entry i of the model's keys are the same key, so the count and order must match
  // the constructor's loop.
  for (int i = 0; i < 14; ++i) {
    const TKlavesa& k = Preruseni().Klavesy()[i];
    QToolButton* key = Klavesy[i];
    key->setEnabled(k.Enabled);
    key->setToolTip(AnsiToQString(k.Hint));
    // The empty style sheet takes the frame off again when the model no longer marks the key.
    key->setStyleSheet(k.Framed ? "QToolButton{border:2px solid #3c8cd8; background:#eaf3fd;}"
                                : QString());
  }
}

// ---- parameters -----------------------------------------------------------------

TFParametry::TFParametry(QWidget* parent) : TFDetail(parent) {
  setObjectName("FParametry");
  // Always docked: the settings page gives the size.
  setMinimumSize(0, 0);
  // QWIDGETSIZE_MAX is Qt's value for no limit, so it lifts any maximum set before.
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  SetModel(std::make_unique<TParametryModel>(AsHost()));
  auto* page = new QVBoxLayout(pgZalozka1);
  gboxAktualizace = Group("gboxAktualizace", "", pgZalozka1);
  gboxLokalizace = Group("gboxLokalizace", "", pgZalozka1);
  page->addWidget(gboxAktualizace);
  page->addWidget(gboxLokalizace);
  page->addStretch(1);
  QGridLayout* a = Grid(gboxAktualizace);
  AddEditors(a, {{K::Check, 0, 0, "cboxPriznak0"}});
  // ShowModel tests this pointer and then uses the radio buttons as well, so they are created
  // before the next AddEditors call. The button's text, hint and icon are also set there.
  btnJeNovaVerze = new QPushButton(gboxAktualizace);
  btnJeNovaVerze->setObjectName("btnJeNovaVerze");
  a->addWidget(btnJeNovaVerze, 1, 1, Qt::AlignLeft);
  a->setColumnStretch(1, 1);
  auto* l = new QVBoxLayout(gboxLokalizace);
  btnLokalizace1 = new QRadioButton("Czech", gboxLokalizace);
  btnLokalizace2 = new QRadioButton("Slovak", gboxLokalizace);
  btnLokalizace3 = new QRadioButton("Polish", gboxLokalizace);
  // The third choice cannot be clicked, but ShowModel still checks it when the model reports
  // language 3.
  btnLokalizace3->setEnabled(false);
  // Picture indexes for Image, in the order of the buttons: language 2 takes flags[1], which is
  // picture 50.
  const int flags[] = {49, 50, 51};
  int language = 1;
  for (QRadioButton* b : {btnLokalizace1, btnLokalizace2, btnLokalizace3}) {
    b->setObjectName(QString("btnLokalizace%1").arg(language));
    b->setIcon(Image(flags[language - 1]));
    l->addWidget(b);
    // The number is captured by value before it is raised below, so each button reports its own
    // language, from 1 to 3.
    connect(b, &QRadioButton::clicked, this,
            [this, language] { Parametry().btnLokalizaceClick(language); });
    ++language;
  }
  QGridLayout* d = Grid(pgZalozka2);
  AddEditors(d, {{K::Spin, 0, 0, "edtUvazek"},
                 {K::Spin, 1, 0, "edtMaxDelkaEU"},
                 {K::Spin, 2, 0, "edtZacatekCelyDen"},
                 {K::Check, 3, 0, "cboxPriznak1"}});
  d->setRowStretch(4, 1);
  d->setColumnStretch(1, 1);
  connect(btnJeNovaVerze, &QPushButton::clicked, this,
          [this] { Parametry().btnJeNovaVerzeClick(); });
}

void TFParametry::ShowModel(int changes) {
  TFDetail::ShowModel(changes);
  if (btnJeNovaVerze == nullptr) return;  // still being built
  TParametryModel& m = Parametry();
  btnJeNovaVerze->setText(QUtf8("Zjistit novou verzi"));
  btnJeNovaVerze->setToolTip(QUtf8("Zjištění nové verze aplikace"));
  btnJeNovaVerze->setIcon(Image(m.VerzeImage()));
  // Showing the model's choice must not look like a choice by the user, so the buttons send no
  // signals until the function returns. They share a parent and exclude each other: on a change
  // from 1 to 2, checking the second clears the first.
  const QSignalBlocker b1(btnLokalizace1), b2(btnLokalizace2), b3(btnLokalizace3);
  btnLokalizace1->setChecked(m.Lokalizace() == 1);
  btnLokalizace2->setChecked(m.Lokalizace() == 2);
  btnLokalizace3->setChecked(m.Lokalizace() == 3);
}

// ---- getters --------------------------------------------------------------------

namespace {
// Each pointer is null until its getter is first called, and again once its form is destroyed.
TFOsobaDetail* FOsobaDetail = nullptr;
TFKartaDetail* FKartaDetail = nullptr;
TFSnimacDetail* FSnimacDetail = nullptr;
TFSvatekDetail* FSvatekDetail = nullptr;
TFPreruseniDetail* FPreruseniDetail = nullptr;
TFParametry* FParametry = nullptr;
}  // namespace

// Callers should ask the getter each time rather than store the result, because only the variable
// behind it is reset when the form goes.
TFOsobaDetail* Get_FOsobaDetail() { return Keep(FOsobaDetail); }
TFKartaDetail* Get_FKartaDetail() { return Keep(FKartaDetail); }
TFSnimacDetail* Get_FSnimacDetail() { return Keep(FSnimacDetail); }
TFSvatekDetail* Get_FSvatekDetail() { return Keep(FSvatekDetail); }
TFPreruseniDetail* Get_FPreruseniDetail() { return Keep(FPreruseniDetail); }
TFParametry* Get_FParametry() { return Keep(FParametry); }
