#pragma once
// The form translator: switches the texts of the windows to another language.
// Each text a window shows (labels, buttons, group boxes, tab titles, window
// titles) is remembered as designed the first time it is translated, and every
// switch asks the translation event for that designed text, so switching back
// and forth never translates a translation. Texts are the system's
// (Windows-1250) on the event's side.

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QWidget;

// Qt's own texts (the file dialogs' buttons, the calendar's) and its default
// locale in a language of the interface: 1 Czech, 2 Slovak, 3 Polish; false
// when the translation is not installed (Qt's English texts stay).
bool SetQtLanguage(int32_t language);

struct TTranslatorLanguage {
  std::string Name;        // "Czech"
  std::string NativeName;  // "Česky" (Windows-1250)
  int32_t LanguageId = 0;  // the platform's language id
};

class TFormTranslator {
 public:
  // Answers true with the text to show, or false to leave the text alone.
  using TTranslateEvent = std::function<bool(const std::string& text, std::string& translated)>;

  std::vector<TTranslatorLanguage> Languages;

  int32_t Language() const { return language_; }
  bool Enabled() const { return enabled_; }
  // Both retranslate every top-level window when the translator is enabled.
  void SetLanguage(int32_t language);
  void SetEnabled(bool enabled);
  void SetOnTranslate(TTranslateEvent handler) { onTranslate_ = std::move(handler); }

  // One window and its children (forms created after a switch call it).
  void TranslateWindow(QWidget* window) const;
  void TranslateAll() const;

 private:
  QString Translate(const QString& designed) const;
  int32_t language_ = 0;
  bool enabled_ = false;
  TTranslateEvent onTranslate_;
};
