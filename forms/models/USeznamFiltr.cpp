/*
 * Decides whether a field's value passes a typed filter, and separately splits a text of
 * ready-made filters into numbered items. FiltrBar_Accepts tries the filter forms in a fixed order
 * and the first that applies decides, so moving a test changes what a filter means. Ranges go
 * through Range, which picks the comparison by field type, and InRange, which checks the bounds.
 */
#include "USeznamFiltr.h"

#include "AnsiText.h"
#include "StringList.h"
#include "SysConvert.h"
#include "SysDateTime.h"

namespace {

bool IsTextType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftGuid ||
         type == ftFixedWideChar;
}

bool IsNumberType(TFieldType type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftFloat ||
         type == ftCurrency || type == ftAutoInc || type == ftLargeint;
}

// Within [low, high], either bound empty meaning open; nothing for "..".
template <typename T, typename Read>
bool InRange(const std::string& low, const std::string& high, const T& value, Read read) {
  if (low.empty() && high.empty()) return false;
  T bound{};
  if (!low.empty()) {
    // Both bounds are inclusive, and one that cannot be read rejects the value. With "5..10" the
    // values 5 and 10 pass and 11 does not; a reversed "10..5" passes nothing.
    if (!read(low, bound) || value < bound) return false;
  }
  if (!high.empty()) {
    if (!read(high, bound) || bound < value) return false;
  }
  return true;
}

bool Range(TFieldType type, const std::string& fieldText, const std::string& filter) {
  // The caller has already found the dots; without them dots + 2 would wrap round to 1. The first
  // pair splits the filter, so "..5" gives an empty low bound and 5 as the high one.
  const size_t dots = filter.find("..");
  const std::string low = Trim(filter.substr(0, dots));
  const std::string high = Trim(filter.substr(dots + 2));
  if (IsTextType(type)) {
    // Character codes, not the collation: "Delta" lies above the bound "D".
    return InRange(AnsiUpperCase(low), AnsiUpperCase(high), AnsiUpperCase(fieldText),
                   [](const std::string& text, std::string& out) {
                     out = text;
                     return true;
                   });
  }
  if (IsNumberType(type)) {
    double value = 0;
    if (!TryStrToFloat(Trim(fieldText), value)) return false;
    return InRange(AnsiUpperCase(low), AnsiUpperCase(high), value,
                   [](const std::string& text, double& out) { return TryStrToFloat(text, out); });
  }
  if (type == ftDate) {
    TDateTime value = 0;
    if (!TryStrToDate(Trim(fieldText), value)) return false;
    return InRange(low, high, value,
                   [](const std::string& text, TDateTime& out) { return TryStrToDate(text, out); });
  }
  // Other types, booleans among them, pass no range at all.
  return false;
}

}  // namespace

bool FiltrBar_Accepts(TFieldType type, bool isNull, const std::string& fieldText,
                      const std::string& filterText) {
  try {
    const std::string filter = Trim(filterText);
    // An empty filter accepts nothing, so a caller that wants every row must not ask with one.
    if (filter.empty()) return false;
    if (filter == "+") return !isNull;
    if (filter == "-") return isNull;
    // Must follow "+" and "-", the two filters that judge null itself; from here on there is a
    // value to compare.
    if (isNull) return false;
    // Tested before the range, so "*1..5" searches for the literal text "1..5". A lone "*" passes
    // every value that is not null.
    if (filter[0] == '*')
      return AnsiUpperCase(fieldText).find(AnsiUpperCase(filter.substr(1))) != std::string::npos;
    if (filter.find("..") != std::string::npos) return Range(type, fieldText, filter);
    if (type == ftBoolean) {
      const bool value =
          AnsiSameText(fieldText, "True") || fieldText == "1" || AnsiSameText(fieldText, "A");
      if (filter == "0") return !value;
      if (filter == "1") return value;
      // Beyond a plain 0 or 1 only the first letter counts, in either case: "ano" passes true
      // values, "Ne" false ones, and "10" none.
      const char first = AnsiUpperCase(filter.substr(0, 1))[0];
      if (first == 'N') return !value;
      if (first == 'A') return value;
      return false;
    }
    const std::string upper = AnsiUpperCase(fieldText);
    const std::string wanted = AnsiUpperCase(filter);
    // The text must begin with the filter, for numbers too: "12" passes 12 and 120 but not 312.
    return upper.compare(0, wanted.size(), wanted) == 0;
  } catch (...) {
    // A value the pattern cannot read does not pass.
    return false;
  }
}

std::vector<TFiltrVybratItem> FiltrVybrat_Items(const std::string& text) {
  std::vector<TFiltrVybratItem> items;
  TStringList lines;
  lines.SetText(Trim(text));
  for (int32_t i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are kept, so "A||C" has an empty hint and C as its condition; parts after the
    // third are ignored.
    for (;;) {
      const size_t bar = line.find('|', start);
      parts.push_back(
          line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    TFiltrVybratItem item;
    item.Index = i;
    item.Name = parts.size() > 0 ? parts[0] : std::string();
    item.Hint = parts.size() > 1 ? parts[1] : std::string();
    item.Condition = parts.size() > 2 ? parts[2] : std::string();
    if (item.Name.empty() || item.Condition.empty()) continue;
    // The caption numbers the kept items, while Index counts lines from zero, skipped ones
    // included. If the second of three lines lacks a condition, the third gets Index 2 and a
    // caption starting with "2. ".
    item.Caption = std::to_string(items.size() + 1) + ". " + item.Name;
    items.push_back(item);
  }
  return items;
}
