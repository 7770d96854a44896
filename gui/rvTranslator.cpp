/*
 * Switches the texts of existing widgets, and of Qt itself, to another interface language.
 * TFormTranslator walks a window's widgets, keeps each designed text in a dynamic property and
 * passes that text through the translation event in the 8-bit encoding. Its setters retranslate
 * the open windows only while it is enabled. SetQtLanguage works apart from it: it sets the
 * default locale and swaps two application-wide translators, a loaded catalogue and a wrapper that
 * reads from that catalogue.
 */
#include "rvTranslator.h"

#include "rvQtText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTabWidget>
#include <QTranslator>
#include <QVariant>
#include <QWidget>

namespace {

// The designed text of one property, kept on the widget the first time.
QString Designed(QObject* object, const char* key, const QString& current) {
  // An unset property gives an invalid QVariant but a kept empty string a valid one, so an empty
  // text counts as remembered too. Once a text is kept, current is ignored.
  const QVariant kept = object->property(key);
  if (kept.isValid()) return kept.toString();
  object->setProperty(key, current);
  return current;
}

}  // namespace

namespace {

// Qt 6 asks for a few texts under contexts that the distribution's catalogues
// still hold under their Qt 5 names (the file dialog's type column "Folder"):
// those are answered from the catalogue under the old name.
class TRenamedContexts : public QTranslator {
 public:
  TRenamedContexts(const QTranslator* catalogue, QObject* parent)
      : QTranslator(parent), catalogue_(catalogue) {}
  QString translate(const char* context, const char* source, const char* disambiguation,
                    int n) const override {
    // A null string makes Qt go on to the next installed translator.
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return QString();
    return catalogue_->translate("QFileDialog", source, disambiguation, n);
  }
  // The base class calls itself empty until it has loaded data, and Qt announces no language
  // change for an empty translator.
  bool isEmpty() const override { return false; }

 private:
  // Not owned: the catalogue must outlive this object.
  const QTranslator* catalogue_;
};

}  // namespace

bool SetQtLanguage(int32_t language) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  // The application owns the translators; the ones installed before go.
  static QPointer<QTranslator> installed;
  static QPointer<QTranslator> renamed;
  static const char* const names[] = {"qtbase_cs", "qtbase_sk", "qtbase_pl"};
  if (language < 1 || language > 3) language = 1;
  static const QLocale::Language locales[] = {QLocale::Czech, QLocale::Slovak, QLocale::Polish};
  // Set before the catalogue is loaded, so the locale changes even when the answer is false.
  QLocale::setDefault(QLocale(locales[language - 1]));
  auto* next = new QTranslator(app);
  // Loaded before the old pair is touched, so a failure leaves the previous translators installed.
  if (!next->load(names[language - 1], QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete next;
    return false;
  }
  // The wrapper goes first because it points into the catalogue. Both pointers are null on the
  // first call.
  for (QPointer<QTranslator>* old : {&renamed, &installed}) {
    if (!*old) continue;
    QCoreApplication::removeTranslator(*old);
    delete old->data();
  }
  installed = next;
  renamed = new TRenamedContexts(next, app);
  QCoreApplication::installTranslator(next);
  // Qt asks the translator installed last first, so the wrapper comes before the catalogue.
  QCoreApplication::installTranslator(renamed);
  return true;
}

void TFormTranslator::SetLanguage(int32_t language) {
  language_ = language;
  if (enabled_) TranslateAll();
}

void TFormTranslator::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (enabled_) TranslateAll();
}

QString TFormTranslator::Translate(const QString& designed) const {
  if (!onTranslate_ || designed.isEmpty()) return designed;
  std::string translated;
  if (!onTranslate_(QStringToAnsi(designed), translated)) return designed;
  return AnsiToQString(translated);
}

void TFormTranslator::TranslateWindow(QWidget* window) const {
  if (!window || !enabled_) return;
  std::vector<QWidget*> widgets{window};
  // The search is recursive, so dialogs owned by the window are included and get their titles
  // translated below.
  for (QWidget* child : window->findChildren<QWidget*>()) widgets.push_back(child);
  for (QWidget* w : widgets) {
    if (w->isWindow() || w == window) {
      w->setWindowTitle(Translate(Designed(w, "rvDesignedTitle", w->windowTitle())));
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
      label->setText(Translate(Designed(w, "rvDesignedText", label->text())));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      button->setText(Translate(Designed(w, "rvDesignedText", button->text())));
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      group->setTitle(Translate(Designed(w, "rvDesignedText", group->title())));
    } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) {
        // Tabs share one widget, so each index has its own property: rvDesignedTab0,
        // rvDesignedTab1 and so on.
        const QByteArray key = "rvDesignedTab" + QByteArray::number(i);
        tabs->setTabText(i, Translate(Designed(w, key.constData(), tabs->tabText(i))));
      }
    }
  }
}

void TFormTranslator::TranslateAll() const {
  if (!QCoreApplication::instance()) return;
  for (QWidget* window : QApplication::topLevelWidgets()) TranslateWindow(window);
}
