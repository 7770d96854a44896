/*
 * Builds and runs the window that shows progress during start-up and updates. While it is open,
 * its TStatusView is registered for status reports; each report goes to SetStatus and then runs
 * the message loop, so the window keeps painting and reacting while the caller is busy. Closing
 * passes through closeEvent, which may refuse during an update and otherwise sets SplashClosed,
 * unregisters the view and clears FSplash before Qt frees the object.
 */
#include "USplash.h"

#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "System.h"
#include "UDMApp.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvMessageWindow.h"
#include "rvParams.h"
#include "rvQtText.h"
#include "rvWinForms.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

TFSplash* FSplash = nullptr;

namespace {

const TLogSession& Log() {
  static const TLogSession session("USplash", HsvToRgb(0, 50, 240));
  return session;
}

const char* const ProductName = "Pelmar Viva";
constexpr int CaptionHeight = 22;
constexpr int TopIndent = 2;

// A panel painted with the style's gradient, as the styled panels are.
class TGradientPanel : public QWidget {
 public:
  // The panel keeps only a pointer to the splash's styler and asks it for colours at each paint,
  // so a new scheme needs no more than a repaint here.
  TGradientPanel(QWidget* parent, const TStyler* styler, bool caption)
      : QWidget(parent), styler_(styler), caption_(caption) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const TStyleColors c = styler_->Colors();
    const QColor from = caption_ ? c.CaptionFrom : c.PanelFrom;
    const QColor to = caption_ ? c.CaptionTo : c.PanelTo;
    GradientRect(painter, FromQColor(from), FromQColor(to), 64, rect(), false);
    if (!caption_) {
      painter.setPen(QPen(c.Border, 2));
      painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
  }

 private:
  const TStyler* styler_;
  bool caption_;
};

// What a picture shows while its file is missing: the panel's own colours.
class TPicture : public QLabel {
 public:
  TPicture(QWidget* parent, const TStyler* styler) : QLabel(parent), styler_(styler) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!pixmap().isNull()) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    const TStyleColors c = styler_->Colors();
    GradientRect(painter, FromQColor(c.CaptionFrom), FromQColor(c.CaptionTo), 32, rect(), true);
    painter.setPen(c.Border);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  const TStyler* styler_;
};

// The version is left out when the program runs with the parameter "test" or has no version; the
// caption is then the bare product name.
std::string Caption() {
  if (HasParam("test") || AppVersion.empty()) return ProductName;
  return std::string(ProductName) + " " + AppVersion;
}

}  // namespace

TFSplash::TFSplash()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      receiver_(new TMessageReceiver(
          [this](const TMessage& m) {
            // Calls close() rather than deleting, so the posted message meets the same question
            // during an update as the close box does.
            if (m.Msg == Msg_SplashClose) close();
          },
          this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(AnsiToQString(Caption()));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  pnlSplash = new TGradientPanel(this, &styler_, false);
  pnlSplash->setFixedSize(600, 230);
  outer->addWidget(pnlSplash);

  auto* panel = new QVBoxLayout(pnlSplash);
  panel->setContentsMargins(2, 2, 2, 2);
  panel->setSpacing(0);
  auto* caption = new TGradientPanel(pnlSplash, &styler_, true);
  caption->setObjectName("captionBar");
  caption->setFixedHeight(CaptionHeight);
  auto* captionRow = new QHBoxLayout(caption);
  captionRow->setContentsMargins(6, TopIndent, 2, 0);
  lblCaption = new QLabel(AnsiToQString(Caption()), caption);
  QFont captionFont = lblCaption->font();
  captionFont.setPointSize(8);
  captionFont.setBold(false);
  lblCaption->setFont(captionFont);
  btnClose = new QToolButton(caption);
  btnClose->setText(QString::fromUtf8("\u00d7"));
  btnClose->setAutoRaise(true);
  btnClose->setFixedSize(18, 18);
  connect(btnClose, &QToolButton::clicked, this, &QWidget::close);
  captionRow->addWidget(lblCaption, 1);
  captionRow->addWidget(btnClose);
  panel->addWidget(caption);

  auto* body = new QHBoxLayout();
  body->setContentsMargins(2, 2, 2, 2);
  body->setSpacing(6);
  imgDochazka = new TPicture(pnlSplash, &styler_);
  imgDochazka->setFixedSize(128, 200);
  imgDochazka->setScaledContents(true);
  imgPristupy = new TPicture(pnlSplash, &styler_);
  imgPristupy->setFixedSize(128, 200);
  imgPristupy->setScaledContents(true);

  auto* middle = new QVBoxLayout();
  middle->setSpacing(4);
  lblNadpis = new QLabel(pnlSplash);
  lblNadpis->setTextFormat(Qt::RichText);
  lblNadpis->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QFont titleFont = lblNadpis->font();
  titleFont.setPointSize(28);
  lblNadpis->setFont(titleFont);
  pbarUkazatel = new QProgressBar(pnlSplash);
  pbarUkazatel->setRange(0, 100);
  pbarUkazatel->setValue(0);
  pbarUkazatel->setTextVisible(false);
  pbarUkazatel->setFixedHeight(14);
  pnlInfo = new QLabel(pnlSplash);
  pnlInfo->setObjectName("pnlInfo");
  QFont infoFont = pnlInfo->font();
  infoFont.setPointSize(9);
  pnlInfo->setFont(infoFont);
  pnlInfo->setWordWrap(true);
  pnlInfo->setAlignment(Qt::AlignCenter);
  pnlInfo->setMinimumHeight(34);
  pnlInfo->setFrameShape(QFrame::StyledPanel);
  // QLabel has no double-click signal, so eventFilter watches for the event instead.
  pnlInfo->installEventFilter(this);
  middle->addWidget(lblNadpis, 1);
  middle->addWidget(pbarUkazatel);
  middle->addWidget(pnlInfo);

  body->addWidget(imgDochazka, 0, Qt::AlignVCenter);
  body->addLayout(middle, 1);
  body->addWidget(imgPristupy, 0, Qt::AlignVCenter);
  panel->addLayout(body, 1);

  StandardTitle();
  ApplyStyle();
  // TStatusView does nothing while SplashClosed is true, so a splash created after an earlier one
  // closed needs this reset before it can show reports.
  SplashClosed = false;
  RegisterSplashStatus(&status_);
}

// Repeats the clean-up of closeEvent for a splash destroyed without being closed, so that neither
// the status registration nor FSplash points to a dead object.
TFSplash::~TFSplash() {
  UnregisterSplashStatus(&status_);
  if (FSplash == this) FSplash = nullptr;
}

THandle TFSplash::Handle() const { return receiver_->Handle(); }

void TFSplash::StandardTitle() {
  lblNadpis->setText(AnsiToQString(std::string("<BR><P align=\"center\">") + ProductName + "</P>"));
}

// The palettes hold copies of the colours, so this must run again after each style change; the
// gradient panels read theirs while painting and need only the update() at the end.
void TFSplash::ApplyStyle() {
  const TStyleColors c = styler_.Colors();
  QPalette palette = styler_.Palette();
  palette.setColor(QPalette::Window, c.PanelTo);
  setPalette(palette);
  QPalette captionPalette = lblCaption->palette();
  captionPalette.setColor(QPalette::WindowText, c.CaptionText);
  lblCaption->setPalette(captionPalette);
  btnClose->setPalette(captionPalette);
  if (QWidget* bar = findChild<QWidget*>("captionBar")) bar->setFixedHeight(CaptionHeight);
  update();
}

void TFSplash::VzhledAplikace(int32_t scheme) {
  static const TStyleKind styles[] = {
      TStyleKind::Office2003Blue,   TStyleKind::Office2003Classic, TStyleKind::Office2003Olive,
      TStyleKind::Office2007Silver, TStyleKind::Office2007Luna,    TStyleKind::Office2007Obsidian,
      TStyleKind::Whidbey,          TStyleKind::WindowsXP,         TStyleKind::WindowsVista,
      TStyleKind::Windows7,         TStyleKind::Terminal};
  // Schemes count from 1 and the table from 0: scheme 6 takes styles[5], Office2007Obsidian.
  // Anything outside 1 to 11, such as 12, keeps the style in use.
  if (scheme >= 1 && scheme <= 11) styler_.SetStyle(styles[scheme - 1]);
  ApplyStyle();
}

void TFSplash::ShowSplash(bool compact) {
  // Changing a window flag hides a visible window in Qt, so both branches settle the flags before
  // show().
  if (compact) {
    lblNadpis->hide();
    imgDochazka->hide();
    imgPristupy->hide();
    pnlInfo->setMinimumHeight(28);
    pnlSplash->setFixedSize(600, 80);
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
  } else {
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
  // The window takes its size from the panel, so the panel must already have its final height, 80
  // or 230, here and before PlaceForm positions the window.
  setFixedSize(pnlSplash->size());
  PlaceForm(this, compact ? 8 : 5);
  show();
}

// An empty title puts the standard one back, except during an update, when the title already shown
// stays.
void TFSplash::SetStatus(const std::string& text, int32_t percent, const std::string& title) {
  if (!title.empty())
    lblNadpis->setText(AnsiToQString(title));
  else if (!UpdateRunning)
    StandardTitle();
  pnlInfo->setText(AnsiToQString(text));
  // Percentages outside 0 to 100 leave the bar alone: with 40 shown, -1 or 250 still shows 40.
  // repaint() draws at once instead of waiting for the event loop.
  if (percent >= 0 && percent <= 100 && percent != pbarUkazatel->value()) {
    pbarUkazatel->setValue(percent);
    pbarUkazatel->repaint();
  }
}

void TFSplash::LoadImages(const std::string& first, const std::string& second) {
  const auto load = [](QLabel* picture, const std::string& name) {
    // AppDir must end with a separator, since the rest is simply appended. The path is in the ANSI
    // code page and is converted for each use, to UTF-8 for FileExists and to a QString for Qt.
    const std::string path = AppDir + "Doc/Img/" + name;
    if (!FileExists(AnsiToUtf8(path))) return;
    QPixmap pixmap;
    if (pixmap.load(AnsiToQString(path))) picture->setPixmap(pixmap);
  };
  load(imgDochazka, first);
  load(imgPristupy, second);
}

// During an update the user is asked first, and a refusal leaves the splash open and registered.
// Otherwise the shared state is cleared here and not left to the destructor, because
// WA_DeleteOnClose frees the object only later and reports arriving in between must not reach it.
void TFSplash::closeEvent(QCloseEvent* event) {
  if (UpdateRunning && !Test_CancelUpdate()) {
    event->ignore();
    return;
  }
  SplashClosed = true;
  UnregisterSplashStatus(&status_);
  if (FSplash == this) FSplash = nullptr;
  event->accept();
}

void TFSplash::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (UpdateRunning) {
      // The program goes out of the way while the update downloads.
      if (QWidget* main = MainForm()) main->showMinimized();
      showMinimized();
    } else {
      close();
    }
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TFSplash::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnlInfo && event->type() == QEvent::MouseButtonDblClick) {
    close();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

TFSplash* CreateSplash() {
  if (!FSplash) FSplash = new TFSplash();
  return FSplash;
}

// Pictures from Doc/Img under the program folder; missing files change nothing.
void TFSplash::TStatusView::ShowImages(const std::string& first, const std::string& second) {
  if (!SplashClosed) splash_->LoadImages(first, second);
}

void TFSplash::TStatusView::ShowStatus(const std::string& text, int32_t percent, int32_t pause,
                                       const std::string& title) {
  if (SplashClosed) return;
  Log().Verbose(text);
  splash_->SetStatus(text, percent, title);
  // Running the message loop can close the splash, so nothing after this line may touch splash_;
  // the pause needs only the argument.
  ProcessMessages();
  if (pause > 0) Sleep(static_cast<uint32_t>(pause));
}

bool Test_CancelUpdate() {
  // Without DMApp there is nothing to ask with, so the answer is yes and the splash may close.
  if (!DMApp) return true;
  return DMApp->Dialog_Dotaz("Aktualizace aplikace", "Chcete ukon\xe8it aktualizaci aplikace ?",
                             dbYes | dbNo, ddNo) == mrYes;
}
