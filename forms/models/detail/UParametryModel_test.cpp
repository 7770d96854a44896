/*
 * Runs the settings page over the real PARAMETR table and checks the stored row, the user settings
 * and the language in use. The fixture opens the table itself and hands it to the model as its
 * detail, with no list. Show must come first in each test, since it builds the model and leaves
 * row 0 in browse. The language and UpdaterMissing outlive a single test, so they are put back
 * afterwards.
 */
#include "UParametryModel.h"

#include "DataSet.h"
#include "UDetailTestSupport.h"
#include "USplashStatus.h"

namespace {

class ParametryTest : public DetailTest {
 protected:
  void SetUp() override {
    DetailTest::SetUp();
    table_ = std::make_unique<TADBTable>(nullptr);
    table_->SetDatabaseName("Torvane");
    table_->SetTableName("PARAMETR");
    table_->Open();
    DMData->LoadGridParams("PARAMETR", &DMAppData->ParametrParams);
    // The tests expect button 1 at the start, and posting switches the language for the whole
    // program. It is therefore set here and again in TearDown.
    DMAppData->SetAppLocale("1");
  }
  void TearDown() override {
    DMAppData->SetAppLocale("1");
    // The model holds a plain pointer to the table, so it goes first.
    model_.reset();
    table_.reset();
    DetailTest::TearDown();
  }
  // Builds a fresh model and shows it; the returned reference lasts until the next Show or
  // TearDown. The message handle is set before FormShow, so codes sent from then on are caught.
  TParametryModel& Show() {
    model_ = std::make_unique<TParametryModel>(&host_);
    model_->Form_Init(nullptr, table_.get(), &DMAppData->ParametrParams);
    model_->FMsgHandleMain = handle_;
    model_->FormShow();
    return *model_;
  }
  std::string Stored(const char* column) {
    return DMData->Torvane_GetFieldFromSQLAsString(
        std::string("SELECT ") + column + " FROM PARAMETR WHERE PARAMETR = 0", column);
  }
  std::unique_ptr<TADBTable> table_;
  std::unique_ptr<TParametryModel> model_;
};

}  // namespace

TEST_F(ParametryTest, SlovakWithOkStoresTheLanguageAndSwitchesAtOnce) {
  TParametryModel& m = Show();
  EXPECT_EQ(m.Lokalizace(), 1);
  EXPECT_EQ(table_->State(), dsBrowse);  // setting the buttons is no edit
  EXPECT_EQ(m.GroupBoxes().at("gboxLokalizace").Caption, " Lokalizace ");
  EXPECT_EQ(m.GroupBoxes().at("gboxLokalizace").Hint, A("Jazyk uživatelského rozhraní (1 až 3)"));
  EXPECT_EQ(m.GroupBoxes().at("gboxAktualizace").Caption, A(" Aktualizace aplikace "));
  EXPECT_EQ(m.PageCaption(2), A("Docházka"));
  EXPECT_FALSE(m.ControlVisible("cboxPriznak1"));
  EXPECT_EQ(m.Editor("CAS0")->Kind, TEditorKind::Spin);

  m.btnLokalizaceClick(2);
  // The click alone starts the edit. The chosen language is written to the field only by the post
  // that follows.
  EXPECT_EQ(table_->State(), dsEdit);
  ASSERT_TRUE(m.Post());
  EXPECT_EQ(Stored("CISLO0"), "2");
  EXPECT_EQ(DMAppData->ParamsList.ValueOf("AppLocale"), "2");
  EXPECT_EQ(DMAppData->AppLanguage, 2);
  EXPECT_EQ(m.Lokalizace(), 2);
  // Only the edit's start is reported; no post, no cancel.
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{2}));
}

TEST_F(ParametryTest, StornoLeavesEverythingAndTheButtonsReturnToTheLanguage) {
  TParametryModel& m = Show();
  const std::string before = Stored("CISLO0");
  m.btnLokalizaceClick(3);
  EXPECT_EQ(m.Lokalizace(), 3);
  m.Cancel();
  // The choice of 3 never reached the host's language, which is still 1, so refreshing the page
  // after the cancel selects 1 again.
  EXPECT_EQ(m.Lokalizace(), 1);
  EXPECT_EQ(Stored("CISLO0"), before);
  EXPECT_EQ(DMAppData->ParamsList.ValueOf("AppLocale"), "1");
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{2}));

  // The update check cleared and posted: NoAutoUpdate "1".
  m.Editor_SetChecked("PRIZNAK0", false);
  ASSERT_TRUE(m.Post());
  EXPECT_EQ(DMAppData->ParamsList.ValueOf("NoAutoUpdate"), "1");
  m.Editor_SetChecked("PRIZNAK0", true);
  ASSERT_TRUE(m.Post());
  EXPECT_EQ(DMAppData->ParamsList.ValueOf("NoAutoUpdate"), "0");
}

// The program ending with the settings changed names them as the user knows
// them, not by the row's key.
TEST_F(ParametryTest, AnEndingProgramNamesTheParametersAsTheUserKnowsThem) {
  TParametryModel& m = Show();
  const std::string before = Stored("CISLO0");
  m.btnLokalizaceClick(2);
  host_.dialogs.clear();
  TTestUkonceni close;
  EXPECT_TRUE(m.Form_KonecAplikace("FParametry", close));
  // The brackets hold the text from NazevZaznamu, where a record key would otherwise stand.
  EXPECT_EQ(close.named, std::vector<std::string>{A("formulář FParametry (Parametry)")});
  ASSERT_FALSE(host_.dialogs.empty());
  EXPECT_EQ(
      host_.dialogs[0].rfind("?" + A("Ukončení aplikace|Záznam \"Parametry\" není uložen"), 0), 0u)
      << host_.dialogs[0];
  // CISLO0 keeps its old value although button 2 was chosen: the answer to the close is left at
  // its default here, and the edit is discarded.
  EXPECT_EQ(Stored("CISLO0"), before);
}

TEST_F(ParametryTest, TheUpdateBoxNeedsTheUpdaterAndTheVersionCheckNeedsTheInternet) {
  // UpdaterMissing is shared by the whole program, so its value is kept and put back at the end.
  const bool missing = UpdaterMissing;
  UpdaterMissing = true;
  TParametryModel& m = Show();
  EXPECT_FALSE(m.ControlVisible("gboxAktualizace"));
  EXPECT_EQ(m.VerzeImage(), 7);
  m.btnJeNovaVerzeClick();
  ASSERT_EQ(host_.dialogs.size(), 1u);
  EXPECT_EQ(host_.dialogs[0].substr(0, host_.dialogs[0].find('|')),
            "i" + A("Není připojení k internetu"));
  UpdaterMissing = false;
  host_.internet = true;
  // Refusing the first question ends the click there, so the test never asks for a new version.
  host_.answer = false;
  // The changed flags take effect only when the page is shown again: that is when the visibility
  // of the box and the image are worked out.
  m.FormShow();
  EXPECT_TRUE(m.ControlVisible("gboxAktualizace"));
  EXPECT_EQ(m.VerzeImage(), 6);
  m.btnJeNovaVerzeClick();
  EXPECT_EQ(host_.dialogs.back(), "?" + A("Zjištění nové verze aplikace|Chcete zjistit dostupnost "
                                          "nové verze aplikace ?"));
  UpdaterMissing = missing;
}
