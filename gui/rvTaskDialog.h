#pragma once
// The task dialog: a window title, an icon, a main instruction in large type,
// the content below it, and a row of buttons, each closing the dialog with its
// own result. Esc and the close box close it as Cancel (2) whatever buttons
// it has. A button's underlined letter answers it with Alt and also alone, as
// the letter is shown without Alt. Run it through ExecModal (rvModal.h).

#include <QDialog>
#include <QString>

class QKeyEvent;
class QLabel;
class QPushButton;
class QHBoxLayout;

enum class TTaskDialogIcon { None, Warning, Error, Information, Question };

class TTaskDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int ResultCancel = 2;

  explicit TTaskDialog(QWidget* parent = nullptr);

  void SetInstruction(const QString& text);
  void SetContent(const QString& text);
  void SetIcon(TTaskDialogIcon icon);
  // Buttons appear in the order added.
  QPushButton* AddButton(const QString& text, int result);
  // The button with this result is pressed by Enter; none when no button has it.
  void SetDefaultResult(int result);

  QString Instruction() const;
  QString Content() const;
  TTaskDialogIcon Icon() const { return icon_; }

 public slots:
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* iconLabel_;
  QLabel* instruction_;
  QLabel* content_;
  QHBoxLayout* buttons_;
  TTaskDialogIcon icon_ = TTaskDialogIcon::None;
};
