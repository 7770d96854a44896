/*
 * Picks a row's text colour from its record: SeznamBarva sends the list to its rule, and the rule
 * asks for one column at a time through a reader function, which PoleRadku builds over a dataset
 * row. Rules know only the four TPole states, so they work without a database. SeznamBarvaSloupce
 * names the columns to fetch and has to stay in step with the rules, since a column that was not
 * fetched can leave the row without a colour.
 */
#include "USeznamBarvy.h"

#include "DataSet.h"

namespace {

// Returns true so that a rule can set the colour and end in one statement.
bool Set(TColor& color, TColor value) {
  color = value;
  return true;
}

// Each list's rule: the first true condition gives the colour.
bool Osoby(const TCteniPole& pole, TColor& color) {
  const TPole aktivni = pole("JE_AKTIVNI");
  if (aktivni == TPole::Chybi) return false;
  // Ano is tested rather than Ne, so a NULL flag greys the row too.
  if (aktivni != TPole::Ano) return Set(color, clSeznamSeda);
  const TPole dochazka = pole("DOCHAZKA");
  if (dochazka == TPole::Chybi) return false;
  if (dochazka == TPole::Ano) return Set(color, clSeznamCerna);
  const TPole pristupy = pole("PRISTUPY");
  if (pristupy == TPole::Chybi) return false;
  color = pristupy == TPole::Ano ? clSeznamCerna : clSeznamCervena;
  return true;
}

bool Karty(const TCteniPole& pole, TColor& color) {
  const TPole aktivni = pole("JE_AKTIVNI");
  if (aktivni == TPole::Chybi) return false;
  if (aktivni != TPole::Ano) return Set(color, clSeznamSeda);
  const TPole blokovano = pole("JE_BLOKOVANO");
  if (blokovano == TPole::Chybi) return false;
  if (blokovano == TPole::Ano) return Set(color, clSeznamCervena);
  const TPole osoba = pole("OSOBA");
  if (osoba == TPole::Chybi) return false;
  // OSOBA counts only as empty or filled: PoleRadku gives Ano for a value that is not a boolean.
  color = osoba == TPole::Prazdne ? clSeznamModra : clSeznamCerna;
  return true;
}

bool Aktivni(const TCteniPole& pole, TColor& color) {
  const TPole aktivni = pole("JE_AKTIVNI");
  if (aktivni == TPole::Chybi) return false;
  color = aktivni == TPole::Ano ? clSeznamCerna : clSeznamSeda;
  return true;
}

bool Pruchody(const TCteniPole& pole, TColor& color) {
  const TPole povoleno = pole("JE_POVOLENO");
  if (povoleno == TPole::Chybi) return false;
  color = povoleno == TPole::Ano ? clSeznamCerna : clSeznamCervena;
  return true;
}

}  // namespace

bool SeznamBarva(TSeznamBarvy list, const TCteniPole& pole, TColor& color) {
  switch (list) {
    case TSeznamBarvy::Osoby:
      return Osoby(pole, color);
    case TSeznamBarvy::Karty:
      return Karty(pole, color);
    case TSeznamBarvy::Svatky:
    case TSeznamBarvy::Snimace:
      return Aktivni(pole, color);
    case TSeznamBarvy::Pruchody:
      return Pruchody(pole, color);
    case TSeznamBarvy::Zadne:
      return false;
  }
  return false;
}

std::string SeznamBarvaSloupce(TSeznamBarvy list) {
  switch (list) {
    case TSeznamBarvy::Osoby:
      return "JE_AKTIVNI|DOCHAZKA|PRISTUPY";
    case TSeznamBarvy::Karty:
      return "JE_AKTIVNI|JE_BLOKOVANO|OSOBA";
    case TSeznamBarvy::Svatky:
    case TSeznamBarvy::Snimace:
      return "JE_AKTIVNI";
    case TSeznamBarvy::Pruchody:
      return "JE_POVOLENO";
    case TSeznamBarvy::Zadne:
      return std::string();
  }
  return std::string();
}

// Keeps a reference to row, so the dataset must outlive the returned function, which reads
// whatever row is current when it is called.
TCteniPole PoleRadku(TDataSet& row) {
  return [&row](const char* name) {
    const TField* field = row.FindField(name);
    if (field == nullptr) return TPole::Chybi;
    if (field->IsNull()) return TPole::Prazdne;
    if (field->DataType() != ftBoolean) return TPole::Ano;  // a value is there
    return field->AsBoolean() ? TPole::Ano : TPole::Ne;
  };
}
