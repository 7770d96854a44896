/*
 * Converts card, key and off-line records to and from their fixed-size big-endian wire forms, and
 * formats reader types and colours. Each record writer notes where the buffer ends, appends its
 * fields in wire order and then fills up to the record size with zeros, so records can follow one
 * another in one buffer. Off-line records are read in two steps: the bytes are first taken apart
 * as they stand, then checked and turned into a record with a real date. The functions share no
 * state.
 */
#include "UKM_Core.h"

#include "SysConvert.h"

#include <cmath>

// Writes the low width bytes, highest first, and drops what lies above them: 0x1234 with width 2
// gives 12 34. Width must not exceed 8, since a shift by 64 bits or more is undefined.
void KM_AppendBE(TKMBytes& out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The caller must make sure that width bytes can be read at p; no length is checked here.
uint64_t KM_LoadBE(const uint8_t* p, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

std::string KM_ShortText(const std::string& text, size_t width) {
  return text.size() > width ? text.substr(0, width) : text;
}

std::string KM_TypText(uint16_t type) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "$";
  for (int shift = 12; shift >= 0; shift -= 4) text += digits[(type >> shift) & 0xF];
  return text;
}

std::string KM_TypText(const std::string& stored) {
  int64_t type = 0;
  // The range check has to come before the cast, which would turn 70000 into 4464 and show a false
  // $1170. A rejected text is returned untrimmed.
  if (!TryStrToInt64(Trim(stored), type) || type < 0 || type > 0xFFFF) return stored;
  return KM_TypText(static_cast<uint16_t>(type));
}

namespace {

void AppendPadded(TKMBytes& out, const std::string& text, size_t width) {
  // Cutting first keeps width - cut.size() from going below zero, which would wrap to a huge
  // unsigned count.
  const std::string cut = KM_ShortText(text, width);
  out.insert(out.end(), cut.begin(), cut.end());
  out.insert(out.end(), width - cut.size(), static_cast<uint8_t>(' '));
}

void AppendDatum(TKMBytes& out, const TKMDatum& datum) {
  out.insert(out.end(), datum.begin(), datum.end());
}

}  // namespace

void KM_KartaToWire(const TSnimacKarta& karta, TKMBytes& out) {
  const size_t start = out.size();
  KM_AppendBE(out, static_cast<uint64_t>(karta.Karta), 8);
  KM_AppendBE(out, karta.PIN, 2);
  out.push_back(karta.Zona);
  out.push_back(karta.Priznaky);
  out.push_back(karta.Rele);
  AppendDatum(out, karta.PlatnostOd);
  AppendDatum(out, karta.PlatnostDo);
  AppendPadded(out, karta.Text1, 16);
  AppendPadded(out, karta.Text2, 16);
  AppendPadded(out, karta.Text3, 16);
  AppendPadded(out, karta.TextInfo, 48);
  // The fields take 115 bytes and the last 13 become zero. The size counts from start because out
  // may already hold earlier data.
  out.resize(start + K_KARTA_WIRE_SIZE, 0);
}

void KM_KlavesaToWire(const TSnimacKlavesa& klavesa, TKMBytes& out) {
  const size_t start = out.size();
  out.push_back(klavesa.ScanKod);
  // Keeps the low 40 bits, so 0x0A0B0C0D0E0F goes out as 0B 0C 0D 0E 0F.
  KM_AppendBE(out, static_cast<uint64_t>(klavesa.Kod) & 0xFFFFFFFFFFull, 5);
  out.push_back(klavesa.TextX);
  out.push_back(klavesa.TextY);
  out.push_back(klavesa.Font);
  AppendPadded(out, klavesa.Text, 48);
  out.push_back(klavesa.Priznaky);
  out.push_back(klavesa.Ikona);
  out.push_back(klavesa.IkonaX);
  out.push_back(klavesa.IkonaY);
  out.resize(start + K_KLAVESA_WIRE_SIZE, 0);
}

// Reads offsets 0 to 24 without a length check and passes over the byte at offset 4. Values are
// not validated at this step.
TKMOffLineWire KM_OffLineWireRead(const uint8_t* p) {
  TKMOffLineWire w;
  w.Pozice = static_cast<uint32_t>(KM_LoadBE(p, 4));
  w.Karta = static_cast<int64_t>(KM_LoadBE(p + 5, 8));
  w.Sekunda = p[13];
  w.Minuta = p[14];
  w.Hodina = p[15];
  w.Den = p[16];
  w.Mesic = p[17];
  w.Rok = p[18];
  w.ScanByte = p[19];
  w.Kod = static_cast<uint32_t>(KM_LoadBE(p + 20, 4));
  w.Duvod = p[24];
  return w;
}

void KM_OffLineWireAppend(const TKMOffLineWire& w, TKMBytes& out) {
  const size_t start = out.size();
  KM_AppendBE(out, w.Pozice, 4);
  // Filler at offset 4, which puts Karta at offset 5, where the reader expects it.
  out.push_back(0);
  KM_AppendBE(out, static_cast<uint64_t>(w.Karta), 8);
  for (uint8_t b : {w.Sekunda, w.Minuta, w.Hodina, w.Den, w.Mesic, w.Rok, w.ScanByte})
    out.push_back(b);
  KM_AppendBE(out, w.Kod, 4);
  out.push_back(w.Duvod);
  out.resize(start + K_OFFLINE_WIRE_SIZE, 0);
}

// Both date and time are checked before the first assignment, which keeps a rejected record
// untouched. IP and Adresa are not on the wire and keep the values they had.
bool KM_OffLineFromWire(const TKMOffLineWire& w, TSnimacOffLineZaznam& zaznam) {
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(static_cast<uint16_t>(w.Rok + 2000), w.Mesic, w.Den, date)) return false;
  if (!TryEncodeTime(w.Hodina, w.Minuta, w.Sekunda, 0, time)) return false;
  zaznam.Pozice = w.Pozice;
  zaznam.Karta = w.Karta;
  zaznam.DatumCas = date + time;
  // For 0xC1 the low seven bits give scan code 65 and the top bit marks a departure.
  zaznam.ScanKod = w.ScanByte & 0x7F;
  zaznam.JeOdchod = (w.ScanByte & 0x80) != 0;
  zaznam.Kod = w.Kod;
  zaznam.Duvod = w.Duvod;
  return true;
}

namespace {

// a * b / c rounded half away from zero (all operands here are non-negative).
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  const int64_t product = static_cast<int64_t>(a) * b;
  // Doubling both sides adds half of c without fractions: 240 * 205 / 255 is 192.94, computed as
  // 98655 / 510 = 193.
  return static_cast<int32_t>((product * 2 + c) / (2 * static_cast<int64_t>(c)));
}

}  // namespace

uint32_t KM_HsvToRgb(int32_t hue, uint8_t saturation, uint8_t value) {
  // Tested before the grey case, so hue 360 gives 0 even with saturation 0.
  if (hue < 0 || hue > 359) return 0;
  if (saturation == 0) return value * 0x010101u;
  // The position within the 60-degree sector, from 0 up to but not including 1; the second
  // division is an integer one and gives the sector.
  const double f = hue / 60.0 - hue / 60;
  // Halves go to even, as the platform's Round does.
  const int32_t d = static_cast<int32_t>(std::nearbyint(f * saturation));
  const int32_t v = value;
  // p is the lowest channel, q falls and t rises across a sector. Hue 10, saturation 50, value 240
  // gives d = 8, p = 193 and t = 200, so the colour is 240, 200, 193.
  const int32_t p = MulDiv(v, 255 - saturation, 255);
  const int32_t q = MulDiv(v, 255 - d, 255);
  const int32_t t = MulDiv(v, 255 - (saturation - d), 255);
  int32_t r = 0, g = 0, b = 0;
  switch (hue / 60) {
    case 0:
      r = v, g = t, b = p;
      break;
    case 1:
      r = q, g = v, b = p;
      break;
    case 2:
      r = p, g = v, b = t;
      break;
    case 3:
      r = p, g = q, b = v;
      break;
    case 4:
      r = t, g = p, b = v;
      break;
    default:
      r = v, g = p, b = q;
      break;
  }
  return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) |
         (static_cast<uint32_t>(b) << 16);
}
