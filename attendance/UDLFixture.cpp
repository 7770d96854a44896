/*
 * Reads a JSON fixture, turns it into table rows and runs its steps against an attendance sheet,
 * giving the results back as JSON text. TJson::Parse builds the tree with TJsonParser; lookups in
 * it never fail, because a missing member reads as a null value and the accessors then give their
 * defaults. DLFixture_Radky only builds the rows and DLFixture_Spustit only reads the database it
 * is given, so the rows have to be in that database before the run. Texts are UTF-8 in the fixture
 * and in the output and are converted to ANSI for the program in between.
 */
#include "UDLFixture.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "SysUtils.h"
#include "UTDochList.h"
#include "UTDochListDB.h"
#include "rvMinutes.h"

#include <cmath>
#include <cstdio>

// --- JSON ------------------------------------------------------------------------

namespace {

// A fixture nests a few levels; the bound keeps a hostile file from
// exhausting the stack (the parser and TJson's destructor both recurse).
constexpr int kMaxJsonDepth = 200;

// A recursive descent parser with one shared position: i_ is the next unread byte, and each method
// leaves it just behind what it has read. An error throws and ends the parse. The text is held by
// reference and must outlive the parser.
class TJsonParser {
 public:
  explicit TJsonParser(const std::string& text) : s_(text) {}

  TJson Dokument() {
    TJson v = Hodnota();
    Mezery();
    // Blanks may follow the value, anything else may not: "1 2" fails at offset 2.
    if (i_ != s_.size()) Chyba("text after the value");
    return v;
  }

 private:
  [[noreturn]] void Chyba(const std::string& what) const {
    throw Exception("JSON: " + what + " at offset " + std::to_string(i_));
  }
  void Mezery() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
      ++i_;
  }
  bool Slovo(const char* w) {
    const std::string word = w;
    // The position moves only on a match, so the words can be tried one after another. With
    // "truex" the word matches and the caller then stumbles over the x.
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  TJson Hodnota() {
    Mezery();
    if (i_ >= s_.size()) Chyba("unexpected end");
    TJson v;
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      // Tested before the count goes up, so 200 open levels are accepted and the next one throws.
      if (depth_ >= kMaxJsonDepth)
        Chyba("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
      ++depth_;
      if (c == '{')
        Objekt(v);
      else
        Pole(v);
      --depth_;
      return v;
    }
    if (c == '"') {
      v.Typ = TJson::jText;
      v.Text = Retezec();
      return v;
    }
    if (Slovo("true")) {
      v.Typ = TJson::jBool;
      v.Bool = true;
      return v;
    }
    if (Slovo("false")) {
      v.Typ = TJson::jBool;
      return v;
    }
    // The value is returned as constructed, just like the one NullJson gives for a missing member;
    // only Ma can tell the two apart.
    if (Slovo("null")) return v;
    const size_t start = i_;
    if (s_[i_] == '-') ++i_;
    // Collects every character that can occur in a number without checking their order; strtod
    // judges that below.
    while (i_ < s_.size() && (isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' ||
                              s_[i_] == 'e' || s_[i_] == 'E' || s_[i_] == '+' || s_[i_] == '-'))
      ++i_;
    if (start == i_ || (i_ == start + 1 && s_[start] == '-')) Chyba("a value expected");
    char* end = nullptr;
    const std::string number = s_.substr(start, i_ - start);
    v.Typ = TJson::jCislo;
    v.Cislo = std::strtod(number.c_str(), &end);
    // The whole piece must have been used. For "1-2" strtod stops at the second character, so it
    // is refused and not read as 1.
    if (end != number.c_str() + number.size()) Chyba("a bad number");
    return v;
  }
  void Objekt(TJson& v) {
    v.Typ = TJson::jObjekt;
    ++i_;
    Mezery();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return;
    }
    for (;;) {
      Mezery();
      if (i_ >= s_.size() || s_[i_] != '"') Chyba("a member name expected");
      std::string key = Retezec();
      Mezery();
      if (i_ >= s_.size() || s_[i_] != ':') Chyba("':' expected");
      ++i_;
      // Members are kept in file order and duplicates are not merged; the lookup goes from the
      // front, so the first one of a name counts.
      v.Objekt.push_back(TJsonClen{std::move(key), Hodnota()});
      Mezery();
      if (i_ < s_.size() && s_[i_] == ',') {
        // The loop starts over with a member name, so a comma just before the closing brace is an
        // error.
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return;
      }
      Chyba("',' or '}' expected");
    }
  }
  void Pole(TJson& v) {
    v.Typ = TJson::jPole;
    ++i_;
    Mezery();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return;
    }
    for (;;) {
      // After a comma a value is required: in "[1,]" Hodnota meets the bracket and throws.
      v.Pole.push_back(Hodnota());
      Mezery();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return;
      }
      Chyba("',' or ']' expected");
    }
  }
  // Writes a code point as one to four bytes: the first carries the length mark and the top bits,
  // each later one six bits. U+0161 becomes C5 A1: 0x161 >> 6 is 5, and the low six bits are 0x21.
  static void Utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  uint32_t Hex4() {
    // The length is checked once for all four digits, so the loop can read without testing again.
    if (i_ + 4 > s_.size()) Chyba("a bad \\u escape");
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= h - '0';
      else if (h >= 'a' && h <= 'f')
        v |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F')
        v |= h - 'A' + 10;
      else
        Chyba("a bad \\u escape");
    }
    return v;
  }
  std::string Retezec() {
    ++i_;  // the opening quote
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) Chyba("an unterminated string");
      const char c = s_[i_++];
      if (c == '"') return out;
      // The cast matters: where char is signed, the bytes of a UTF-8 letter are negative and would
      // be taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) Chyba("a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) Chyba("an unterminated string");
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
            i_ += 2;
            const uint32_t low = Hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          Utf8(out, cp);
          break;
        }
        default:
          Chyba("a bad escape");
      }
    }
  }

  const std::string& s_;
  size_t i_ = 0;
  int depth_ = 0;
};

// One shared object that lives as long as the program, so operator[] can return a reference even
// for a missing name, and chains such as f["person"]["OS_CISLO"] need no test on the way.
const TJson& NullJson() {
  static const TJson null;
  return null;
}

}  // namespace

TJson TJson::Parse(const std::string& text) { return TJsonParser(text).Dokument(); }

bool TJson::Ma(const std::string& key) const {
  for (const auto& [k, v] : Objekt)
    if (k == key) return true;
  return false;
}

const TJson& TJson::operator[](const std::string& key) const {
  for (const auto& [k, v] : Objekt)
    if (k == key) return v;
  return NullJson();
}

int32_t TJson::Int(int32_t vychozi) const {
  // Rounds to the nearest whole number, with halves going away from zero: 2.5 gives 3.
  if (Typ == jCislo) return static_cast<int32_t>(std::llround(Cislo));
  if (Typ == jText) {
    try {
      return std::stoi(Text);
    } catch (...) {
      // A text that is no integer sets nothing: the field keeps its default.
      return vychozi;
    }
  }
  return vychozi;
}

// Accepts a JSON bool or the letters A and N in either case. Anything else, a number included,
// gives the default.
bool TJson::Flag(bool vychozi) const {
  if (Typ == jBool) return Bool;
  if (Typ == jText && (Text == "A" || Text == "a")) return true;
  if (Typ == jText && (Text == "N" || Text == "n")) return false;
  return vychozi;
}

// Gives the text form used in table rows: a number is rounded to an integer, a bool becomes "A" or
// "N", and null, an object or an array becomes an empty string.
std::string TJson::Str() const {
  if (Typ == jText) return Text;
  if (Typ == jCislo) return std::to_string(static_cast<int64_t>(std::llround(Cislo)));
  if (Typ == jBool) return Bool ? "A" : "N";
  return std::string();
}

std::string JsonText(const std::string& utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// --- fixture rows -----------------------------------------------------------------

namespace {

std::string Ansi(const TJson& v) { return Utf8ToAnsi(v.Str()); }

std::string AN(const TJson& v, bool vychozi) { return v.Flag(vychozi) ? "A" : "N"; }

// "yyyy-mm-dd" as a date; raises for anything else.
TDateTime IsoDatum(const std::string& text) {
  int y = 0, m = 0, d = 0;
  char extra = 0;
  // The extra character catches trailing text: "2024-05-01x" fills four fields and "2024-05" only
  // two, so both are refused.
  if (std::sscanf(text.c_str(), "%d-%d-%d%c", &y, &m, &d, &extra) != 3)
    throw Exception("fixture: a date \"" + text + "\" is not yyyy-mm-dd");
  return EncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d));
}

// "h:mm" or "h:mm:ss": the minute code and the second; raises for anything else.
void Cas(const std::string& text, int32_t& kod, int32_t& sekunda) {
  int h = 0, m = 0, s = 0;
  // Two fields mean no seconds, and s then keeps its zero. An empty text gives a negative count
  // and fails the same test.
  const int n = std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s);
  if (n < 2 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
    throw Exception("fixture: a time \"" + text + "\" is not h:mm[:ss]");
  // The code counts minutes from 1, so 0:00 is 1, 8:30 is 511 and 23:59 is 1440. Zero is therefore
  // never the code of a time.
  kod = h * 60 + m + 1;
  sekunda = n == 3 ? s : 0;
}

// Makes a single row with a column for each member of the object, under the given key. If the
// fixture has no such object, no row is added at all.
void Parametry(std::vector<TDLFixtureRadek>& rows, const TJson& params, const std::string& key) {
  if (params.Typ != TJson::jObjekt) return;
  TDLFixtureRadek r{"PARAMETR", {{"PARAMETR", key}}};
  for (const auto& [name, value] : params.Objekt) r.Hodnoty.emplace_back(name, Ansi(value));
  rows.push_back(std::move(r));
}

}  // namespace

std::vector<TDLFixtureRadek> DLFixture_Radky(const TJson& f) {
  std::vector<TDLFixtureRadek> rows;
  const TJson& person = f["person"];
  // Stands in when the fixture describes no person, so that the closing row, the person's
  // parameters and the passages still share one key.
  std::string osoba = "1";
  if (person.Typ == TJson::jObjekt) {
    osoba = person["OSOBA"].Str();
    rows.push_back({"OSOBA",
                    {{"OSOBA", osoba},
                     {"OS_CISLO", person["OS_CISLO"].Str()},
                     {"JE_AKTIVNI", AN(person["JE_AKTIVNI"], true)},
                     {"DOCHAZKA", AN(person["DOCHAZKA"], true)},
                     {"PLATNOST_OD", Ansi(person["PLATNOST_OD"])},
                     {"PLATNOST_DO", Ansi(person["PLATNOST_DO"])}}});
  }
  // The presence of the member decides, not its value: "closed": false still gives a row, with
  // "N", while leaving it out gives none.
  if (f.Ma("closed"))
    rows.push_back({"OSOBA_DL",
                    {{"OSOBA", osoba},
                     {"ROK", f["year"].Str()},
                     {"MESIC", f["month"].Str()},
                     {"UZAVRENO", AN(f["closed"], false)}}});
  // The general parameters go under key "0", those of the person under the person's own key; both
  // end in the same table.
  Parametry(rows, f["parameters"], "0");
  Parametry(rows, f["person_parameters"], osoba);
  // A missing list needs no test here or below: the null value has an empty Pole and the loop does
  // not run.
  for (const TJson& a : f["absence_codes"].Pole)
    rows.push_back({"PRERUSENI",
                    {{"KOD", a["KOD"].Str()},
                     {"NAZEV", Ansi(a["NAZEV"])},
                     {"ZAPOCITAT", AN(a["ZAPOCITAT"], false)}}});
  for (const TJson& h : f["holidays"].Pole)
    rows.push_back({"SVATEK",
                    {{"DEN", h["DEN"].Str()},
                     {"MESIC", h["MESIC"].Str()},
                     {"ROK", h["ROK"].Str()},
                     {"NAZEV", Ansi(h["NAZEV"])},
                     {"JE_AKTIVNI", AN(h["JE_AKTIVNI"], true)}}});
  // Passages are numbered from 1 in the order of the fixture, so moving one changes the numbers of
  // those after it.
  int32_t n = 0;
  for (const TJson& p : f["passages"].Pole) {
    rows.push_back({"PRUCHOD",
                    {{"PRUCHOD", std::to_string(++n)},
                     {"OSOBA", osoba},
                     {"DATUM", FormatDateTime("d.m.yyyy", IsoDatum(p["date"].Str()))},
                     {"CAS", p["time"].Str()},
                     {"KOD", std::to_string(p["code"].Int(0))},
                     {"SNIMAC", std::to_string(p["reader"].Int(1))},
                     {"JE_POVOLENO", AN(p["allowed"], true)}}});
  }
  return rows;
}

// --- running a fixture ------------------------------------------------------------

namespace {

// A step names a passage either by its ready key or by author, day and time, from which the key is
// computed. The seconds enter the key only for the author dlAutorSnimac; for others they count as
// 0.
int32_t Ref(const TJson& ref) {
  if (ref.Ma("key")) return ref["key"].Int();
  const int32_t autor = ref["author"].Int(3);
  int32_t kod = 0, sekunda = 0;
  Cas(ref["time"].Str(), kod, sekunda);
  return Pruchod_ID(autor, ref["day"].Int(), autor == dlAutorSnimac ? sekunda : 0, kod);
}

std::string B(bool v) { return v ? "true" : "false"; }

// The filter is switched off first so that the text holds all rows, and it is not set back; the
// tables are therefore dumped only after the last step.
std::string Raw(TrvIntegerTable& t) {
  t.SetFiltered(false);
  return JsonText(t.GetText("\t", "\r\n"));
}

}  // namespace

std::string DLFixture_Spustit(const TJson& f, TDochListDB& db, const std::string& slozkaDL) {
  TDochList dl(slozkaDL);
  dl.DB = &db;
  // A given day is set to noon, as a TDateTime counts days and 0.5 is half of one. Without it the
  // current time is taken once and stands still during the run.
  double dnes = f.Ma("today") ? IsoDatum(f["today"].Str()) + 0.5 : Now();
  // Captured by reference, so the step "set_today" can move the clock of a sheet that already
  // exists.
  dl.Ted = [&dnes] { return dnes; };

  TDLCache cache;
  // The caches are on unless the fixture turns them off, and they have to be lent before the first
  // load to have a part in it.
  if (f["caches"].Flag(true)) {
    cache.Nacist(db);
    cache.Pujcit(dl);
  }
  // A number at the top level wins over that of the person, so a fixture can ask for somebody
  // other than the person it describes.
  int32_t osCislo = f.Ma("os_cislo") ? f["os_cislo"].Int() : f["person"]["OS_CISLO"].Int();
  const int32_t rok = f["year"].Int(), mesic = f["month"].Int();

  std::string out = "{\"load\": {";
  {
    // A failed load is only reported; the steps run all the same, so a fixture can also record
    // what they answer then.
    const bool r = dl.LoadFromDB(osCislo, rok, mesic, true);
    out += "\"result\": " + B(r) + ", \"LastError\": " + std::to_string(dl.LastError) +
           ", \"LastErrorText\": " + JsonText(AnsiToUtf8(dl.LastErrorText)) + "}";
  }
  out += ",\n \"steps\": [";
  // A copy, because a fixture without steps gets one "compute" put in here. An empty list counts
  // as given and runs nothing.
  TJson kroky = f["steps"];
  if (!f.Ma("steps")) {
    TJson compute;
    compute.Typ = TJson::jObjekt;
    TJson op;
    op.Typ = TJson::jText;
    op.Text = "compute";
    compute.Objekt.push_back(TJsonClen{"op", op});
    kroky.Typ = TJson::jPole;
    kroky.Pole.push_back(compute);
  }
  bool prvni = true;
  for (const TJson& k : kroky.Pole) {
    const std::string op = k["op"].Str();
    std::string extra;
    bool r = false;
    if (op == "compute") {
      r = dl.Compute();
    } else if (op == "add") {
      int32_t kod = 0, sekunda = 0, id = 0;
      Cas(k["time"].Str(), kod, sekunda);
      // The id starts at 0 and is read back after the call, so the output shows the key of the new
      // passage.
      r = dl.Pruchod_Novy(k["author"].Int(3), k["day"].Int(), kod, k["order"].Int(0),
                          k["code"].Int(0), id);
      extra = ", \"key\": " + std::to_string(id);
    } else if (op == "correct") {
      int32_t id = Ref(k["ref"]);
      int32_t kod = 0, sekunda = 0;
      if (k.Ma("time")) Cas(k["time"].Str(), kod, sekunda);
      // The last three arguments say which fields the step really gives. With only "code" present
      // they are false, false and true, and the zeros passed for time and order are mere fillers.
      r = dl.Pruchod_Opravit(id, kod, k["order"].Int(0), k["code"].Int(0), k.Ma("time"),
                             k.Ma("order"), k.Ma("code"));
      extra =
          ", \"key\": " + std::to_string(id) + ", \"LastError\": " + std::to_string(dl.LastError);
    } else if (op == "ignore") {
      // Without a "flag" the step sets the mark; "flag": false takes it away.
      r = dl.Pruchod_NastavitIgnorovat(Ref(k["ref"]), k["flag"].Flag(true));
    } else if (op == "delete") {
      r = dl.Pruchod_Smazat(Ref(k["ref"]));
    } else if (op == "restore") {
      r = dl.Pruchod_Obnovit(Ref(k["ref"]));
    } else if (op == "set_value") {
      r = dl.DS_Opravit(TDochList::DS_Bunka(k["day"].Int(), k["column"].Int()), k["author"].Int(3),
                        k["remove"].Flag(false), k["value"].Int(0));
      // The error text is written only on failure, so a successful step does not show one left by
      // an earlier step.
      if (!r) extra = ", \"LastErrorText\": " + JsonText(AnsiToUtf8(dl.LastErrorText));
    } else if (op == "text_to_time") {
      // Kept in a variable because the output reports the text as it stands after the conversion,
      // beside the code.
      std::string text = Utf8ToAnsi(k["text"].Str());
      const TTextNaCas t = TextNaCas(text, k["negative"].Flag(false));
      r = t.Vysledek;
      extra = ", \"code\": " + std::to_string(t.Kod) + ", \"text\": " + JsonText(AnsiToUtf8(text));
    } else if (op == "mark_saved") {
      // Clears the changed mark without touching the database, so the "Zmeneno" of later steps
      // shows which of them sets it again.
      dl.NastavitZmeneno(false);
      r = true;
    } else if (op == "save") {
      r = dl.SaveToDB();
      extra = ", \"LastError\": " + std::to_string(dl.LastError);
    } else if (op == "load") {
      // Loads the same person, year and month as at the start, which after "save" shows what
      // really reached the database.
      r = dl.LoadFromDB(osCislo, rok, mesic, true);
      extra = ", \"LastError\": " + std::to_string(dl.LastError);
    } else if (op == "set_today") {
      dnes = IsoDatum(k["date"].Str()) + 0.5;
      r = true;
    } else {
      // A misspelt step raises and the output gathered so far is dropped; skipping it would make
      // the run look complete.
      throw Exception("fixture: unknown step \"" + op + "\"");
    }
    // Zmeneno is read after the operation, so it shows the state this step left. The extra text
    // brings its own leading comma and can be added as it is, even when empty.
    out += std::string(prvni ? "\n  " : ",\n  ") + "{\"op\": " + JsonText(op) +
           ", \"result\": " + B(r) + ", \"Zmeneno\": " + B(dl.Zmeneno) + extra + "}";
    prvni = false;
  }
  // The tables are written once, in their state after all steps; Raw gives each as one JSON string
  // with tabs between columns and line ends between rows.
  out += "],\n \"raw\": {\"MS\": " + Raw(dl.MS) + ",\n  \"DS\": " + Raw(dl.DS) +
         ",\n  \"DLHodnoty\": " + Raw(dl.DLHodnoty) + ",\n  \"Pruchody\": " + Raw(dl.Pruchody) +
         ",\n  \"Useky\": " + Raw(dl.Useky) + "}}\n";
  return out;
}
