/*
 * Asks for a format, a file and the columns in one dialog and then has the export routines write
 * the file. The widgets are the only state: Format, FileName and Columns read them when asked, and
 * a change of format rewrites the extension in the file field. The two dialog functions at the end
 * run the wizard modally, put its choices into a copy of the caller's grid and pass that on. Text
 * is kept in Windows-1250 and converted where it enters or leaves a widget.
 */
#include "UExportWizard.h"

#include "AnsiText.h"
#include "DB.h"
#include "SysConvert.h"
#include "UDMApp.h"
#include "UGridParams.h"
#include "UImages.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvFileDialogs.h"
#include "rvModal.h"
#include "rvQtText.h"
#include "rvSysUtil.h"
#include "rvWinForms.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// One offered format. The key is what SettingsText writes and ApplySettings compares, so changing
// one makes settings saved earlier lose their format.
struct TFormatChoice {
  TExportFormat format;
  const char* caption;
  const char* key;
  int icon;
};

// The order here is the order of the radio buttons. The split in the CSV caption ends the escape
// \xf8, which would otherwise run on into the letters e and d, hexadecimal digits themselves.
const TFormatChoice kFormats[] = {
    {TExportFormat::XLSX, "Se\x9ait tabulkov\xe9ho procesoru (XLSX; i pro XLS a ODS)", "xlsx", 58},
    {TExportFormat::RTF, "Dokument RTF (pro Word, DOCX a ODT)", "rtf", 46},
    {TExportFormat::HTM, "Str\xe1nka HTML", "htm", 6},
    {TExportFormat::TXT, "Text odd\xeclen\xfd tabul\xe1torem (TXT)", "txt", 69},
    {TExportFormat::CSV,
     "Text odd\xeclen\xfd st\xf8"
     "edn\xedkem (CSV)",
     "csv", 35},
};

// The export routines tell the user interface when they work and what a
// file could not hold.
const bool kBusyHooked = [] {
  SetExportBusyHandler([](bool busy) {
    if (busy)
      WaitCursorOn();
    else
      WaitCursorOff();
  });
  // Each warning line goes on a row of its own under the file name. Without an application module
  // there is nobody to show it and the warning is dropped.
  SetExportWarningHandler([](const std::string& fileName, const std::vector<std::string>& lines) {
    std::string text = "Soubor \"" + fileName + "\" byl zaps\xe1n, ale ne cel\xfd:";
    for (const std::string& line : lines) text += "\r\n" + line;
    if (DMApp) DMApp->Dialog_Varovani("Export nen\xed \xfapln\xfd", text);
  });
  return true;
}();

// Replaces a known extension, in upper or lower case, and leaves other endings alone: for CSV,
// "Osoby.XLSX" becomes "Osoby.csv" and "list.2026" becomes "list.2026.csv". The size test is
// strict, so a name that is nothing but an extension is not cut down to an empty one.
std::string WithExtension(const std::string& name, TExportFormat format) {
  std::string base = name;
  for (const TFormatChoice& f : kFormats) {
    const std::string ext = ExportFormatExtension(f.format);
    if (base.size() > ext.size() &&
        AnsiCompareText(base.substr(base.size() - ext.size()), ext) == 0)
      base.resize(base.size() - ext.size());
  }
  return base + ExportFormatExtension(format);
}

void ShowFailure(const std::string& fileName) {
  const std::string text = "Soubor \"" + fileName + "\" se nepoda\xf8ilo zapsat.";
  if (DMApp) DMApp->Dialog_Chyba("Export se nezda\xf8il", text);
}

}  // namespace

// Row i of lstSloupce stands for columns_[i]; Columns and ApplySettings rely on this, so the list
// must not be sorted or filtered.
TExportWizard::TExportWizard(const std::vector<TExportColumn>& columns, const std::string& fileBase,
                             QWidget* parent)
    : QDialog(parent ? parent : MainForm()), columns_(columns) {
  (void)kBusyHooked;
  setWindowTitle(AnsiToQString("Pr\xf9vodce exportem"));
  setWindowIcon(QIcon(DrawIcon(62, 16)));
  auto* layout = new QVBoxLayout(this);

  auto* formats = new QGroupBox(AnsiToQString("Form\xe1t"), this);
  auto* formatLayout = new QVBoxLayout(formats);
  grpFormat = new QButtonGroup(this);
  for (const TFormatChoice& f : kFormats) {
    auto* button = new QRadioButton(AnsiToQString(f.caption), formats);
    button->setIcon(QIcon(DrawIcon(f.icon, 16)));
    // The enum value serves as the button id, which lets Format cast the checked id straight back.
    grpFormat->addButton(button, static_cast<int>(f.format));
    formatLayout->addWidget(button);
  }
  layout->addWidget(formats);

  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(new QLabel(AnsiToQString("Soubor:"), this));
  edtSoubor = new QLineEdit(AnsiToQString(fileBase), this);
  edtSoubor->setMinimumWidth(360);
  fileRow->addWidget(edtSoubor, 1);
  btnSoubor = new QPushButton(QIcon(DrawIcon(47, 16)), "...", this);
  btnSoubor->setToolTip(AnsiToQString("Vybrat soubor"));
  fileRow->addWidget(btnSoubor);
  layout->addLayout(fileRow);

  // Created even when there are no columns, so that the methods walking the list need no null
  // check; it is then just hidden.
  lstSloupce = new QListWidget(this);
  if (!columns_.empty()) {
    layout->addWidget(new QLabel(AnsiToQString("Exportovan\xe9 sloupce:"), this));
    for (const TExportColumn& c : columns_) {
      auto* item = new QListWidgetItem(AnsiToQString(c.Caption.empty() ? c.FieldName : c.Caption),
                                       lstSloupce);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Checked);
    }
    lstSloupce->setMaximumHeight(150);
    layout->addWidget(lstSloupce);
  } else {
    lstSloupce->hide();
  }

  auto* buttons = new QHBoxLayout;
  btnNacist =
      new QPushButton(QIcon(DrawIcon(63, 16)), AnsiToQString("Na\xe8\xedst nastaven\xed"), this);
  btnUlozit =
      new QPushButton(QIcon(DrawIcon(26, 16)), AnsiToQString("Ulo\x9eit nastaven\xed"), this);
  btnExport = new QPushButton(QIcon(DrawIcon(62, 16)), AnsiToQString("Exportovat"), this);
  btnStorno = new QPushButton(QIcon(DrawIcon(3, 16)), AnsiToQString("Storno"), this);
  btnExport->setDefault(true);
  buttons->addWidget(btnNacist);
  buttons->addWidget(btnUlozit);
  buttons->addStretch(1);
  buttons->addWidget(btnExport);
  buttons->addWidget(btnStorno);
  layout->addLayout(buttons);

  // Qt sends idClicked for a user's click but not for setChecked, which is why SetFormat calls
  // FormatChanged itself.
  connect(grpFormat, &QButtonGroup::idClicked, this, [this] { FormatChanged(); });
  connect(btnSoubor, &QPushButton::clicked, this, [this] { Browse(); });
  connect(btnUlozit, &QPushButton::clicked, this, [this] { SaveSettings(); });
  connect(btnNacist, &QPushButton::clicked, this, [this] { LoadSettings(); });
  // Only closes the dialog; the file is written by the caller after ExecModal returns.
  connect(btnExport, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnStorno, &QPushButton::clicked, this, &QDialog::reject);
  // Comes last because it needs the buttons and the file field; it also gives the proposed name
  // its first extension.
  SetFormat(TExportFormat::XLSX);
}

TExportFormat TExportWizard::Format() const {
  const int id = grpFormat->checkedId();
  // checkedId is -1 while no button is checked.
  return id < 0 ? TExportFormat::XLSX : static_cast<TExportFormat>(id);
}

void TExportWizard::SetFormat(TExportFormat format) {
  if (QAbstractButton* b = grpFormat->button(static_cast<int>(format))) b->setChecked(true);
  FormatChanged();
}

void TExportWizard::FormatChanged() {
  edtSoubor->setText(AnsiToQString(WithExtension(QStringToAnsi(edtSoubor->text()), Format())));
}

std::string TExportWizard::FileName() const {
  // The extension is applied again because the user can type in the field: "list" with CSV chosen
  // is answered as "list.csv".
  return WithExtension(QStringToAnsi(edtSoubor->text().trimmed()), Format());
}

std::vector<TExportColumn> TExportWizard::Columns() const {
  std::vector<TExportColumn> chosen;
  for (int i = 0; i < lstSloupce->count() && i < static_cast<int>(columns_.size()); ++i)
    if (lstSloupce->item(i)->checkState() == Qt::Checked) chosen.push_back(columns_[i]);
  return chosen;
}

std::string TExportWizard::SettingsText() const {
  std::string format;
  for (const TFormatChoice& f : kFormats)
    if (f.format == Format()) format = f.key;
  std::string names;
  // Field names are stored rather than captions, since ApplySettings looks the columns up by
  // FieldName.
  for (const TExportColumn& c : Columns()) names += (names.empty() ? "" : "|") + c.FieldName;
  return "Format=" + format + "\r\nColumns=" + names + "\r\n";
}

void TExportWizard::ApplySettings(const std::string& text) {
  // The added line end gives the last line something to be cut at when the text does not end with
  // one.
  const std::string format = Trim(SubBefore(SubAfter(text + "\r\n", "Format="), "\r\n"));
  // An unknown or absent key matches no row and leaves the current format.
  for (const TFormatChoice& f : kFormats)
    if (format == f.key) SetFormat(f.format);
  // Without this entry the check marks stay as they are, whereas an empty "Columns=" unchecks
  // every column.
  if (text.find("Columns=") == std::string::npos) return;
  // Bars at both ends make the search match whole names: "|CISLO|" is not found in "|OS_CISLO|".
  const std::string names = "|" + SubBefore(SubAfter(text + "\r\n", "Columns="), "\r\n") + "|";
  for (int i = 0; i < lstSloupce->count() && i < static_cast<int>(columns_.size()); ++i) {
    const bool on = names.find("|" + columns_[i].FieldName + "|") != std::string::npos;
    lstSloupce->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
}

// The radio button decides the format, so a file picked with another known extension gets the
// current one. The dialog's default extension is passed without its dot, hence substr(1).
void TExportWizard::Browse() {
  std::string name = FileName();
  const std::string ext = ExportFormatExtension(Format());
  if (ExecuteFileDialog(name,
                        "Soubory exportu|*" + ext +
                            "|V\x9a"
                            "echny soubory|*.*",
                        ext.substr(1), "Soubor exportu", ExportFolder(), true))
    edtSoubor->setText(AnsiToQString(WithExtension(name, Format())));
}

void TExportWizard::SaveSettings() {
  std::string name = ExportFolder() + "/export.ini";
  if (!ExecuteFileDialog(name, "Nastaven\xed exportu|*.ini", "ini", "Ulo\x9eit nastaven\xed",
                         ExportFolder(), true))
    return;
  if (!SaveTextToFile(SettingsText(), name) && DMApp)
    DMApp->Dialog_Chyba("Nastaven\xed nelze ulo\x9eit", "Soubor \"" + name + "\" nelze zapsat.");
}

void TExportWizard::LoadSettings() {
  std::string name = ExportFolder() + "/export.ini";
  if (!ExecuteFileDialog(name, "Nastaven\xed exportu|*.ini", "ini", "Na\xe8\xedst nastaven\xed",
                         ExportFolder(), false))
    return;
  // The text is read completely before ApplySettings starts, so a file that cannot be read leaves
  // the wizard's choices untouched.
  try {
    ApplySettings(LoadTextFromFile(name));
  } catch (const std::exception&) {
    if (DMApp)
      DMApp->Dialog_Chyba("Nastaven\xed nelze na\xe8\xedst",
                          "Soubor \"" + name + "\" nelze \xe8\xedst.");
  }
}

std::string Grid_ExportDialog(const TExportGrid* grid, const TGridParams* params) {
  // Refused before a window opens, because there are no records to export without an active
  // dataset.
  if (!grid || !grid->DataSet || !grid->DataSet->Active()) return std::string();
  const std::string base = params ? ExportBaseName(params) : StringGridExportBaseName("");
  TExportWizard wizard(grid->Columns, base);
  if (ExecModal(wizard) != QDialog::Accepted) return std::string();
  // The copy keeps the column choice out of the caller's grid; DataSet is a pointer, so both still
  // work on the same dataset.
  TExportGrid chosen = *grid;
  chosen.Columns = wizard.Columns();
  const std::string file = wizard.FileName();
  const std::string result =
      Grid_ExportTo(&chosen, wizard.Format(), file, TextAfterLast(base, '/'));
  // An empty result after a confirmed wizard means failure and is reported, while a cancelled one
  // has already returned without a message.
  if (result.empty()) ShowFailure(file);
  return result;
}

std::string StringGrid_ExportDialog(const TExportStringGrid* grid, const std::string& baseName,
                                    int32_t captionRows, const std::string& header,
                                    const std::string& footer) {
  if (!grid) return std::string();
  // No columns are passed, so the column list stays hidden and the grid is exported whole.
  TExportWizard wizard({}, StringGridExportBaseName(baseName));
  if (ExecModal(wizard) != QDialog::Accepted) return std::string();
  TExportStringGrid copy = *grid;
  copy.CaptionRows = captionRows;
  std::vector<std::string> headers, footers;
  // An empty header or footer adds no line at all instead of a blank one.
  if (!header.empty()) headers.push_back(header);
  if (!footer.empty()) footers.push_back(footer);
  const std::string file = wizard.FileName();
  const std::string result = StringGrid_ExportTo(&copy, wizard.Format(), file, headers, footers);
  if (result.empty()) ShowFailure(file);
  return result;
}
