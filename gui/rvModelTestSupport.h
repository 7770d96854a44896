#pragma once
// Runs a Qt item model under Qt's QAbstractItemModelTester, which checks at
// once and after every signal the model sends that what it reports hangs
// together: counts, parents, indexes, the rows and columns announced, and
// the types of the data of each role. Its complaints are collected rather
// than ending the program; Failures() lists them.

#include <QAbstractItemModelTester>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>

class TModelTester {
 public:
  explicit TModelTester(QAbstractItemModel* model) {
    Current() = this;
    previous_ = qInstallMessageHandler(&Handler);
    tester_ = std::make_unique<QAbstractItemModelTester>(
        model, QAbstractItemModelTester::FailureReportingMode::Warning);
  }
  ~TModelTester() {
    tester_.reset();
    qInstallMessageHandler(previous_);
    Current() = nullptr;
  }
  TModelTester(const TModelTester&) = delete;
  TModelTester& operator=(const TModelTester&) = delete;

  const QStringList& Failures() const { return failures_; }

 private:
  static TModelTester*& Current() {
    static TModelTester* current = nullptr;
    return current;
  }
  static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    TModelTester* tester = Current();
    if (tester != nullptr && text.contains("FAIL!")) {
      tester->failures_ << text;
    } else if (tester != nullptr && tester->previous_ != nullptr) {
      tester->previous_(type, context, text);
    } else {
      std::fprintf(stderr, "%s\n", qPrintable(text));
    }
  }

  QtMessageHandler previous_ = nullptr;
  QStringList failures_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
};
