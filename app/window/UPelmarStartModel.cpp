/*
 * Builds the HTML parts of the start page and carries out the page's own links. Rozvinout finds
 * the include directives and hands each name to Include, which makes the text afresh from the
 * files under AppDir, the task log and the scheduler's state. Odkaz only moves a paging index,
 * flips the history switch or posts a message, so a paging click shows once the page is built
 * again. Between the two an index may lie outside the file list: the builders clamp it and store
 * back the position they showed.
 */
#include "UPelmarStartModel.h"

#include "AnsiText.h"
#include "Files.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "rvAppInfo.h"
#include "rvSysUtil.h"
#include "rvTypy.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Binary mode keeps the stored bytes, CR LF included, so callers handle line ends themselves. A
// file that cannot be opened gives the same empty string as an empty file.
std::string ReadText(const std::string& ansiPath) {
  std::ifstream in(AnsiToUtf8(ansiPath), std::ios::binary);
  if (!in) return std::string();
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Pairs are applied in table order, each to the result of the one before. An inserted tag starts
// with "<img " and a space, which no placeholder in the tables here has after "img", so a later
// pair never hits an earlier tag.
std::string ReplacePlaceholders(std::string html,
                                const std::vector<std::pair<const char*, int32_t>>& table) {
  for (const auto& [placeholder, number] : table)
    html = ReplaceSub(html, placeholder, StartImageTag(number));
  return html;
}

// Files of a folder under AppDir matching the mask, by full path ignoring case.
std::vector<std::string> FolderFiles(const std::string& folder, const std::string& mask) {
  // The folder must end in a slash because names are appended straight to it. The sorted order
  // gives the paging indexes their meaning: with a.txt and B.txt, index 0 is a.txt and index 1 is
  // B.txt.
  std::vector<std::string> files;
  for (const TFileEntry& entry : ListFolder(AnsiToUtf8(folder), mask))
    if (!entry.IsDirectory) files.push_back(folder + Utf8ToAnsi(entry.Name));
  std::sort(files.begin(), files.end(),
            [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  return files;
}

// Brings a paging index into 0..count-1: with 2 files INT32_MAX gives 1 and -1 gives 0. A count of
// 0 also gives 0, which is no valid position, so callers leave on an empty list first.
int32_t Clamp(int32_t index, size_t count) {
  return std::max(0, std::min(index, static_cast<int32_t>(count) - 1));
}

// The first, prior, next and last links with the position "i/count", or
// empty for fewer than two items or when neither pair applies.
std::string Navigation(const std::string& prefix, int32_t i, size_t count, bool withAlt) {
  if (count < 2) return std::string();
  auto link = [&](const char* name, int32_t image, const char* alt) {
    std::string tag = StartImageTag(image);
    // The tag's last character is its closing bracket, so the alt text is inserted just before it.
    if (withAlt) tag.insert(tag.size() - 1, std::string(" alt=\"") + alt + "\"");
    return "<a href=\"" + prefix + name + "\">" + tag + "</a>";
  };
  // Each pair appears only where there is somewhere to go: of 3 items, i = 0 gets next and last, i
  // = 1 gets all four links and "2/3", i = 2 gets first and prior.
  std::string first, second;
  if (i > 0) first = link("first", 30, "Prvni") + link("prior", 31, "Predchozi");
  if (i + 1 < static_cast<int32_t>(count))
    second = link("next", 32, "Dalsi") + link("last", 33, "Posledni");
  if (first.empty() && second.empty()) return std::string();
  return first + second + " " + std::to_string(i + 1) + "/" + std::to_string(count);
}

// An unknown code gives an empty name, so its row shows just the picture or the placeholder text.
const char* OperationName(int32_t code) {
  switch (code) {
    case 1:
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "c" would become part of the escape.
    case 5: return "Pr\xf9" "chody";
    case 2: return "Karty";
    case 4: return "Kl\xe1vesy";
    case 100: return "Sn\xedma\xe8";
    case 101: return "Karta";
    case 102: return "Sn\xedma\xe8" "e";
    default: return "";
  }
}

// One line of the task log. The strings are filled by position from the column list in
// ObsahKomunikace, so their order here must match it; Start and End are the parsed times, used for
// sorting only.
struct TTaskRow {
  std::string Operace, IP, Snimac, Zacatek, Konec, DataOut, Chyba;
  TDateTime Start = 0, End = 0;
};

std::string Cell(const std::string& content) { return "<td>" + content + "</td>"; }

std::string Link(const char* href, const char* image, const char* text) {
  return std::string("<a href=\"") + href + "\">" + image + "&nbsp;" + text + "</a>";
}

}  // namespace

// The number is padded to three digits, so 8 gives png16x16_008.png. The closing bracket must stay
// the last character, since Navigation inserts its alt text in front of it.
std::string StartImageTag(int32_t number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", number);
  return std::string("<img src=\"../png/png16x16_") + digits +
         ".png\" border=\"0\" height=\"16\" width=\"16\" align=\"middle\">";
}

std::string TPelmarStartModel::Include(const std::string& command) {
  try {
    const std::string name = LowerCase(command);
    // The link text names the view a click leads to, not the one now shown, so it is the opposite
    // of what ObsahUpdate gives for the same switch.
    if (name == "obsahupdatehistorie")
      return std::string("<table width=\"100%\" align=\"center\"><tr><td><a href=\"update_history\">") +
             (FUpdateHistorie ? "Zobrazit popis zm\xecn" : "Zobrazit historii zm\xecn") +
             "</a></td></tr></table>";
    if (name == "obsahupdate") return ObsahUpdate();
    if (name == "obsahkomunikace") return ObsahKomunikace();
    if (name == "obsahnewspopis") return "<table width=\"100%\" align=\"center\"><tr><td></td></tr></table>";
    if (name == "obsahnews") return ObsahNews();
  } catch (...) {
    // A file that cannot be read leaves its part of the page empty.
  }
  return std::string();
}

std::string TPelmarStartModel::ObsahUpdate() {
  if (FUpdateHistorie) {
    // Dokument may be unset, and calling an empty std::function would throw, so it is tested
    // first.
    const std::string file = Dokument ? Dokument("history") : std::string();
    if (file.empty() || !FileExists(AnsiToUtf8(file))) return std::string();
    return ReplacePlaceholders(ReadText(file),
                               {{"img+", 8}, {"img*", 23}, {"img-", 24}, {"img=", 9}});
  }
  const std::vector<std::string> files = FolderFiles(AppDir + "Doc/Updates/", "*.txt");
  if (files.empty()) return std::string();
  // The starting value INT32_MAX clamps to the last file in name order, which is therefore shown
  // first.
  const int32_t i = Clamp(FUpdateIndex, files.size());
  std::string version, date, description;
  std::istringstream lines(ReadText(files[i]));
  std::string line;
  while (std::getline(lines, line)) {
    // getline cuts at LF only, so the CR of a CR LF pair is removed here; otherwise it would end
    // up in the heading and the description.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The two header lines are recognised anywhere in the file, and a repeated one replaces the
    // earlier value. Other lines are joined with CR LF between them; blank lines ahead of the
    // first text vanish, as the description is still empty then.
    if (line.rfind("Version=", 0) == 0)
      version = line.substr(8);
    else if (line.rfind("DateTime=", 0) == 0)
      date = line.substr(9);
    else
      description += (description.empty() ? "" : "\r\n") + line;
  }
  std::string heading = "Aktualizace";
  if (!version.empty()) heading += " - " + version;
  if (!date.empty()) heading += " ze dne " + date;
  const std::string navigation = Navigation("update_", i, files.size(), false);
  std::string html = "<table width=\"100%\" align=\"center\"><tr><td align=\"left\"><h2>" + heading +
                     "</h2></td></tr><tr><td align=\"left\">";
  if (!navigation.empty())
    html += navigation + "</td></tr><tr><td align=\"left\">&nbsp;</td></tr><tr><td align=\"left\">";
  html += ReplaceSub(description, "\r\n", "<br>") + "</td></tr></table>";
  // Storing the clamped position lets the next prior or next step count from the page shown.
  FUpdateIndex = i;
  return html;
}

std::string TPelmarStartModel::ObsahKomunikace() {
  TrvStringTable log;
  // The task log lies beside the application log: Log/PelmarViva.log leads to Log/KMTasksLog.stb.
  const std::string file = ChangeFileParts(AppLogFile, "KMTasksLog", ".stb", "");
  if (!FileExists(AnsiToUtf8(file)) || !log.LoadFromFile(file)) return std::string();
  std::vector<TTaskRow> rows;
  for (int32_t r = 0; r < log.Count(); ++r) {
    auto cell = [&](const char* column) { return log.GetCell(log.IndexOfColName(column), r); };
    TTaskRow row{cell("Operace"), cell("IP"),      cell("Snimac"), cell("Zacatek"),
                 cell("Konec"),   cell("DataOut"), cell("Chyba")};
    // A time that cannot be parsed counts as 0 and so sorts behind present-day ones.
    row.Start = StrToDateTimeDef(row.Zacatek, 0);
    row.End = StrToDateTimeDef(row.Konec, 0);
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return std::string();
  // Newest start first, then the later end; rows equal in both keep their log order. This must
  // come before the cut at 30 rows, which would otherwise keep the first ones in the log.
  std::stable_sort(rows.begin(), rows.end(), [](const TTaskRow& a, const TTaskRow& b) {
    return a.Start != b.Start ? a.Start > b.Start : a.End > b.End;
  });

  std::string state;
  // The reader links are offered without a scheduler or while communication runs. A ban is tested
  // before suspension, so a scheduler that is both shows the ban text and no start link.
  bool readerLinks = true;
  if (Scheduler) {
    readerLinks = false;
    if (Scheduler->ZakazKomunikace())
      state = "imgx202&nbsp;Komunikace je zak\xe1zan\xe1";
    else if (Scheduler->Suspended())
      state = Link("komunikace_start", "imgx200", "Spustit komunikaci");
    else {
      state = Link("komunikace_stop", "imgx201", "Zastavit komunikaci");
      readerLinks = true;
    }
  }
  // A link that is not offered leaves an empty cell, which keeps the row at four columns.
  const std::string find = readerLinks ? Link("snimace_find", "img5", "Hledat sn\xedma\xe8" "e") : "";
  const std::string exportLink =
      readerLinks ? Link("snimace_export", "img2", "P\xf8" "enos dat do sn\xedma\xe8\xf9") : "";
  const std::string importLink =
      readerLinks ? Link("snimace_import", "img1", "P\xf8" "enos dat ze sn\xedma\xe8\xf9") : "";
  std::string html = "<br><table cellspacing=\"1\" width=\"100%\" align=\"center\" border=\"0\">";
  html += "<tr>" + Cell(state) + Cell(find) + Cell(exportLink) + Cell(importLink) + "</tr>";
  html += "<tr>" + Cell(Link("dialog_nastaveni_2", "imgx100", "Seznam sn\xedma\xe8\xf9")) +
          Cell(Link("dialog_nastaveni_8", "imgx101", "Seznam karet")) +
          Cell(Link("zalozka_pelmar_2", "imgx103", "Seznam osob")) +
          Cell(Link("zalozka_pelmar_3", "imgx104", "Seznam pr\xf9" "chod\xf9")) + "</tr>";
  html += "<tr><td colspan=\"4\">&nbsp;</td></tr></table>";
  html += "<table class=\"obsah\" cellspacing=\"1\" width=\"100%\" align=\"center\" border=\"0\" "
          "bgcolor=\"gray\"><tr><th>Operace</th><th>Sn\xedma\xe8</th><th>Za\xe8\xe1tek</th>"
          "<th>Konec</th><th>Popis</th></tr>";
  int32_t shown = 0;
  for (const TTaskRow& row : rows) {
    if (shown == 30) break;
    // A row without a start time is skipped before the count, so it takes none of the 30 places.
    if (Trim(row.Zacatek).empty()) continue;
    ++shown;
    const int32_t code = StrToIntSafe(row.Operace);
    // Writes a placeholder for the table at the end to turn into a picture: code 1 gives "img1",
    // 101 gives "imgx101". A code without an entry there, such as 3, stays readable as "img3".
    const std::string operation = std::string(code >= 1 && code <= 99 ? "img" : "imgx") +
                                  row.Operace + " " + OperationName(code);
    const std::string reader = row.IP.empty() ? "&nbsp;" : row.IP + ":" + row.Snimac;
    std::string description;
    // An error text takes the place of the task's data, which is then not shown.
    if (!Trim(row.Chyba).empty()) {
      description = StartImageTag(3) + " " + ReplaceSub(row.Chyba, "\r\n", "&nbsp;");
    } else {
      description = ReplaceSub(row.DataOut, "AData1", "Po\xe8" "et");
      description = ReplaceSub(description, "AData2", "Vy\xe8teno");
      description = ReplaceSub(description, "AData3", "Po\xe8" "et chyb");
      description = ReplaceSub(description, "\r\n", "&nbsp;");
    }
    html += "<tr>" + Cell(operation) + Cell(reader) + Cell(row.Zacatek) + Cell(row.Konec) +
            Cell(description) + "</tr>";
  }
  html += "</table>";
  // Replacement runs once over the finished page, so the links above and the operation cells share
  // this one table.
  return ReplacePlaceholders(html, {{"img1", 83},
                                    {"img2", 82},
                                    {"img4", 82},
                                    {"img5", 43},
                                    {"imgx100", 18},
                                    {"imgx101", 77},
                                    {"imgx102", 43},
                                    {"imgx103", 56},
                                    {"imgx104", 70},
                                    {"imgx200", 81},
                                    {"imgx201", 87},
                                    {"imgx202", 2}});
}

std::string TPelmarStartModel::ObsahNews() {
  const std::vector<std::string> files = FolderFiles(AppDir + "Doc/News/", "*.*");
  if (files.empty()) return std::string();
  const int32_t i = Clamp(FNewsIndex, files.size());
  const std::string ext = LowerCase(ExtractFileExt(files[i]));
  // The extension is lowered first, so a.JPG is shown as a picture; a file of another kind is put
  // into the page as its own text.
  const bool image = !ext.empty() && std::string(".jpg.jpeg.gif.png").find(ext) != std::string::npos;
  const std::string item =
      image ? "<img src=\"../news/" + ExtractFileName(files[i]) + "\">" : ReadText(files[i]);
  const std::string navigation = Navigation("news_", i, files.size(), true);
  std::string html = "<table width=\"100%\" align=\"center\">";
  if (!navigation.empty())
    html += "<tr><td align=\"left\">" + navigation +
            "</td></tr><tr><td align=\"left\">&nbsp;</td></tr>";
  html += std::string(image ? "<tr><td align=\"center\">" : "<tr><td align=\"left\">") + item +
          "</td></tr></table>";
  FNewsIndex = i;
  // The page is also written to disk. Streams do not throw by default, so a failed write still
  // leaves the HTML to be returned.
  std::ofstream(AnsiToUtf8(AppDir + "Doc/obsah.htm"), std::ios::binary) << html;
  return html;
}

bool TPelmarStartModel::Odkaz(const std::string& url) {
  // Only the last part of the address counts, so a link the viewer has expanded to a full path
  // still matches.
  std::string name = ExtractFileName(url);
  const std::string lower = LowerCase(name);
  // Steps are not limited to the file list, which is not known here; next only avoids overflowing
  // at INT32_MAX. After last, the page must be built before prior has an effect, as INT32_MAX - 1
  // still clamps to the last file.
  auto step = [](int32_t& index, const std::string& what) {
    if (what == "first") index = 0;
    if (what == "prior") index = index - 1;
    if (what == "next") index = index == INT32_MAX ? index : index + 1;
    if (what == "last") index = INT32_MAX;
  };
  // Without a receiver nothing is posted, yet the link still counts as handled.
  auto post = [this](uint32_t msg, intptr_t w) {
    if (Post_Message) Post_Message(msg, w, 0);
  };
  for (const char* what : {"first", "prior", "next", "last"}) {
    if (lower == std::string("update_") + what) return step(FUpdateIndex, what), true;
    if (lower == std::string("news_") + what) return step(FNewsIndex, what), true;
  }
  if (lower == "update_history") return FUpdateHistorie = !FUpdateHistorie, true;
  if (lower == "snimace_find") return post(MSG_KOMUNIKACEPRIKAZ, 1), true;
  if (lower == "snimace_export") return post(MSG_KOMUNIKACEPRIKAZ, 2), true;
  if (lower == "snimace_import") return post(MSG_KOMUNIKACEPRIKAZ, 3), true;
  if (lower == "komunikace_start") return post(MSG_KOMUNIKACEPRIKAZ, 100), true;
  if (lower == "komunikace_stop") return post(MSG_KOMUNIKACEPRIKAZ, 101), true;
  // The prefixes are matched as written.
  const std::string nastaveni = "dialog_nastaveni_", zalozka = "zalozka_pelmar_";
  // The rest of the name is the number to post: dialog_nastaveni_8 posts 8, and a rest that is not
  // a number posts 0.
  if (name.rfind(nastaveni, 0) == 0)
    return post(MSG_DIALOGNASTAVENI, StrToIntSafe(name.substr(nastaveni.size()))), true;
  if (name.rfind(zalozka, 0) == 0)
    return post(MSG_ZALOZKAPELMAR, StrToIntSafe(name.substr(zalozka.size()))), true;
  return false;
}

// Copies the text between directives and puts in what Include returns. That text is not searched
// again, so a directive inside it stays as it is.
std::string TPelmarStartModel::Rozvinout(const std::string& html) {
  static const std::string open = "<!--#include ";
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t start = html.find(open, at);
    if (start == std::string::npos) break;
    const size_t end = html.find("-->", start);
    // A directive without its end stops the search, and the document from there on is copied
    // unchanged.
    if (end == std::string::npos) break;
    out += html.substr(at, start - at);
    out += Include(Trim(html.substr(start + open.size(), end - start - open.size())));
    at = end + 3;
  }
  return out + html.substr(at);
}
