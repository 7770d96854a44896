/*
 * Turns a month list grid into CSV text, an HTML page or a table with header and footer, saves the
 * month list itself as an STB file, and encodes raw pixels as JPEG. CSV, HTML with its images, and
 * JPEG build their whole content in memory and hand it to one writer; STB goes through the list's
 * own SaveToFile. The exports that choose their own file return its path, or an empty string on
 * failure, so callers must test for empty. Grid text is ANSI: CSV keeps it so, while HTML converts
 * it to UTF-8.
 */
#include "UDLExport.h"

#include "AnsiText.h"
#include "Logger.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UDLLog.h"
#include "UDLNavigace.h"
#include "UTDochList.h"
#include "rvAppInfo.h"
#include "rvWinUtil.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

// Writes the bytes under a temporary name and renames it over the file.
bool Zapsat(const std::string& soubor, const std::string& obsah) {
  const std::filesystem::path cil(AnsiToUtf8(soubor));
  std::filesystem::path docasny = cil;
  // The temporary file lies beside the target, so the rename stays within one folder and an
  // existing file is replaced only once the new content is complete.
  docasny += ".tmp";
  {
    std::ofstream f(docasny, std::ios::binary | std::ios::trunc);
    f.write(obsah.data(), static_cast<std::streamsize>(obsah.size()));
    // Closing flushes the buffered bytes, so the stream is tested only afterwards; a disk that
    // fills up during the flush is caught here too.
    f.close();
    if (!f) {
      std::error_code ec;
      std::filesystem::remove(docasny, ec);
      DLLog().Error("Export: \"" + soubor + "\" nelze zapsat");
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(docasny, cil, ec);
  if (ec) {
    std::filesystem::remove(docasny, ec);
    DLLog().Error("Export: \"" + soubor + "\" nelze zapsat");
    return false;
  }
  return true;
}

// Quotes a field only when it holds a comma, quote or line break, and doubles inner quotes: a,"b"
// becomes "a,""b""".
std::string PoleCSV(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string s = "\"";
  for (char c : text) {
    if (c == '"') s += '"';
    s += c;
  }
  return s + "\"";
}

// Replacing byte by byte is sound after the conversion, because every byte of a multi-byte UTF-8
// character is 0x80 or above and cannot match the four escaped characters.
std::string Html(const std::string& ansi) {
  std::string s;
  for (char c : AnsiToUtf8(ansi)) {
    switch (c) {
      case '&':
        s += "&amp;";
        break;
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '"':
        s += "&quot;";
        break;
      default:
        s += c;
    }
  }
  return s;
}

// 0x00BBGGRR as "#RRGGBB".
std::string HtmlBarva(TColor barva) {
  // Seven characters and the terminating zero fill the buffer exactly. Red is the lowest byte, so
  // 0x000000FF gives #FF0000.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", barva & 0xFF, (barva >> 8) & 0xFF,
                (barva >> 16) & 0xFF);
  return text;
}

}  // namespace

std::string DLExportSlozka() { return ExportFolder() + "/"; }

std::string DLExport_CSV(const TDLMrizka& m) {
  std::string obsah;
  for (int32_t r = 0; r < m.Radku(); ++r) {
    // A cell hidden by a merge still gets its field, so every row has the same number of columns.
    for (int32_t c = 0; c < m.Sloupcu(); ++c) obsah += (c ? "," : "") + PoleCSV(m.Text(c, r));
    obsah += "\r\n";
  }
  const std::string soubor = DLExportSlozka() + "DLExport.csv";
  return Zapsat(soubor, obsah) ? soubor : std::string();
}

std::string DLExport_HTM(const TDLMrizka& m, const TDLObrazekPNG& obrazky) {
  const std::string slozka = DLExportSlozka();
  const std::vector<int32_t> kryti = m.Kryti();
  std::map<int32_t, std::string> ulozene;
  // Saves an image on its first use and returns its path relative to the page, so page and image
  // folder can be moved together.
  const auto obrazek = [&](int32_t index) -> std::string {
    if (!obrazky) return std::string();
    auto it = ulozene.find(index);
    if (it != ulozene.end()) return it->second;
    std::string nazev;
    const std::string png = obrazky(index);
    if (!png.empty()) {
      const std::string relativni = "DLExport_soubory/" + std::to_string(index) + ".png";
      std::error_code ec;
      std::filesystem::create_directories(AnsiToUtf8(slozka + "DLExport_soubory"), ec);
      if (Zapsat(slozka + relativni, png)) nazev = relativni;
    }
    // A failure is remembered as an empty name, so a missing image is neither requested nor
    // written again for later cells.
    ulozene[index] = nazev;
    return nazev;
  };

  std::string h =
      "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>DLExport</title></head>\r\n"
      "<body>\r\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" "
      "style=\"border-collapse:collapse;font-family:Arial;font-size:10pt\">\r\n";
  for (int32_t r = 0; r < m.Radku(); ++r) {
    h += "<tr>";
    for (int32_t c = 0; c < m.Sloupcu(); ++c) {
      // A cell a merge hides is in its first cell's span.
      const TDLSlouceni rozsah = m.Rozsah(kryti, c, r);
      if (rozsah.Sloupec != c || rozsah.Radek != r) continue;
      const TDLBunka& b = m.Bunka(c, r);
      const bool hlavicka = r < m.PevneRadky || c < m.PevneSloupce;
      h += hlavicka ? "<th" : "<td";
      if (rozsah.Sloupcu > 1) h += " colspan=\"" + std::to_string(rozsah.Sloupcu) + "\"";
      if (rozsah.Radku > 1) h += " rowspan=\"" + std::to_string(rozsah.Radku) + "\"";
      if (b.Pozadi != dlBarvaBila) h += " bgcolor=\"" + HtmlBarva(b.Pozadi) + "\"";
      if (!b.Komentar.empty()) h += " title=\"" + Html(b.Komentar) + "\"";
      h += ">";
      if (b.Obrazek >= 0) {
        const std::string src = obrazek(b.Obrazek);
        if (!src.empty()) h += "<img src=\"" + src + "\" alt=\"\">";
      }
      // The text is escaped before the font and bold tags are wrapped round it; the other order
      // would escape the tags too.
      std::string text = Html(b.Text);
      if (b.Pismo != dlBarvaCerna)
        text = "<font color=\"" + HtmlBarva(b.Pismo) + "\">" + text + "</font>";
      // Browsers already show th cells in bold, so header cells get no extra tag.
      if (b.Tucne && !hlavicka) text = "<b>" + text + "</b>";
      h += text + (hlavicka ? "</th>" : "</td>");
    }
    h += "</tr>\r\n";
  }
  h += "</table>\r\n</body></html>\r\n";
  const std::string soubor = slozka + "DLExport.htm";
  return Zapsat(soubor, h) ? soubor : std::string();
}

std::string DLExport_STB(TDochList& dl) {
  if (dl.Osoba == 0) return std::string();
  char mesic[8];
  // The month is padded to two digits: person 361 in March 2010 gives 361_201003.stb.
  std::snprintf(mesic, sizeof mesic, "%02d", dl.Mesic);
  const std::string soubor =
      DLExportSlozka() + std::to_string(dl.Osoba) + "_" + std::to_string(dl.Rok) + mesic + ".stb";
  try {
    if (!dl.SaveToFile(soubor)) return std::string();
  } catch (const std::exception& e) {
    DLLog().Error(std::string("Export do STB: ") + e.what());
    return std::string();
  }
  return soubor;
}

namespace {

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to the encoder's start.
struct TJpegChyba {
  // Must stay the first member: the error handler gets only a pointer to mgr and casts it back to
  // the whole struct to reach the jump buffer.
  jpeg_error_mgr mgr;
  std::jmp_buf skok;
};

void JpegChyba(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  DLLog().Error(std::string("Export do JPG: ") + text);
  std::longjmp(reinterpret_cast<TJpegChyba*>(info->err)->skok, 1);
}

// The encoded bytes, or false; no C++ object lives across the jump.
bool KodovatJPEG(const uint8_t* rgb, int32_t sirka, int32_t vyska, int32_t kvalita,
                 unsigned char** data, unsigned long* velikost) {
  jpeg_compress_struct info{};
  TJpegChyba chyba{};
  info.err = jpeg_std_error(&chyba.mgr);
  chyba.mgr.error_exit = JpegChyba;
  // Set before the compressor is created, since creation can already fail; info starts zeroed, so
  // destroying it is valid even then.
  if (setjmp(chyba.skok) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, data, velikost);
  info.image_width = static_cast<JDIMENSION>(sirka);
  info.image_height = static_cast<JDIMENSION>(vyska);
  info.input_components = 3;
  // The colour space must be known before jpeg_set_defaults, which derives its settings from it;
  // the quality follows because the defaults would overwrite it.
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kvalita, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // Rows are packed at three bytes a pixel without padding, so at width 5 row 2 starts at byte
    // 30. The product is computed in size_t because the largest picture exceeds 32 bits.
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    JSAMPROW radek = const_cast<JSAMPROW>(rgb + static_cast<size_t>(info.next_scanline) *
                                                    static_cast<size_t>(sirka) * 3);
    jpeg_write_scanlines(&info, &radek, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

bool DLZapsatJPEG(const uint8_t* rgb, int32_t sirka, int32_t vyska, int32_t kvalita,
                  const std::string& soubor) {
  // 65500 is libjpeg's own limit for a side.
  if (rgb == nullptr || sirka < 1 || vyska < 1 || sirka > 65500 || vyska > 65500) return false;
  unsigned char* data = nullptr;
  unsigned long velikost = 0;
  const bool ok = KodovatJPEG(rgb, sirka, vyska, std::clamp(kvalita, 1, 100), &data, &velikost);
  std::string bajty;
  if (ok && data != nullptr) bajty.assign(reinterpret_cast<const char*>(data), velikost);
  // With data passed in as null, libjpeg allocates the output with malloc, hence free and not
  // delete.
  std::free(data);
  return ok && !bajty.empty() && Zapsat(soubor, bajty);
}

std::string DLExport_JPGSoubor(int32_t osCislo) {
  return DLExportSlozka() + "DL" + std::to_string(osCislo) + ".jpg";
}

TDLPruvodce DLExport_Pruvodce(const TDLMrizka& m, bool rezimOsoba, int32_t prehled, double dnes) {
  TDLPruvodce p;
  // Only the monthly overview outside the person mode has two caption rows.
  p.Grid.CaptionRows = !rezimOsoba && prehled == dlPrehledMesic ? 2 : 1;
  for (int32_t r = 0; r < m.Radku(); ++r) {
    p.Grid.Cells.emplace_back();
    for (int32_t c = 0; c < m.Sloupcu(); ++c) p.Grid.Cells.back().push_back(m.Text(c, r));
  }
  for (int32_t c = 0; c < m.Sloupcu(); ++c) p.Grid.ColWidths.push_back(m.Sirka(c));
  if (rezimOsoba) {
    p.Header = Utf8ToAnsi("Docházkový list");
  } else {
    p.Header = prehled == dlPrehledMesic ? Utf8ToAnsi("Měsíční přehled docházky")
                                         : Utf8ToAnsi("Denní přehled docházky");
  }
  p.Footer = "Datum: " + DateToStr(dnes);
  return p;
}
