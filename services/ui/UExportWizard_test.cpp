// The export wizard, the update's windows and the image lists, each also
// rendered into screenshots/ beside the test for a person to look at.

#include "UExportWizard.h"

#include "ServicesTestSupport.h"
#include "UDMApp.h"
#include "UImages.h"
#include "UJpegDialogs.h"
#include "USplash.h"
#include "UUpdateDialogs.h"
#include "rvModal.h"
#include "rvQtText.h"
#include "rvTypy.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

// The folder is relative to the working directory of the test run; mkpath also succeeds when it
// already exists.
QString ShotPath(const char* name) {
  QDir().mkpath("screenshots");
  return QString("screenshots/") + name + ".png";
}

// A few rounds of events let layout and painting settle before the window is grabbed. The picture
// only has to exist and be saved; its look is not compared with anything.
void Shoot(QWidget& window, const char* name) {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  const QImage image = window.grab().toImage();
  EXPECT_FALSE(image.isNull());
  EXPECT_TRUE(image.save(ShotPath(name), "PNG")) << name;
}

// Guards against blank pictures: at least an eighth of the pixels must be more than half opaque,
// which is 32 of 256 at 16x16 and 128 of 1024 at 32x32. An empty image gives 0 >= 0 and passes, so
// the size checks next to the calls are needed too.
bool Opaque(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage();
  int opaque = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 128;
  return opaque >= image.width() * image.height() / 8;
}

TEST(Images, EveryIndexHoldsAPictureOfItsOwnAtBothSizes) {
  for (int size : {16, 24}) {
    const std::vector<QPixmap> icons = BuildIconList(size);
    ASSERT_EQ(static_cast<int>(icons.size()), kIconCount);
    // Holds the raw pixels of each icon, copied so that they outlive the image. Two equal pictures
    // fall into one entry and make the count come out below kIconCount.
    std::set<QByteArray> distinct;
    for (int i = 0; i < kIconCount; ++i) {
      EXPECT_EQ(icons[i].size(), QSize(size, size)) << i;
      EXPECT_TRUE(Opaque(icons[i])) << "index " << i << " size " << size;
      const QImage image = icons[i].toImage();
      distinct.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()),
                                 static_cast<int>(image.sizeInBytes())));
    }
    EXPECT_EQ(static_cast<int>(distinct.size()), kIconCount) << size;
  }
  // The first index past the end has to give a null pixmap.
  EXPECT_TRUE(DrawIcon(kIconCount, 16).isNull());
  for (TReaderLook look : {TReaderLook::Normal, TReaderLook::Hot, TReaderLook::Disabled}) {
    const std::vector<QPixmap> readers = BuildReaderList(look);
    ASSERT_EQ(static_cast<int>(readers.size()), kReaderImageCount);
    for (const QPixmap& p : readers) {
      EXPECT_EQ(p.size(), QSize(32, 32));
      EXPECT_TRUE(Opaque(p));
    }
  }
  const QImage disabled = DrawReaderImage(1, TReaderLook::Disabled).toImage();
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const QRgb c = disabled.pixel(x, y);
      // Equal red, green and blue means grey. The assertion stops at the first coloured pixel
      // instead of reporting up to 1024 of them.
      ASSERT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)) << x << "," << y;
    }
  EXPECT_NE(DrawReaderImage(1, TReaderLook::Hot).toImage(),
            DrawReaderImage(1, TReaderLook::Normal).toImage());

  // A sheet of every picture, index by index, for a person to look at.
  QImage sheet(10 * 60, 9 * 34 + 50, QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  p.setFont(QFont("DejaVu Sans", 7));
  for (int i = 0; i < kIconCount; ++i) {
    // Ten cells of 60 by 34 pixels to a row: index 23 lands at x = 3 * 60 = 180, y = 2 * 34 = 68.
    const int x = (i % 10) * 60, y = (i / 10) * 34;
    p.drawText(x + 2, y + 20, QString::number(i));
    p.drawPixmap(x + 18, y + 8, DrawIcon(i, 16));
    p.drawPixmap(x + 34, y + 4, DrawIcon(i, 24));
  }
  int x = 4;
  for (TReaderLook look : {TReaderLook::Normal, TReaderLook::Hot, TReaderLook::Disabled})
    for (const QPixmap& reader : BuildReaderList(look)) {
      // The reader pictures go below the nine icon rows, at y = 9 * 34 + 10 = 316, each 38 pixels
      // from the last, which leaves a gap of 6.
      p.drawPixmap(x, 9 * 34 + 10, reader);
      x += 38;
    }
  // Painting has to end before the image is saved, while the painter object itself is still alive.
  p.end();
  EXPECT_TRUE(sheet.save(ShotPath("image_lists"), "PNG"));
}

// The program folder and the application module, as at start-up.
class WizardTest : public ::testing::Test {
 protected:
  // The settings and flags are cleared before the module is built, because its constructor already
  // works with them and may ask about a waiting update.
  void SetUp() override {
    InstallIni()->Clear();
    UpdaterMissing = JustUpdated = UpdateRunning = ExitForUpdate = DBError = false;
    module_ = std::make_unique<TDMApp>();
    DMApp = module_.get();
  }
  // The module goes first, while its folder still exists; app_ is destroyed only with the fixture.
  void TearDown() override {
    module_.reset();
    DMApp = nullptr;
    DBError = ExitForUpdate = UpdateRunning = false;
  }
  TServicesTempApp app_;
  std::unique_ptr<TDMApp> module_;
};

TEST_F(WizardTest, StringGridWizardProposesExportGridAndWritesTheChosenFormat) {
  TExportStringGrid grid;
  grid.Cells = {{"Den",
                 "P\xf8\xed"
                 "chod",
                 "Odchod"},
                {"1", "7:55", "16:02"},
                {"2", "8:01", "16:30"}};
  TScriptedDialogs dialogs;
  std::string proposed;
  // This runs later, when StringGrid_ExportDialog opens the wizard, and it has to close the dialog
  // or the call would never return. The references it captures therefore have to live until then.
  dialogs.Push([&](QDialog& dialog) {
    auto& wizard = dynamic_cast<TExportWizard&>(dialog);
    proposed = wizard.FileName();
    EXPECT_TRUE(wizard.lstSloupce->isHidden());
    // Changing the format rewrites the proposed name as well, so export_grid.xlsx becomes the
    // export_grid.csv expected below.
    wizard.SetFormat(TExportFormat::CSV);
    wizard.btnExport->click();
  });
  const std::string file =
      StringGrid_ExportDialog(&grid, "", 1, "Doch\xe1zkov\xfd list", "Datum: 1.12.2026");
  EXPECT_EQ(proposed, app_.Dir() + "/Data/Export/export_grid.xlsx");
  ASSERT_EQ(file, app_.Dir() + "/Data/Export/export_grid.csv");
  // The bytes are compared in Windows-1250. Header and footer stand on lines of their own without
  // separators, and each line ends with CRLF, the last one too.
  EXPECT_EQ(ReadWholeFile(file),
            "Doch\xe1zkov\xfd list\r\nDen;P\xf8\xed"
            "chod;Odchod\r\n1;7:55;16:02\r\n2;8:01;16:30\r\n"
            "Datum: 1.12.2026\r\n");
  // Cancelled: nothing written, nothing answered.
  dialogs.ClickButton("Storno");
  EXPECT_EQ(StringGrid_ExportDialog(&grid, "DL", 1, "", ""), "");
  EXPECT_EQ(dialogs.Unexpected(), 0);
  // A null grid returns before a wizard is made, so no answer is queued for it.
  EXPECT_EQ(StringGrid_ExportDialog(nullptr, "DL", 1, "", ""), "");
}

TEST_F(WizardTest, WizardOffersTheVisibleColumnsAndKeepsItsSettings) {
  TExportWizard wizard({{"PRIJMENI", "P\xf8\xedjmen\xed", 120},
                        {"JMENO", "Jm\xe9no", 90},
                        {"OS_CISLO", "Osobn\xed \xe8\xedslo", 70}},
                       app_.Dir() + "/Data/Export/Osoby");
  wizard.show();
  EXPECT_EQ(wizard.lstSloupce->count(), 3);
  Shoot(wizard, "export_wizard");
  // Unchecking the middle column shows that the settings keep the grid's order and simply leave
  // out JMENO.
  wizard.lstSloupce->item(1)->setCheckState(Qt::Unchecked);
  wizard.SetFormat(TExportFormat::RTF);
  EXPECT_EQ(wizard.FileName(), app_.Dir() + "/Data/Export/Osoby.rtf");
  const std::string settings = wizard.SettingsText();
  EXPECT_EQ(settings, "Format=rtf\r\nColumns=PRIJMENI|OS_CISLO\r\n");
  // Format and check marks are moved away from the saved state first, otherwise ApplySettings
  // could do nothing and still pass.
  wizard.SetFormat(TExportFormat::CSV);
  wizard.lstSloupce->item(1)->setCheckState(Qt::Checked);
  wizard.ApplySettings(settings);
  EXPECT_EQ(wizard.Format(), TExportFormat::RTF);
  ASSERT_EQ(wizard.Columns().size(), 2u);
  EXPECT_EQ(wizard.Columns()[1].FieldName, "OS_CISLO");
  // A grid without an open dataset opens no wizard.
  TExportGrid closed;
  // The grid has no dataset, so the call returns before it needs the null params or a scripted
  // answer.
  EXPECT_EQ(Grid_ExportDialog(&closed, nullptr), "");
}

TEST_F(WizardTest, UpdateQuestionAndProgressWindows) {
  TrvSortStringStringList params;
  bool missing = false, running = false, exitFor = false;
  TUpdateManager manager(params, missing, running, exitFor);
  // Connects the manager's hooks to the real windows; the hooks are then called directly, without
  // a server or a download.
  SetUpdateHooks(manager);
  TScriptedDialogs dialogs;
  QString instruction;
  dialogs.Push([&](QDialog& dialog) {
    dialog.resize(dialog.sizeHint());
    Shoot(dialog, "update_question");
    // Button texts may carry an '&' for the underlined letter, so it is removed before comparing.
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
      if (b->text().remove('&') == "Ne") b->click();
  });
  const bool yes = manager.Hooks.Ask(
      "Byla nalezena nov\xe1 verze aplikace",
      TUpdateManager::QuestionText("1.2.2026", "1.2.0.0",
                                   "Oprava exportu seznam\xf9\r\nNov\xe9 obr\xe1zky", true));
  EXPECT_FALSE(yes);
  EXPECT_EQ(dialogs.Unexpected(), 0);

  TFUpdateProgress progress;
  progress.show();
  // Step reports progress and answers whether to go on. Storno closes nothing by itself: the click
  // is noticed by the next Step, which then answers false.
  EXPECT_TRUE(progress.Step(1, 3, "Program.bin", 150000, 300000));
  Shoot(progress, "update_progress");
  EXPECT_EQ(progress.btnStorno->text(), "Storno");
  progress.btnStorno->click();
  EXPECT_FALSE(progress.Step(1, 3, "Program.bin", 160000, 300000));
  // Finish shows the closing message and turns the same button from Storno into the one that
  // closes the window.
  progress.Finish("Nelze se p\xf8ipojit k serveru aktualizac\xed 127.0.0.1:2121");
  EXPECT_EQ(progress.btnStorno->text(), AnsiToQString("Zav\xf8\xedt"));
  Shoot(progress, "update_progress_failed");
}

TEST_F(WizardTest, JpegDialogsChooseAJpegFile) {
  TScriptedDialogs dialogs;
  const std::string picture = app_.Dir() + "/DL12.jpg";
  dialogs.Push([&](QDialog& dialog) {
    // A cast to a reference throws when the type is wrong, so the test also fails if some other
    // dialog turns up.
    auto& files = dynamic_cast<QFileDialog&>(dialog);
    EXPECT_TRUE(files.nameFilters().first().contains("*.jpg"));
    EXPECT_EQ(files.acceptMode(), QFileDialog::AcceptSave);
    files.selectFile(QString::fromStdString(picture));
    // accept is protected in QFileDialog, so it is called by name through the meta-object system.
    QMetaObject::invokeMethod(&files, "accept");
  });
  TJpegDialog save(true);
  save.InitialDir = app_.Dir();
  ASSERT_TRUE(save.Execute());
  EXPECT_EQ(save.FileName, picture);
  dialogs.Push([](QDialog& dialog) { dialog.reject(); });
  TJpegDialog open(false);
  // Given beforehand to show that a cancelled dialog leaves the earlier name in place.
  open.FileName = "old.jpg";
  EXPECT_FALSE(open.Execute());
  EXPECT_EQ(open.FileName, "old.jpg");
  EXPECT_EQ(dialogs.Unexpected(), 0);
}

TEST_F(WizardTest, DownloadShowsItsProgressAndTheUserCanCancelIt) {
  const std::string root = app_.Dir() + "/server";
  std::filesystem::create_directories(root);
  WriteWholeFile(root + "/WhatsNew.txt", "Version=1.1.0.0\r\nDateTime=1.2.2026\r\n");
  WriteWholeFile(root + "/Torvane.inf", "[Update]\r\n");
  // Three million bytes, so that the download lasts long enough for the timer below to catch it
  // half-way.
  WriteWholeFile(root + "/Velky.bin", std::string(3000000, 'v'));
  WriteWholeFile(app_.Dir() + "/ZRQ_Upd.exe", "updater");
  TFtpServer ftp(app_.Dir(), root, 500000);
  // The port goes into the parameters next, so the test cannot go on without a listening server.
  ASSERT_GT(ftp.Port(), 0);
  TrvSortStringStringList params;
  params.SetValues("AutoUpdateHost", "127.0.0.1");
  params.SetValues("AutoUpdatePort", std::to_string(ftp.Port()));
  params.SetValues("AutoUpdateUser", "update");
  params.SetValues("AutoUpdatePswd", "heslo");
  bool missing = false, running = true, exitFor = false;
  TUpdateManager manager(params, missing, running, exitFor);
  SetUpdateHooks(manager);
  // The user presses Storno while the big file comes in.
  bool pressed = false;
  QTimer timer;
  timer.setInterval(20);
  // Download blocks this function, so the click has to come from a timer served while the transfer
  // runs. It waits until the visible window names the big file and its bar has moved, which proves
  // that data is arriving, and pressed limits it to a single click.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* progress = qobject_cast<TFUpdateProgress*>(w);
      if (pressed || !progress || !progress->isVisible() ||
          !progress->lblSoubor->text().contains("Velky.bin") || progress->pbarSoubor->value() == 0)
        continue;
      Shoot(*progress, "update_download");
      progress->btnStorno->click();
      pressed = true;
    }
  });
  timer.start();
  TScriptedDialogs dialogs;
  // After the cancellation the progress window stays open with its message; this answer presses
  // its closing button so that Download can return.
  dialogs.Push([&](QDialog& dialog) {
    Shoot(dialog, "update_download_cancelled");
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
      if (b->text() == AnsiToQString("Zav\xf8\xedt")) b->click();
  });
  EXPECT_FALSE(manager.Hooks.Download());
  EXPECT_TRUE(pressed);
  // Started as true above, so this shows that a cancelled download resets the flag itself.
  EXPECT_FALSE(running);
  EXPECT_FALSE(exitFor);
  // The next test has this file and WhatsNew.txt in the Update folder and is asked about them at
  // creation; a cancelled download must not leave it there.
  EXPECT_FALSE(std::filesystem::exists(app_.Dir() + "/Update/Torvane.inf"));
  EXPECT_EQ(dialogs.Remaining(), 0);
  EXPECT_EQ(dialogs.Unexpected(), 0);
}

// Does without the fixture, which would create the module too early: the ini file, the updater and
// the waiting download have to be in place before the constructor runs.
TEST(ApplicationModule, RegistersTheImagesAndOffersAWaitingDownloadAtCreation) {
  TServicesTempApp app;
  const std::string saved = AppIniFile;
  AppIniFile = app.Dir() + "/Ini/PelmarViva.ini";
  std::filesystem::create_directories(app.Dir() + "/Ini");
  std::filesystem::create_directories(app.Dir() + "/Update");
  // Automatic updating is switched off here, yet a download that already waits in the Update
  // folder is still offered.
  WriteWholeFile(AppIniFile, "[Params]\r\nNoAutoUpdate=1\r\n");
  WriteWholeFile(app.Dir() + "/ZRQ_Upd.exe", "updater");
  WriteWholeFile(app.Dir() + "/Update/WhatsNew.txt", "Version=99.0.0.0\r\nDateTime=1.2.2026\r\n");
  WriteWholeFile(app.Dir() + "/Update/Torvane.inf", "");
  InstallIni()->Clear();
  UpdaterMissing = JustUpdated = UpdateRunning = ExitForUpdate = DBError = false;
  TScriptedDialogs dialogs;
  QString question;
  // Queued before the module exists, because the question is asked inside its constructor.
  dialogs.Push([&](QDialog& dialog) {
    question = dialog.windowTitle();
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
      if (b->text().remove('&') == "Ne") b->click();
  });
  {
    TDMApp module;
    EXPECT_EQ(static_cast<int>(module.png16x16.size()), kIconCount);
    EXPECT_EQ(static_cast<int>(module.png24x24.size()), kIconCount);
    EXPECT_EQ(static_cast<int>(module.pngSnimacDisabled.size()), kReaderImageCount);
    // The icons are also written out as files, with the index padded to three digits.
    EXPECT_TRUE(std::filesystem::exists(app.Dir() + "/Doc/png/png24x24_087.png"));
    EXPECT_TRUE(module.dlgSaveJPEG.IsSave());
    EXPECT_FALSE(module.dlgOpenJPEG.IsSave());
    EXPECT_EQ(module.Update.UpdateDir(), app.Dir() + "/Update");
  }
  // Filled in by the scripted answer, so it would still be empty if no question had come up.
  EXPECT_EQ(question, "Dotaz");
  EXPECT_EQ(dialogs.Unexpected(), 0);
  // Answering "Ne" declines the update, so the program is not told to exit for it.
  EXPECT_FALSE(ExitForUpdate);
  AppIniFile = saved;
}

}  // namespace
