/*
 * Shows the program's HTML pages in a text browser with back, forward, reload and print. A topic
 * is turned into a file path by Model.Dokument; Load then reads the file, lets Model.Rozvinout
 * expand its text and displays the result. The history holds paths, not contents, so going back or
 * reloading reads and expands the file again. A clicked link is offered to Model.Odkaz first and
 * is treated as a document only when that declines it.
 */
#include "UPelmarStart.h"

#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "SysConvert.h"
#include "UDMApp.h"
#include "rvQtText.h"
#include "rvTisk.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPrinter>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>

#include <fstream>
#include <sstream>

namespace {

const TLogSession& Log() {
  static const TLogSession session("UPelmarStart");
  return session;
}

TFPelmarStart* page = nullptr;

// The installation's 16-pixel pictures are the application's own image list.
class TStartViewer : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int type, const QUrl& name) override {
    const QString file = name.fileName();
    if (type == QTextDocument::ImageResource && file.startsWith("png16x16_") && DMApp) {
      // The prefix has nine characters, so the three after it are the index: "png16x16_012.png"
      // gives picture 12. An index outside the list falls through to the browser's own lookup.
      const int index = file.mid(9, 3).toInt();
      if (index >= 0 && index < static_cast<int>(DMApp->png16x16.size()))
        return DMApp->png16x16[index];
    }
    return QTextBrowser::loadResource(type, name);
  }
};

// Only the path is converted to UTF-8; the contents come back as the bytes in the file, and Load
// converts them after expanding. A file that can't be opened gives an empty string.
std::string ReadFile(const std::string& ansiPath) {
  std::ifstream in(AnsiToUtf8(ansiPath), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const size_t kHistory = 10;

}  // namespace

TFPelmarStart::TFPelmarStart(QWidget* parent) : TMergeForm(parent) {
  setObjectName("FPelmarStart");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* toolbar = new QToolBar(this);
  acObnovit_ = toolbar->addAction(AnsiToQString("Obnovit"), this, [this] { Form_Refresh(); });
  acObnovit_->setToolTip(AnsiToQString("Obnovit na\xe8ten\xed str\xe1nky (F5)"));
  acZpet_ = toolbar->addAction(AnsiToQString("Zp\xect"), this, [this] {
    // The index moves before the load, so from entry 2 this shows entry 1. Passing false keeps the
    // history whole, and with it the way forward.
    if (historyIndex_ > 0) Load(history_[--historyIndex_], false);
    UpdateHistoryActions();
  });
  acVpred_ = toolbar->addAction(AnsiToQString("Vp\xf8"
                                              "ed"),
                                this, [this] {
                                  if (historyIndex_ + 1 < static_cast<int32_t>(history_.size()))
                                    Load(history_[++historyIndex_], false);
                                  UpdateHistoryActions();
                                });
  acTisk_ = toolbar->addAction(AnsiToQString("Tisk"), this, [this] { Tisk(); });
  acTisk_->setToolTip(AnsiToQString("Vytisknout aktu\xe1ln\xed str\xe1nku"));
  layout->addWidget(toolbar);
  pnlObsah_ = new TStartViewer(this);
  pnlObsah_->setObjectName("pnlObsah");
  // The browser must not follow links itself, or it would go past Model.Odkaz and the history;
  // clicks reach OnLink through anchorClicked instead.
  pnlObsah_->setOpenLinks(false);
  pnlObsah_->setStyleSheet("QTextBrowser { background: white; }");
  QFont font("Tahoma");
  font.setPointSize(8);
  pnlObsah_->document()->setDefaultFont(font);
  // The filter sees F5 and Backspace before the browser handles them.
  pnlObsah_->installEventFilter(this);
  pnlObsah_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pnlObsah_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.addActions({acObnovit_, acZpet_, acVpred_, acTisk_});
    menu.exec(pnlObsah_->mapToGlobal(at));
  });
  connect(pnlObsah_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { OnLink(url); });
  layout->addWidget(pnlObsah_);
  UpdateHistoryActions();
  Model.Dokument = [](const std::string& topic) {
    return DMApp ? DMApp->GetHelpDocument(topic) : std::string();
  };
}

// Takes an ANSI path and answers whether the page was shown. With remember set the file becomes
// the newest history entry; a failed load leaves the history alone.
bool TFPelmarStart::Load(const std::string& file, bool remember) {
  if (file.empty() || !FileExists(AnsiToUtf8(file))) return false;
  try {
    const std::string html = Model.Rozvinout(ReadFile(file));
    // The closing slash makes the folder itself the base, so a relative name resolves inside it.
    // OnLink resolves against the same base.
    pnlObsah_->document()->setBaseUrl(QUrl::fromLocalFile(
        QFileInfo(QString::fromStdString(AnsiToUtf8(file))).absolutePath() + "/"));
    pnlObsah_->setHtml(AnsiToQString(html));
  } catch (...) {
    // The page shown stays; the caller falls back as for a missing file.
    LogCaught(Log(), "Load: " + file);
    return false;
  }
  if (remember) {
    // Drops what lay ahead: with A, B, C and index 1, loading D leaves A, B, D and index 2. An
    // eleventh entry pushes out the oldest, so the index is taken from the size afterwards.
    history_.resize(historyIndex_ + 1);
    history_.push_back(file);
    if (history_.size() > kHistory) history_.erase(history_.begin());
    historyIndex_ = static_cast<int32_t>(history_.size()) - 1;
    UpdateHistoryActions();
  }
  return true;
}

void TFPelmarStart::Form_Init() {
  if (Model.Dokument) Load(Model.Dokument("index"), true);
}

void TFPelmarStart::Form_Refresh() {
  if (historyIndex_ >= 0) Load(history_[historyIndex_], false);
}

// Falls back to the index page when the topic has no document or it can't be loaded.
void TFPelmarStart::ZobrazitStranku(const std::string& topic) {
  if (!Model.Dokument || !Load(Model.Dokument(topic), true)) Form_Init();
}

void TFPelmarStart::WndMessage(const TMessage& message) {
  if (message.Msg == WM_FORM_REFRESH) Form_Refresh();
}

void TFPelmarStart::OnLink(const QUrl& url) {
  if (Model.Odkaz(QStringToAnsi(url.toString()))) {
    // Pending events run first, so the page is read and expanded again after whatever the link has
    // queued.
    QCoreApplication::processEvents();
    Form_Refresh();
    return;
  }
  // A document of the installation opens here; anything else is not followed.
  if (url.isLocalFile() || url.isRelative()) {
    // The path is resolved to a full local one and turned back to ANSI, the form Load and the
    // history use.
    const QUrl resolved = pnlObsah_->document()->baseUrl().resolved(url);
    Load(Utf8ToAnsi(resolved.toLocalFile().toStdString()), true);
  }
}

void TFPelmarStart::Tisk() {
  // Without DMApp the question can't be asked, and nothing is printed; any answer but yes also
  // ends here.
  if (!DMApp || DMApp->Dialog_Dotaz("Tisk str\xe1nky",
                                    "Chcete vytisknout aktu\xe1ln\xed dokument ?") != mrYes)
    return;
  QPrinter printer;
  printer.setFromTo(1, 9999);
  if (PripravitTisk(printer, this, pnlObsah_->documentTitle(), false))
    pnlObsah_->document()->print(&printer);
}

// With three entries and index 1 both actions are enabled; with a single entry neither is.
// Backspace relies on this state too.
void TFPelmarStart::UpdateHistoryActions() {
  acZpet_->setEnabled(historyIndex_ > 0);
  acVpred_->setEnabled(historyIndex_ + 1 < static_cast<int32_t>(history_.size()));
}

bool TFPelmarStart::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnlObsah_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F5) {
      // Ctrl+F5 goes to the index page and adds it to the history, while F5 alone reloads the
      // current entry. Returning true keeps the key from the browser.
      if (key->modifiers() & Qt::ControlModifier)
        Form_Init();
      else
        Form_Refresh();
      return true;
    }
    if (key->key() == Qt::Key_Backspace && acZpet_->isEnabled()) {
      acZpet_->trigger();
      return true;
    }
  }
  return TMergeForm::eventFilter(watched, event);
}

TFPelmarStart* Get_FPelmarStart() {
  if (!page) {
    page = new TFPelmarStart();
    // The page is created without a parent, so whoever deletes it, this handler clears the pointer
    // and the next call makes a new one.
    QObject::connect(page, &QObject::destroyed, [] { page = nullptr; });
  }
  return page;
}

void Free_FPelmarStart() { delete page; }
