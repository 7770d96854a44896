#pragma once
// What the reader communication units share: the byte buffer of frames, the
// three record types that pass between the scheduler and the reader link, their
// wire forms, the frame delimiters, the log time format and the message texts.
//
// Wire forms are big-endian, field by field, written and read here only:
//   card record      128 bytes  (AddIdTag payload)
//   key record        64 bytes  (AddButtonText payload)
//   off-line record   32 bytes  (OffLineRecord payload)
// Short texts are Windows-1250 bytes cut to their field and padded with
// blanks on the right; unused bytes are 0 when sent and ignored when read.
// Records hold no references, so arrays of them are copied between threads.

#include "SysDateTime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using TKMBytes = std::vector<uint8_t>;

// Frame delimiters.
inline constexpr uint8_t K_STX = 0x02;
inline constexpr uint8_t K_ETX = 0x03;

inline constexpr size_t K_KARTA_WIRE_SIZE = 128;
inline constexpr size_t K_KLAVESA_WIRE_SIZE = 64;
inline constexpr size_t K_OFFLINE_WIRE_SIZE = 32;

// Stamp of the worker's and the scheduler's log lines.
inline constexpr const char K_LOG_TIME_FORMAT[] = "dd.mm.yyyy hh:nn:ss:zzz";

// A date on the card: day, month, year - 2000; all 0 for none.
using TKMDatum = std::array<uint8_t, 3>;

struct TSnimacKarta {
  int64_t Karta = 0;
  uint16_t PIN = 0;
  uint8_t Zona = 0;
  uint8_t Priznaky = 0;
  uint8_t Rele = 0;
  TKMDatum PlatnostOd{};
  TKMDatum PlatnostDo{};
  std::string Text1;  // at most 16 characters
  std::string Text2;
  std::string Text3;
  std::string TextInfo;  // at most 48 characters
};
using TSnimacKarty = std::vector<TSnimacKarta>;

struct TSnimacKlavesa {
  uint8_t ScanKod = 0;
  int64_t Kod = 0;  // the wire carries its low 40 bits
  uint8_t TextX = 0;
  uint8_t TextY = 0;
  uint8_t Font = 0;
  std::string Text;  // at most 48 characters
  uint8_t Priznaky = 0;
  uint8_t Ikona = 0;
  uint8_t IkonaX = 0;
  uint8_t IkonaY = 0;
};
using TSnimacKlavesy = std::vector<TSnimacKlavesa>;

struct TSnimacOffLineZaznam {
  std::string IP;  // at most 20 characters
  uint8_t Adresa = 0;
  uint32_t Pozice = 0;
  int64_t Karta = 0;
  TDateTime DatumCas = 0;
  int64_t Kod = 0;
  uint8_t ScanKod = 0;
  bool JeOdchod = false;
  uint8_t Duvod = 0;
};
using TSnimacOffLineZaznamy = std::vector<TSnimacOffLineZaznam>;

// Big-endian integers of the wire.
void KM_AppendBE(TKMBytes& out, uint64_t value, int width);
uint64_t KM_LoadBE(const uint8_t* p, int width);

// A short text as its field stores it: cut to width characters.
std::string KM_ShortText(const std::string& text, size_t width);

// A reader type as the readers report it and every window shows it: "$" and
// four upper-case hexadecimal digits (the type 613 reads $0265).
std::string KM_TypText(uint16_t type);
// The stored type's text (TYP of SNIMAC) in that form; a text that is no
// 16-bit number stays as it is.
std::string KM_TypText(const std::string& stored);

// Appends the 128-byte wire record of a card.
void KM_KartaToWire(const TSnimacKarta& karta, TKMBytes& out);
// Appends the 64-byte wire record of a key.
void KM_KlavesaToWire(const TSnimacKlavesa& klavesa, TKMBytes& out);

// The fields of one 32-byte off-line wire record as they stand.
struct TKMOffLineWire {
  uint32_t Pozice = 0;
  int64_t Karta = 0;
  uint8_t Sekunda = 0, Minuta = 0, Hodina = 0, Den = 0, Mesic = 0, Rok = 0;  // Rok: year - 2000
  uint8_t ScanByte = 0;  // bit 7 departure, bits 0-6 scan code
  uint32_t Kod = 0;
  uint8_t Duvod = 0;
};
TKMOffLineWire KM_OffLineWireRead(const uint8_t* p);
void KM_OffLineWireAppend(const TKMOffLineWire& wire, TKMBytes& out);
// Fills the record from the wire fields; false (record untouched) when the
// date and time are impossible.
bool KM_OffLineFromWire(const TKMOffLineWire& wire, TSnimacOffLineZaznam& zaznam);

// Windows colour (red in the lowest byte) of an HSV triple; 0 for a hue outside 0..359.
uint32_t KM_HsvToRgb(int32_t hue, uint8_t saturation, uint8_t value);

// Message texts, Windows-1250.
// Chyba čtení z SD karty
inline constexpr const char KM_S_ErrorByte1[] = "Chyba \xe8ten\xed z SD karty";
// Chyba zápisu na SD kartu
inline constexpr const char KM_S_ErrorByte2[] = "Chyba z\xe1pisu na SD kartu";
// Chyba formátu posílaných dat
inline constexpr const char KM_S_ErrorByte3[] =
    "Chyba form\xe1tu pos\xedlan\xfd"
    "ch dat";
// Překročen maximální počet definovaných snímačů
inline constexpr const char KM_S_ErrorByte4[] =
    "P\xf8"
    "ekro\xe8"
    "en maxim\xe1ln\xed po\xe8"
    "et definovan\xfd"
    "ch sn\xedma\xe8\xf9";
// Neočekávaná délka věty pro databázi
inline constexpr const char KM_S_ErrorByte5[] =
    "Neo\xe8"
    "ek\xe1van\xe1 d\xe9lka v\xecty pro datab\xe1zi";
// Překročen maximální počet záznamů
inline constexpr const char KM_S_ErrorByte6[] =
    "P\xf8"
    "ekro\xe8"
    "en maxim\xe1ln\xed po\xe8"
    "et z\xe1znam\xf9";
// Nedefinovaná adresa snímače
inline constexpr const char KM_S_ErrorByte7[] =
    "Nedefinovan\xe1 adresa sn\xedma\xe8"
    "e";
// Položka nenalezena
inline constexpr const char KM_S_ErrorByte8[] = "Polo\x9eka nenalezena";
// Neplatný první Byte paketu - jiná hodnota než "2"
inline constexpr const char KM_S_LastError1001[] =
    "Neplatn\xfd prvn\xed Byte paketu - jin\xe1 hodnota ne\x9e \"2\"";
// Neplatný poslední Byte paketu - jiná hodnota než "3"
inline constexpr const char KM_S_LastError1002[] =
    "Neplatn\xfd posledn\xed Byte paketu - jin\xe1 hodnota ne\x9e \"3\"";
// Neplatný součet CRC
inline constexpr const char KM_S_LastError1003[] =
    "Neplatn\xfd sou\xe8"
    "et CRC";
// Neexistuje objekt "FTcpClient"
inline constexpr const char KM_S_ReceiveError2001[] = "Neexistuje objekt \"FTcpClient\"";
// Vypršel časový limit na přijetí paketu "K_TIMEOUT_RECEIVE_PACKET_ACK"
inline constexpr const char KM_S_ReceiveError2002[] =
    "Vypr\x9a"
    "el \xe8"
    "asov\xfd limit na p\xf8ijet\xed paketu \"K_TIMEOUT_RECEIVE_PACKET_ACK\"";
// Paket byl přijat, ale je chybný
inline constexpr const char KM_S_ReceiveError2003[] = "Paket byl p\xf8ijat, ale je chybn\xfd";
// Paket byl přijat, ale je chyba CRC
inline constexpr const char KM_S_ReceiveError2004[] = "Paket byl p\xf8ijat, ale je chyba CRC";
// Paket byl přijat, ale není datový
inline constexpr const char KM_S_ReceiveError2005[] = "Paket byl p\xf8ijat, ale nen\xed datov\xfd";
// Paket byl přijat, ale není to potvrzení
inline constexpr const char KM_S_ReceiveError2006[] =
    "Paket byl p\xf8ijat, ale nen\xed to potvrzen\xed";
// Snímač nejde připojit
inline constexpr const char KM_S_SnimacNejdePripojit[] = "Sn\xedma\xe8 nejde p\xf8ipojit";
// Chyba potvrzení paketu
inline constexpr const char KM_S_ChybaPotvrzeniPaketu[] = "Chyba potvrzen\xed paketu";
// Chybné potvrzení snímačem
inline constexpr const char KM_S_ChybnePotvrzeni[] =
    "Chybn\xe9 potvrzen\xed sn\xedma\xe8"
    "em";
// Snímač neodpovídá
inline constexpr const char KM_S_SnimacNeodpovida[] =
    "Sn\xedma\xe8 neodpov\xed"
    "d\xe1";
// Operace byla předčasně ukončena
inline constexpr const char KM_S_PredcasneUkoncena[] =
    "Operace byla p\xf8"
    "ed\xe8"
    "asn\xec ukon\xe8"
    "ena";
// Přenos karet
inline constexpr const char KM_S_PrenosKaret[] =
    "P\xf8"
    "enos karet";
// Přenos klávesy
inline constexpr const char KM_S_PrenosKlavesy[] =
    "P\xf8"
    "enos kl\xe1vesy";
// Komunikace se snímačem byla ukončena
inline constexpr const char KM_S_KomunikaceUkoncena[] =
    "Komunikace se sn\xedma\xe8"
    "em byla ukon\xe8"
    "ena";
// Začátek operace
inline constexpr const char KM_S_ZacatekOperace[] = "Za\xe8\xe1tek operace";
// Konec operace
inline constexpr const char KM_S_KonecOperace[] = "Konec operace";
// Vyčtení průchodů ze snímače
inline constexpr const char KM_S_Titul1[] =
    "Vy\xe8ten\xed pr\xf9"
    "chod\xf9 ze sn\xedma\xe8"
    "e";
// Přenos karet do snímače
inline constexpr const char KM_S_Titul2[] =
    "P\xf8"
    "enos karet do sn\xedma\xe8"
    "e";
// Přenos kláves do snímače
inline constexpr const char KM_S_Titul4[] =
    "P\xf8"
    "enos kl\xe1ves do sn\xedma\xe8"
    "e";
// Počet průchodů ve snímači
inline constexpr const char KM_S_Titul5[] =
    "Po\xe8"
    "et pr\xf9"
    "chod\xf9 ve sn\xedma\xe8i";
// Připojování snímače...
inline constexpr const char KM_S_Pripojovani[] =
    "P\xf8ipojov\xe1n\xed sn\xedma\xe8"
    "e...";
// Snímač je připojen
inline constexpr const char KM_S_Pripojen[] = "Sn\xedma\xe8 je p\xf8ipojen";
// Odpojování snímače...
inline constexpr const char KM_S_Odpojovani[] =
    "Odpojov\xe1n\xed sn\xedma\xe8"
    "e...";
// Snímač je odpojen
inline constexpr const char KM_S_Odpojen[] = "Sn\xedma\xe8 je odpojen";
// Počet záznamů
inline constexpr const char KM_S_PocetZaznamu[] =
    "Po\xe8"
    "et z\xe1znam\xf9";
// Není definována obsluha uložení off-line záznamů
inline constexpr const char KM_S_NeniObsluha[] =
    "Nen\xed definov\xe1na obsluha ulo\x9e"
    "en\xed off-line z\xe1znam\xf9";
// Operace byla přerušena
inline constexpr const char KM_S_OperacePrerusena[] =
    "Operace byla p\xf8"
    "eru\x9a"
    "ena";
// Vyčteno záznamů
inline constexpr const char KM_S_VyctenoZaznamu[] = "Vy\xe8teno z\xe1znam\xf9";
// Počet neplatných záznamů
inline constexpr const char KM_S_PocetNeplatnych[] =
    "Po\xe8"
    "et neplatn\xfd"
    "ch z\xe1znam\xf9";
// Chyba komunikace
inline constexpr const char KM_S_ChybaKomunikace[] = "Chyba komunikace";
