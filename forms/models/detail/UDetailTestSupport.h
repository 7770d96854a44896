#pragma once
// The detail tests' fixture: the forms fixture's databases, a list model of
// the table as the owner of both datasets, a detail model bound to it, a
// queue that receives the detail's messages, and a host that records every
// dialog and answers as the test says.

#include "ADBTable.h"
#include "MessageBus.h"
#include "UDetailModel.h"
#include "USeznamModel.h"
#include "USeznamTestSupport.h"
#include "UnsavedWork.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TTestDetailHost : public TDetailHost {
 public:
  // "?", "i" or "!" (question, information, error), the instruction, "|", the text.
  std::vector<std::string> dialogs;
  bool answer = true;
  std::string lookupAnswer;
  std::function<bool(TDataSet*, TGridParams*, const std::string&)> pick;
  std::vector<std::string> picked;
  // 0: the application's language.
  int32_t language = 0;
  bool internet = false;
  std::vector<std::string> focused;
  TColor tab = clDetailNone;

  bool Dotaz(const std::string& i, const std::string& t, int32_t) override {
    dialogs.push_back("?" + i + "|" + t);
    return answer;
  }
  void Informace(const std::string& i, const std::string& t, int32_t) override {
    dialogs.push_back("i" + i + "|" + t);
  }
  void Chyba(const std::string& i, const std::string& t) override {
    dialogs.push_back("!" + i + "|" + t);
  }
  bool PickLookup(TDataSet* source, TGridParams* params, const std::string& item) override {
    picked.push_back(item);
    return pick ? pick(source, params, item) : false;
  }
  std::string GetLookup(TDataSet*, TGridParams*, const std::string& item,
                        const std::string& key) override {
    picked.push_back(item + ":" + key);
    return lookupAnswer;
  }
  bool FocusControl(const std::string& control) override {
    focused.push_back(control);
    return true;
  }
  int32_t DictionaryLanguage() override {
    return language != 0 ? language : TDetailHost::DictionaryLanguage();
  }
  bool InternetConnected() override { return internet; }
  TColor PagerTabColor() override { return tab; }
};

// The list's side of the detail: each operation runs the detail's command.
class TTestSeznamDetail : public TSeznamDetail {
 public:
  explicit TTestSeznamDetail(TDetailModel* model) : model_(model) {}
  bool IsShowing() const override { return false; }
  void Zaznam_Detail() override {}
  void Zaznam_Novy() override { model_->Akce_Zaznam_Novy(); }
  void Zaznam_Kopie() override { model_->Akce_Zaznam_Kopie(); }
  void Zaznam_Opravit() override { model_->Akce_Zaznam_Opravit(); }

 private:
  TDetailModel* model_;
};

// The program's close as a form meets it: each question asked and answered
// as told; what it named and what it heard could not be saved.
struct TTestUkonceni final : TNeulozenaPrace {
  bool answer = false;
  std::vector<std::string> named, refused;
  bool Neulozene(const std::string& co, const std::function<bool()>& dotaz) override {
    named.push_back(co);
    dotaz();
    return answer;
  }
  void NelzeUlozit(const std::string& co, const std::string&) override { refused.push_back(co); }
};

class DetailTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    queue_ = std::make_shared<TMessageQueue>();
    handle_ = TMessageBus::Instance().Register(queue_);
  }
  void TearDown() override {
    list_.reset();
    TMessageBus::Instance().Unregister(handle_);
    FormsTest::TearDown();
  }
  // Binds the model to a list of the table and shows it.
  void Open(TDetailModel& model, const std::string& table, bool show = true) {
    adapter_ = std::make_unique<TTestSeznamDetail>(&model);
    list_ = std::make_unique<TSeznamModel>();
    list_->Form_Init(table, adapter_.get());
    model.Form_Init(&list_->DataSet_Seznam(), &list_->DataSet_Detail(), &list_->Params);
    model.FMsgHandleMain = handle_;
    if (show) model.FormShow();
  }
  // The 1524 codes posted since the last call.
  std::vector<intptr_t> Codes(intptr_t* tableId = nullptr) {
    std::vector<intptr_t> codes;
    for (const TMessage& m : queue_->TakeAll()) {
      if (m.Msg != WM_DETAIL_CHANGE) continue;
      codes.push_back(m.LParam);
      if (tableId != nullptr) *tableId = m.WParam;
    }
    return codes;
  }
  // Moves the list (and with it the detail) onto the row of the key.
  void GoTo(const std::string& keyField, const std::string& key) {
    ASSERT_TRUE(
        list_->DataSet_Seznam().Locate(keyField, Variant(std::stoi(key)), TLocateOptions()));
  }
  TDataSet& Detail() { return list_->DataSet_Detail(); }
  TDataSet& List() { return list_->DataSet_Seznam(); }

  TTestDetailHost host_;
  std::shared_ptr<TMessageQueue> queue_;
  THandle handle_ = 0;
  std::unique_ptr<TTestSeznamDetail> adapter_;
  std::unique_ptr<TSeznamModel> list_;
};
