/*
 * Implements the key schedules and block transforms of Rijndael, Blowfish, Twofish, Square and
 * several DES variants for the common cipher base. An Init calls StartInit, expands the key into
 * Schedule() and ends with FinishInit, which may already encipher a block; the block and chain
 * methods then read that schedule without changing it. Lookup tables shared between objects are
 * built once, on first use. Rijndael also chooses at run time between table rounds and processor
 * instructions, which read the same schedule and give the same bytes. Some steps depart from the
 * published algorithms and existing data depends on them, so results have to stay bit-exact.
 */
#include "ADBCipherAlgorithms.h"

#include "BinaryIO.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// GCC 12 warns that the 512-bit intrinsics read an undefined register they
// deliberately leave undefined (their unused pass-through operand).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <cpuid.h>
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
// Compiles the x86 instruction paths in. Whether they run is decided later, from what the
// processor reports; elsewhere the stubs further down answer false and the table rounds do the
// work.
#define ADB_AES_INSTRUCTIONS 1
#endif

// Round keys and blocks are used as little-endian words in memory order.
RV_REQUIRE_LITTLE_ENDIAN;

namespace {

// The count is taken modulo 32, and zero is handled apart because shifting a 32-bit word by 32 is
// undefined. Both cases occur: the AES tables rotate by 0, and DesCrypt asks for 33, which becomes
// 1.
inline uint32_t Rol(uint32_t v, int n) {
  n &= 31;
  return n ? (v << n) | (v >> (32 - n)) : v;
}
inline uint32_t Ror(uint32_t v, int n) {
  n &= 31;
  return n ? (v >> n) | (v << (32 - n)) : v;
}

// Copying through memcpy allows any alignment of p. The word has the host's byte order, which the
// little-endian requirement above makes the right one.
inline uint32_t LoadLE(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void StoreLE(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
// Built by shifts, so the first byte is the most significant on any host. Blowfish uses this order
// for its key words and halves.
inline uint32_t LoadBE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void StoreBE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// Multiplication in GF(2^8) modulo the given polynomial.
uint8_t GMul(uint32_t a, uint32_t b, uint32_t poly) {
  // Shift-and-add multiplication in which addition is xor. Whenever a grows a ninth bit, poly
  // takes it off again, so poly must have bit 8 set and a must start below 256. Example: 0x80
  // times 2 with 0x11B shifts to 0x100, which reduces to 0x1B.
  uint32_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    b >>= 1;
    a <<= 1;
    if (a & 0x100) a ^= poly;
  }
  return static_cast<uint8_t>(r);
}

// The initial Blowfish P-array and S-boxes: the hexadecimal digits of pi.
const uint32_t kBlowfishInit[18 + 4 * 256] = {
    0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89,
    0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917,
    0x9216D5D9, 0x8979FB1B, 0xD1310BA6, 0x98DFB5AC, 0x2FFD72DB, 0xD01ADFB7, 0xB8E1AFED, 0x6A267E96,
    0xBA7C9045, 0xF12C7F99, 0x24A19947, 0xB3916CF7, 0x0801F2E2, 0x858EFC16, 0x636920D8, 0x71574E69,
    0xA458FEA3, 0xF4933D7E, 0x0D95748F, 0x728EB658, 0x718BCD58, 0x82154AEE, 0x7B54A41D, 0xC25A59B5,
    0x9C30D539, 0x2AF26013, 0xC5D1B023, 0x286085F0, 0xCA417918, 0xB8DB38EF, 0x8E79DCB0, 0x603A180E,
    0x6C9E0E8B, 0xB01E8A3E, 0xD71577C1, 0xBD314B27, 0x78AF2FDA, 0x55605C60, 0xE65525F3, 0xAA55AB94,
    0x57489862, 0x63E81440, 0x55CA396A, 0x2AAB10B6, 0xB4CC5C34, 0x1141E8CE, 0xA15486AF, 0x7C72E993,
    0xB3EE1411, 0x636FBC2A, 0x2BA9C55D, 0x741831F6, 0xCE5C3E16, 0x9B87931E, 0xAFD6BA33, 0x6C24CF5C,
    0x7A325381, 0x28958677, 0x3B8F4898, 0x6B4BB9AF, 0xC4BFE81B, 0x66282193, 0x61D809CC, 0xFB21A991,
    0x487CAC60, 0x5DEC8032, 0xEF845D5D, 0xE98575B1, 0xDC262302, 0xEB651B88, 0x23893E81, 0xD396ACC5,
    0x0F6D6FF3, 0x83F44239, 0x2E0B4482, 0xA4842004, 0x69C8F04A, 0x9E1F9B5E, 0x21C66842, 0xF6E96C9A,
    0x670C9C61, 0xABD388F0, 0x6A51A0D2, 0xD8542F68, 0x960FA728, 0xAB5133A3, 0x6EEF0B6C, 0x137A3BE4,
    0xBA3BF050, 0x7EFB2A98, 0xA1F1651D, 0x39AF0176, 0x66CA593E, 0x82430E88, 0x8CEE8619, 0x456F9FB4,
    0x7D84A5C3, 0x3B8B5EBE, 0xE06F75D8, 0x85C12073, 0x401A449F, 0x56C16AA6, 0x4ED3AA62, 0x363F7706,
    0x1BFEDF72, 0x429B023D, 0x37D0D724, 0xD00A1248, 0xDB0FEAD3, 0x49F1C09B, 0x075372C9, 0x80991B7B,
    0x25D479D8, 0xF6E8DEF7, 0xE3FE501A, 0xB6794C3B, 0x976CE0BD, 0x04C006BA, 0xC1A94FB6, 0x409F60C4,
    0x5E5C9EC2, 0x196A2463, 0x68FB6FAF, 0x3E6C53B5, 0x1339B2EB, 0x3B52EC6F, 0x6DFC511F, 0x9B30952C,
    0xCC814544, 0xAF5EBD09, 0xBEE3D004, 0xDE334AFD, 0x660F2807, 0x192E4BB3, 0xC0CBA857, 0x45C8740F,
    0xD20B5F39, 0xB9D3FBDB, 0x5579C0BD, 0x1A60320A, 0xD6A100C6, 0x402C7279, 0x679F25FE, 0xFB1FA3CC,
    0x8EA5E9F8, 0xDB3222F8, 0x3C7516DF, 0xFD616B15, 0x2F501EC8, 0xAD0552AB, 0x323DB5FA, 0xFD238760,
    0x53317B48, 0x3E00DF82, 0x9E5C57BB, 0xCA6F8CA0, 0x1A87562E, 0xDF1769DB, 0xD542A8F6, 0x287EFFC3,
    0xAC6732C6, 0x8C4F5573, 0x695B27B0, 0xBBCA58C8, 0xE1FFA35D, 0xB8F011A0, 0x10FA3D98, 0xFD2183B8,
    0x4AFCB56C, 0x2DD1D35B, 0x9A53E479, 0xB6F84565, 0xD28E49BC, 0x4BFB9790, 0xE1DDF2DA, 0xA4CB7E33,
    0x62FB1341, 0xCEE4C6E8, 0xEF20CADA, 0x36774C01, 0xD07E9EFE, 0x2BF11FB4, 0x95DBDA4D, 0xAE909198,
    0xEAAD8E71, 0x6B93D5A0, 0xD08ED1D0, 0xAFC725E0, 0x8E3C5B2F, 0x8E7594B7, 0x8FF6E2FB, 0xF2122B64,
    0x8888B812, 0x900DF01C, 0x4FAD5EA0, 0x688FC31C, 0xD1CFF191, 0xB3A8C1AD, 0x2F2F2218, 0xBE0E1777,
    0xEA752DFE, 0x8B021FA1, 0xE5A0CC0F, 0xB56F74E8, 0x18ACF3D6, 0xCE89E299, 0xB4A84FE0, 0xFD13E0B7,
    0x7CC43B81, 0xD2ADA8D9, 0x165FA266, 0x80957705, 0x93CC7314, 0x211A1477, 0xE6AD2065, 0x77B5FA86,
    0xC75442F5, 0xFB9D35CF, 0xEBCDAF0C, 0x7B3E89A0, 0xD6411BD3, 0xAE1E7E49, 0x00250E2D, 0x2071B35E,
    0x226800BB, 0x57B8E0AF, 0x2464369B, 0xF009B91E, 0x5563911D, 0x59DFA6AA, 0x78C14389, 0xD95A537F,
    0x207D5BA2, 0x02E5B9C5, 0x83260376, 0x6295CFA9, 0x11C81968, 0x4E734A41, 0xB3472DCA, 0x7B14A94A,
    0x1B510052, 0x9A532915, 0xD60F573F, 0xBC9BC6E4, 0x2B60A476, 0x81E67400, 0x08BA6FB5, 0x571BE91F,
    0xF296EC6B, 0x2A0DD915, 0xB6636521, 0xE7B9F9B6, 0xFF34052E, 0xC5855664, 0x53B02D5D, 0xA99F8FA1,
    0x08BA4799, 0x6E85076A, 0x4B7A70E9, 0xB5B32944, 0xDB75092E, 0xC4192623, 0xAD6EA6B0, 0x49A7DF7D,
    0x9CEE60B8, 0x8FEDB266, 0xECAA8C71, 0x699A17FF, 0x5664526C, 0xC2B19EE1, 0x193602A5, 0x75094C29,
    0xA0591340, 0xE4183A3E, 0x3F54989A, 0x5B429D65, 0x6B8FE4D6, 0x99F73FD6, 0xA1D29C07, 0xEFE830F5,
    0x4D2D38E6, 0xF0255DC1, 0x4CDD2086, 0x8470EB26, 0x6382E9C6, 0x021ECC5E, 0x09686B3F, 0x3EBAEFC9,
    0x3C971814, 0x6B6A70A1, 0x687F3584, 0x52A0E286, 0xB79C5305, 0xAA500737, 0x3E07841C, 0x7FDEAE5C,
    0x8E7D44EC, 0x5716F2B8, 0xB03ADA37, 0xF0500C0D, 0xF01C1F04, 0x0200B3FF, 0xAE0CF51A, 0x3CB574B2,
    0x25837A58, 0xDC0921BD, 0xD19113F9, 0x7CA92FF6, 0x94324773, 0x22F54701, 0x3AE5E581, 0x37C2DADC,
    0xC8B57634, 0x9AF3DDA7, 0xA9446146, 0x0FD0030E, 0xECC8C73E, 0xA4751E41, 0xE238CD99, 0x3BEA0E2F,
    0x3280BBA1, 0x183EB331, 0x4E548B38, 0x4F6DB908, 0x6F420D03, 0xF60A04BF, 0x2CB81290, 0x24977C79,
    0x5679B072, 0xBCAF89AF, 0xDE9A771F, 0xD9930810, 0xB38BAE12, 0xDCCF3F2E, 0x5512721F, 0x2E6B7124,
    0x501ADDE6, 0x9F84CD87, 0x7A584718, 0x7408DA17, 0xBC9F9ABC, 0xE94B7D8C, 0xEC7AEC3A, 0xDB851DFA,
    0x63094366, 0xC464C3D2, 0xEF1C1847, 0x3215D908, 0xDD433B37, 0x24C2BA16, 0x12A14D43, 0x2A65C451,
    0x50940002, 0x133AE4DD, 0x71DFF89E, 0x10314E55, 0x81AC77D6, 0x5F11199B, 0x043556F1, 0xD7A3C76B,
    0x3C11183B, 0x5924A509, 0xF28FE6ED, 0x97F1FBFA, 0x9EBABF2C, 0x1E153C6E, 0x86E34570, 0xEAE96FB1,
    0x860E5E0A, 0x5A3E2AB3, 0x771FE71C, 0x4E3D06FA, 0x2965DCB9, 0x99E71D0F, 0x803E89D6, 0x5266C825,
    0x2E4CC978, 0x9C10B36A, 0xC6150EBA, 0x94E2EA78, 0xA5FC3C53, 0x1E0A2DF4, 0xF2F74EA7, 0x361D2B3D,
    0x1939260F, 0x19C27960, 0x5223A708, 0xF71312B6, 0xEBADFE6E, 0xEAC31F66, 0xE3BC4595, 0xA67BC883,
    0xB17F37D1, 0x018CFF28, 0xC332DDEF, 0xBE6C5AA5, 0x65582185, 0x68AB9802, 0xEECEA50F, 0xDB2F953B,
    0x2AEF7DAD, 0x5B6E2F84, 0x1521B628, 0x29076170, 0xECDD4775, 0x619F1510, 0x13CCA830, 0xEB61BD96,
    0x0334FE1E, 0xAA0363CF, 0xB5735C90, 0x4C70A239, 0xD59E9E0B, 0xCBAADE14, 0xEECC86BC, 0x60622CA7,
    0x9CAB5CAB, 0xB2F3846E, 0x648B1EAF, 0x19BDF0CA, 0xA02369B9, 0x655ABB50, 0x40685A32, 0x3C2AB4B3,
    0x319EE9D5, 0xC021B8F7, 0x9B540B19, 0x875FA099, 0x95F7997E, 0x623D7DA8, 0xF837889A, 0x97E32D77,
    0x11ED935F, 0x16681281, 0x0E358829, 0xC7E61FD6, 0x96DEDFA1, 0x7858BA99, 0x57F584A5, 0x1B227263,
    0x9B83C3FF, 0x1AC24696, 0xCDB30AEB, 0x532E3054, 0x8FD948E4, 0x6DBC3128, 0x58EBF2EF, 0x34C6FFEA,
    0xFE28ED61, 0xEE7C3C73, 0x5D4A14D9, 0xE864B7E3, 0x42105D14, 0x203E13E0, 0x45EEE2B6, 0xA3AAABEA,
    0xDB6C4F15, 0xFACB4FD0, 0xC742F442, 0xEF6ABBB5, 0x654F3B1D, 0x41CD2105, 0xD81E799E, 0x86854DC7,
    0xE44B476A, 0x3D816250, 0xCF62A1F2, 0x5B8D2646, 0xFC8883A0, 0xC1C7B6A3, 0x7F1524C3, 0x69CB7492,
    0x47848A0B, 0x5692B285, 0x095BBF00, 0xAD19489D, 0x1462B174, 0x23820E00, 0x58428D2A, 0x0C55F5EA,
    0x1DADF43E, 0x233F7061, 0x3372F092, 0x8D937E41, 0xD65FECF1, 0x6C223BDB, 0x7CDE3759, 0xCBEE7460,
    0x4085F2A7, 0xCE77326E, 0xA6078084, 0x19F8509E, 0xE8EFD855, 0x61D99735, 0xA969A7AA, 0xC50C06C2,
    0x5A04ABFC, 0x800BCADC, 0x9E447A2E, 0xC3453484, 0xFDD56705, 0x0E1E9EC9, 0xDB73DBD3, 0x105588CD,
    0x675FDA79, 0xE3674340, 0xC5C43465, 0x713E38D8, 0x3D28F89E, 0xF16DFF20, 0x153E21E7, 0x8FB03D4A,
    0xE6E39F2B, 0xDB83ADF7, 0xE93D5A68, 0x948140F7, 0xF64C261C, 0x94692934, 0x411520F7, 0x7602D4F7,
    0xBCF46B2E, 0xD4A20068, 0xD4082471, 0x3320F46A, 0x43B7D4B7, 0x500061AF, 0x1E39F62E, 0x97244546,
    0x14214F74, 0xBF8B8840, 0x4D95FC1D, 0x96B591AF, 0x70F4DDD3, 0x66A02F45, 0xBFBC09EC, 0x03BD9785,
    0x7FAC6DD0, 0x31CB8504, 0x96EB27B3, 0x55FD3941, 0xDA2547E6, 0xABCA0A9A, 0x28507825, 0x530429F4,
    0x0A2C86DA, 0xE9B66DFB, 0x68DC1462, 0xD7486900, 0x680EC0A4, 0x27A18DEE, 0x4F3FFEA2, 0xE887AD8C,
    0xB58CE006, 0x7AF4D6B6, 0xAACE1E7C, 0xD3375FEC, 0xCE78A399, 0x406B2A42, 0x20FE9E35, 0xD9F385B9,
    0xEE39D7AB, 0x3B124E8B, 0x1DC9FAF7, 0x4B6D1856, 0x26A36631, 0xEAE397B2, 0x3A6EFA74, 0xDD5B4332,
    0x6841E7F7, 0xCA7820FB, 0xFB0AF54E, 0xD8FEB397, 0x454056AC, 0xBA489527, 0x55533A3A, 0x20838D87,
    0xFE6BA9B7, 0xD096954B, 0x55A867BC, 0xA1159A58, 0xCCA92963, 0x99E1DB33, 0xA62A4A56, 0x3F3125F9,
    0x5EF47E1C, 0x9029317C, 0xFDF8E802, 0x04272F70, 0x80BB155C, 0x05282CE3, 0x95C11548, 0xE4C66D22,
    0x48C1133F, 0xC70F86DC, 0x07F9C9EE, 0x41041F0F, 0x404779A4, 0x5D886E17, 0x325F51EB, 0xD59BC0D1,
    0xF2BCC18F, 0x41113564, 0x257B7834, 0x602A9C60, 0xDFF8E8A3, 0x1F636C1B, 0x0E12B4C2, 0x02E1329E,
    0xAF664FD1, 0xCAD18115, 0x6B2395E0, 0x333E92E1, 0x3B240B62, 0xEEBEB922, 0x85B2A20E, 0xE6BA0D99,
    0xDE720C8C, 0x2DA2F728, 0xD0127845, 0x95B794FD, 0x647D0862, 0xE7CCF5F0, 0x5449A36F, 0x877D48FA,
    0xC39DFD27, 0xF33E8D1E, 0x0A476341, 0x992EFF74, 0x3A6F6EAB, 0xF4F8FD37, 0xA812DC60, 0xA1EBDDF8,
    0x991BE14C, 0xDB6E6B0D, 0xC67B5510, 0x6D672C37, 0x2765D43B, 0xDCD0E804, 0xF1290DC7, 0xCC00FFA3,
    0xB5390F92, 0x690FED0B, 0x667B9FFB, 0xCEDB7D9C, 0xA091CF0B, 0xD9155EA3, 0xBB132F88, 0x515BAD24,
    0x7B9479BF, 0x763BD6EB, 0x37392EB3, 0xCC115979, 0x8026E297, 0xF42E312D, 0x6842ADA7, 0xC66A2B3B,
    0x12754CCC, 0x782EF11C, 0x6A124237, 0xB79251E7, 0x06A1BBE6, 0x4BFB6350, 0x1A6B1018, 0x11CAEDFA,
    0x3D25BDD8, 0xE2E1C3C9, 0x44421659, 0x0A121386, 0xD90CEC6E, 0xD5ABEA2A, 0x64AF674E, 0xDA86A85F,
    0xBEBFE988, 0x64E4C3FE, 0x9DBC8057, 0xF0F7C086, 0x60787BF8, 0x6003604D, 0xD1FD8346, 0xF6381FB0,
    0x7745AE04, 0xD736FCCC, 0x83426B33, 0xF01EAB71, 0xB0804187, 0x3C005E5F, 0x77A057BE, 0xBDE8AE24,
    0x55464299, 0xBF582E61, 0x4E58F48F, 0xF2DDFDA2, 0xF474EF38, 0x8789BDC2, 0x5366F9C3, 0xC8B38E74,
    0xB475F255, 0x46FCD9B9, 0x7AEB2661, 0x8B1DDF84, 0x846A0E79, 0x915F95E2, 0x466E598E, 0x20B45770,
    0x8CD55591, 0xC902DE4C, 0xB90BACE1, 0xBB8205D0, 0x11A86248, 0x7574A99E, 0xB77F19B6, 0xE0A9DC09,
    0x662D09A1, 0xC4324633, 0xE85A1F02, 0x09F0BE8C, 0x4A99A025, 0x1D6EFE10, 0x1AB93D1D, 0x0BA5A4DF,
    0xA186F20F, 0x2868F169, 0xDCB7DA83, 0x573906FE, 0xA1E2CE9B, 0x4FCD7F52, 0x50115E01, 0xA70683FA,
    0xA002B5C4, 0x0DE6D027, 0x9AF88C27, 0x773F8641, 0xC3604C06, 0x61A806B5, 0xF0177A28, 0xC0F586E0,
    0x006058AA, 0x30DC7D62, 0x11E69ED7, 0x2338EA63, 0x53C2DD94, 0xC2C21634, 0xBBCBEE56, 0x90BCB6DE,
    0xEBFC7DA1, 0xCE591D76, 0x6F05E409, 0x4B7C0188, 0x39720A3D, 0x7C927C24, 0x86E3725F, 0x724D9DB9,
    0x1AC15BB4, 0xD39EB8FC, 0xED545578, 0x08FCA5B5, 0xD83D7CD3, 0x4DAD0FC4, 0x1E50EF5E, 0xB161E6F8,
    0xA28514D9, 0x6C51133C, 0x6FD5C7E7, 0x56E14EC4, 0x362ABFCE, 0xDDC6C837, 0xD79A3234, 0x92638212,
    0x670EFA8E, 0x406000E0, 0x3A39CE37, 0xD3FAF5CF, 0xABC27737, 0x5AC52D1B, 0x5CB0679E, 0x4FA33742,
    0xD3822740, 0x99BC9BBE, 0xD5118E9D, 0xBF0F7315, 0xD62D1C7E, 0xC700C47B, 0xB78C1B6B, 0x21A19045,
    0xB26EB1BE, 0x6A366EB4, 0x5748AB2F, 0xBC946E79, 0xC6A376D2, 0x6549C2C8, 0x530FF8EE, 0x468DDE7D,
    0xD5730A1D, 0x4CD04DC6, 0x2939BBDB, 0xA9BA4650, 0xAC9526E8, 0xBE5EE304, 0xA1FAD5F0, 0x6A2D519A,
    0x63EF8CE2, 0x9A86EE22, 0xC089C2B8, 0x43242EF6, 0xA51E03AA, 0x9CF2D0A4, 0x83C061BA, 0x9BE96A4D,
    0x8FE51550, 0xBA645BD6, 0x2826A2F9, 0xA73A3AE1, 0x4BA99586, 0xEF5562E9, 0xC72FEFD3, 0xF752F7DA,
    0x3F046F69, 0x77FA0A59, 0x80E4A915, 0x87B08601, 0x9B09E6AD, 0x3B3EE593, 0xE990FD5A, 0x9E34D797,
    0x2CF0B7D9, 0x022B8B51, 0x96D5AC3A, 0x017DA67D, 0xD1CF3ED6, 0x7C7D2D28, 0x1F9F25CF, 0xADF2B89B,
    0x5AD6B472, 0x5A88F54C, 0xE029AC71, 0xE019A5E6, 0x47B0ACFD, 0xED93FA9B, 0xE8D3C48D, 0x283B57CC,
    0xF8D56629, 0x79132E28, 0x785F0191, 0xED756055, 0xF7960E44, 0xE3D35E8C, 0x15056DD4, 0x88F46DBA,
    0x03A16125, 0x0564F0BD, 0xC3EB9E15, 0x3C9057A2, 0x97271AEC, 0xA93A072A, 0x1B3F6D9B, 0x1E6321F5,
    0xF59C66FB, 0x26DCF319, 0x7533D928, 0xB155FDF5, 0x03563482, 0x8ABA3CBB, 0x28517711, 0xC20AD9F8,
    0xABCC5167, 0xCCAD925F, 0x4DE81751, 0x3830DC8E, 0x379D5862, 0x9320F991, 0xEA7A90C2, 0xFB3E7BCE,
    0x5121CE64, 0x774FBE32, 0xA8B6E37E, 0xC3293D46, 0x48DE5369, 0x6413E680, 0xA2AE0810, 0xDD6DB224,
    0x69852DFD, 0x09072166, 0xB39A460A, 0x6445C0DD, 0x586CDECF, 0x1C20C8AE, 0x5BBEF7DD, 0x1B588D40,
    0xCCD2017F, 0x6BB4E3BB, 0xDDA26A7E, 0x3A59FF45, 0x3E350A44, 0xBCB4CDD5, 0x72EACEA8, 0xFA6484BB,
    0x8D6612AE, 0xBF3C6F47, 0xD29BE463, 0x542F5D9E, 0xAEC2771B, 0xF64E6370, 0x740E0D8D, 0xE75B1357,
    0xF8721671, 0xAF537D5D, 0x4040CB08, 0x4EB4E2CC, 0x34D2466A, 0x0115AF84, 0xE1B00428, 0x95983A1D,
    0x06B89FB4, 0xCE6EA048, 0x6F3F3B82, 0x3520AB82, 0x011A1D4B, 0x277227F8, 0x611560B1, 0xE7933FDC,
    0xBB3A792B, 0x344525BD, 0xA08839E1, 0x51CE794B, 0x2F32C9B7, 0xA01FBAC9, 0xE01CC87E, 0xBCC7D1F6,
    0xCF0111C3, 0xA1E8AAC7, 0x1A908749, 0xD44FBD9A, 0xD0DADECB, 0xD50ADA38, 0x0339C32A, 0xC6913667,
    0x8DF9317C, 0xE0B12B4F, 0xF79E59B7, 0x43F5BB3A, 0xF2D519FF, 0x27D9459C, 0xBF97222C, 0x15E6FC2A,
    0x0F91FC71, 0x9B941525, 0xFAE59361, 0xCEB69CEB, 0xC2A86459, 0x12BAA8D1, 0xB6C1075E, 0xE3056A0C,
    0x10D25065, 0xCB03A442, 0xE0EC6E0E, 0x1698DB3B, 0x4C98A0BE, 0x3278E964, 0x9F1F9532, 0xE0D392DF,
    0xD3A0342B, 0x8971F21E, 0x1B0A7441, 0x4BA3348C, 0xC5BE7120, 0xC37632D8, 0xDF359F8D, 0x9B992F2E,
    0xE60B6F47, 0x0FE3F11D, 0xE54CDA54, 0x1EDAD891, 0xCE6279CF, 0xCD3E7E6F, 0x1618B166, 0xFD2C1D05,
    0x848FD2C5, 0xF6FB2299, 0xF523F357, 0xA6327623, 0x93A83531, 0x56CCCD02, 0xACF08162, 0x5A75EBB5,
    0x6E163697, 0x88D273CC, 0xDE966292, 0x81B949D0, 0x4C50901B, 0x71C65614, 0xE6C6C7BD, 0x327A140A,
    0x45E1D006, 0xC3F27B9A, 0xC9AA53FD, 0x62A80F00, 0xBB25BFE2, 0x35BDD2F6, 0x71126905, 0xB2040222,
    0xB6CBCF7C, 0xCD769C2B, 0x53113EC0, 0x1640E3D3, 0x38ABBD60, 0x2547ADF0, 0xBA38209C, 0xF746CE76,
    0x77AFA1C5, 0x20756060, 0x85CBFE4E, 0x8AE88DD8, 0x7AAAF9B0, 0x4CF9AA7E, 0x1948C25C, 0x02FB8A8C,
    0x01C36AE4, 0xD6EBE1F9, 0x90D4F869, 0xA65CDEA0, 0x3F09252D, 0xC208E69F, 0xB74E6132, 0xCE77E25B,
    0x578FDFE3, 0x3AC372E6,
};

// The Square S-box (field polynomial 1F5 hexadecimal, inverse then affine map).
const uint8_t kSquareSe[256] = {
    0xB1, 0xCE, 0xC3, 0x95, 0x5A, 0xAD, 0xE7, 0x02, 0x4D, 0x44, 0xFB, 0x91, 0x0C, 0x87, 0xA1, 0x50,
    0xCB, 0x67, 0x54, 0xDD, 0x46, 0x8F, 0xE1, 0x4E, 0xF0, 0xFD, 0xFC, 0xEB, 0xF9, 0xC4, 0x1A, 0x6E,
    0x5E, 0xF5, 0xCC, 0x8D, 0x1C, 0x56, 0x43, 0xFE, 0x07, 0x61, 0xF8, 0x75, 0x59, 0xFF, 0x03, 0x22,
    0x8A, 0xD1, 0x13, 0xEE, 0x88, 0x00, 0x0E, 0x34, 0x15, 0x80, 0x94, 0xE3, 0xED, 0xB5, 0x53, 0x23,
    0x4B, 0x47, 0x17, 0xA7, 0x90, 0x35, 0xAB, 0xD8, 0xB8, 0xDF, 0x4F, 0x57, 0x9A, 0x92, 0xDB, 0x1B,
    0x3C, 0xC8, 0x99, 0x04, 0x8E, 0xE0, 0xD7, 0x7D, 0x85, 0xBB, 0x40, 0x2C, 0x3A, 0x45, 0xF1, 0x42,
    0x65, 0x20, 0x41, 0x18, 0x72, 0x25, 0x93, 0x70, 0x36, 0x05, 0xF2, 0x0B, 0xA3, 0x79, 0xEC, 0x08,
    0x27, 0x31, 0x32, 0xB6, 0x7C, 0xB0, 0x0A, 0x73, 0x5B, 0x7B, 0xB7, 0x81, 0xD2, 0x0D, 0x6A, 0x26,
    0x9E, 0x58, 0x9C, 0x83, 0x74, 0xB3, 0xAC, 0x30, 0x7A, 0x69, 0x77, 0x0F, 0xAE, 0x21, 0xDE, 0xD0,
    0x2E, 0x97, 0x10, 0xA4, 0x98, 0xA8, 0xD4, 0x68, 0x2D, 0x62, 0x29, 0x6D, 0x16, 0x49, 0x76, 0xC7,
    0xE8, 0xC1, 0x96, 0x37, 0xE5, 0xCA, 0xF4, 0xE9, 0x63, 0x12, 0xC2, 0xA6, 0x14, 0xBC, 0xD3, 0x28,
    0xAF, 0x2F, 0xE6, 0x24, 0x52, 0xC6, 0xA0, 0x09, 0xBD, 0x8C, 0xCF, 0x5D, 0x11, 0x5F, 0x01, 0xC5,
    0x9F, 0x3D, 0xA2, 0x9B, 0xC9, 0x3B, 0xBE, 0x51, 0x19, 0x1F, 0x3F, 0x5C, 0xB2, 0xEF, 0x4A, 0xCD,
    0xBF, 0xBA, 0x6F, 0x64, 0xD9, 0xF3, 0x3E, 0xB4, 0xAA, 0xDC, 0xD5, 0x06, 0xC0, 0x7E, 0xF6, 0x66,
    0x6C, 0x84, 0x71, 0x38, 0xB9, 0x1D, 0x7F, 0x9D, 0x48, 0x8B, 0x2A, 0xDA, 0xA5, 0x33, 0x82, 0x39,
    0xD6, 0x78, 0x86, 0xFA, 0xE4, 0x2B, 0xA9, 0x1E, 0x89, 0x60, 0x6B, 0xEA, 0x55, 0x4C, 0xF7, 0xE2,
};

// ---- Rijndael ---------------------------------------------------------------
// Columns are little-endian words: byte r of a column word is row r.

struct AesTables {
  // The S-box and its inverse si, for the last rounds and the key schedule. The larger tables
  // below are derived from these two.
  uint8_t s[256];
  uint8_t si[256];
  // te[r][x] is the contribution of byte x in row r to a whole output column, with the S-box and
  // the column mixing already applied; td is the same for deciphering with the inverse S-box. Four
  // lookups and xors therefore replace both steps.
  uint32_t te[4][256];
  uint32_t td[4][256];
  AesTables() {
    uint8_t exp[256], log[256] = {};
    uint8_t x = 1;
    // Walks the powers of 3, which reach all 255 nonzero field elements: x ^ 2x is 3x, giving 1,
    // 3, 5, 15 and so on. log is the reverse lookup.
    for (int i = 0; i < 255; ++i) {
      exp[i] = x;
      log[x] = static_cast<uint8_t>(i);
      x = static_cast<uint8_t>(x ^ GMul(x, 2, 0x11B));
    }
    for (int i = 0; i < 256; ++i) {
      // The inverse of 3^n is 3^(255-n). For i = 3 the log is 1, so the inverse is exp[254] =
      // 0xF6. The modulo is for i = 1, whose log of 0 would otherwise index the unset exp[255].
      // Zero has no inverse and maps to 0.
      uint8_t inv = i ? exp[(255 - log[i]) % 255] : 0;
      uint8_t v = inv;
      // The affine step xors the inverse with its own rotations by 1 to 4 bits, then with 0x63.
      // For i = 1 that is 1 ^ 2 ^ 4 ^ 8 ^ 16 = 0x1F, and the result is 0x7C.
      for (int k = 1; k <= 4; ++k) v ^= static_cast<uint8_t>((inv << k) | (inv >> (8 - k)));
      v ^= 0x63;
      s[i] = v;
      si[v] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 256; ++i) {
      uint32_t a = s[i], b = si[i];
      // The bytes from low to high are 2a, a, a, 3a: the mixing column for row 0. For i = 0, a is
      // 0x63 and the word is 0xA56363C6.
      uint32_t e = GMul(a, 2, 0x11B) | (a << 8) | (a << 16) | (uint32_t(GMul(a, 3, 0x11B)) << 24);
      // The inverse mixing column for row 0, with factors 14, 9, 13 and 11 from low byte to high.
      uint32_t d = GMul(b, 14, 0x11B) | (uint32_t(GMul(b, 9, 0x11B)) << 8) |
                   (uint32_t(GMul(b, 13, 0x11B)) << 16) | (uint32_t(GMul(b, 11, 0x11B)) << 24);
      // The mixing matrix is circulant, so the columns for the other rows are rotations of the
      // first. Row 1 for i = 0 is 0x6363C6A5.
      for (int r = 0; r < 4; ++r) {
        te[r][i] = Rol(e, 8 * r);
        td[r][i] = Rol(d, 8 * r);
      }
    }
  }
};

// The local static is built on the first call, and the language makes concurrent first calls wait
// for it. The other table accessors below work the same way.
const AesTables& Aes() {
  static const AesTables t;
  return t;
}

inline uint32_t SubWord(const AesTables& t, uint32_t w) {
  return t.s[w & 255] | (uint32_t(t.s[(w >> 8) & 255]) << 8) |
         (uint32_t(t.s[(w >> 16) & 255]) << 16) | (uint32_t(t.s[w >> 24]) << 24);
}

}  // namespace

// Builds two schedules side by side: up to 60 words for enciphering, and from word 60 on the
// transformed keys in reverse order for deciphering. The decipher methods rely on that fixed
// offset, whatever the number of rounds.
void TCipher_Rijndael::Init(const void* key, int32_t size, const void* ivSource) {
  StartInit(size);
  const AesTables& t = Aes();
  // The clamped key size picks the variant: up to 16 bytes gives 10 rounds, 17 to 24 gives 12, and
  // more gives 14.
  int32_t nk = size <= 16 ? 4 : size <= 24 ? 6 : 8;
  rounds_ = nk + 6;
  uint8_t padded[32] = {};
  // A key shorter than its variant is filled up with zero bytes. A 20-byte key becomes 24 bytes
  // with four zeros at the end, so it equals the same key written with those zeros.
  if (size > 0) memcpy(padded, key, size);
  auto* ek = reinterpret_cast<uint32_t*>(Schedule());
  auto* dk = ek + 60;
  // One four-word round key per round and one for the initial xor: 44, 52 or 60 words.
  const int32_t total = 4 * (rounds_ + 1);
  for (int i = 0; i < nk; ++i) ek[i] = LoadLE(padded + 4 * i);
  uint32_t rcon = 1;
  if (nk < 8) {
    for (int i = nk; i < total; ++i) {
      uint32_t w = ek[i - 1];
      if (i % nk == 0) {
        // In a little-endian word, rotating right by 8 moves each byte up one row, and rcon lands
        // in row 0. rcon doubles in the field, so after 0x80 comes 0x1B.
        w = SubWord(t, Ror(w, 8)) ^ rcon;
        rcon = GMul(rcon, 2, 0x11B);
      }
      ek[i] = ek[i - nk] ^ w;
    }
  } else {
    // The stored 32-byte schedule: the whole group chains before k4 takes
    // SubWord(k3), and k5..k7 chain once more after it.
    uint32_t k[8];
    // k carries the whole group of eight words from pass to pass, because the second half is
    // changed by two separate steps and the stored words alone are not the place to do that.
    memcpy(k, ek, sizeof(k));
    for (int i = 8; i < total; i += 8) {
      k[0] ^= SubWord(t, Ror(k[7], 8)) ^ rcon;
      rcon = GMul(rcon, 2, 0x11B);
      // This runs through k[7] before the SubWord step, so k[4] to k[7] are chained here and k[5]
      // to k[7] again below. Stored data depends on this order; stopping at k[3] would give
      // another key schedule.
      for (int j = 1; j < 8; ++j) k[j] ^= k[j - 1];
      k[4] ^= SubWord(t, k[3]);
      for (int j = 5; j < 8; ++j) k[j] ^= k[j - 1];
      // The last group starts at word 56 of 60, so the bound stores just its first four words.
      for (int j = 0; j < 8 && i + j < total; ++j) ek[i + j] = k[j];
    }
    memset(k, 0, sizeof(k));
  }
  // Equivalent inverse cipher: round keys in reverse, inner ones inverse-mixed.
  for (int r = 0; r <= rounds_; ++r) {
    for (int j = 0; j < 4; ++j) {
      // Key r of the deciphering order is key rounds_ - r of the enciphering order. The first and
      // last are copied as they are. For the inner ones td needs the inverse mixing alone; since
      // td applies the inverse S-box first, going through s beforehand cancels it.
      uint32_t w = ek[4 * (rounds_ - r) + j];
      if (r > 0 && r < rounds_)
        w = t.td[0][t.s[w & 255]] ^ t.td[1][t.s[(w >> 8) & 255]] ^ t.td[2][t.s[(w >> 16) & 255]] ^
            t.td[3][t.s[w >> 24]];
      dk[4 * r + j] = w;
    }
  }
  memset(padded, 0, sizeof(padded));
  // Comes last because, without a given IV, it enciphers a block and so needs rounds_ and the
  // finished schedule.
  FinishInit(ivSource);
}

namespace {

// The rounds with their count fixed at compile time, so the loop unrolls and
// the round-key offsets become constants.
template <int kRounds>
void AesEncipher(const AesTables& t, const uint32_t* rk, uint8_t* p) {
  uint32_t s0 = LoadLE(p) ^ rk[0], s1 = LoadLE(p + 4) ^ rk[1];
  uint32_t s2 = LoadLE(p + 8) ^ rk[2], s3 = LoadLE(p + 12) ^ rk[3];
  const uint32_t *T0 = t.te[0], *T1 = t.te[1], *T2 = t.te[2], *T3 = t.te[3];
#pragma GCC unroll 16
  for (int r = 1; r < kRounds; ++r) {
    const uint32_t* k = rk + 4 * r;
    // Column 0 takes row 0 from s0, row 1 from s1, row 2 from s2 and row 3 from s3: that choice is
    // the row shift. The new columns go to t0..t3 because each old column is still needed by the
    // other three.
    uint32_t t0 = T0[s0 & 255] ^ T1[(s1 >> 8) & 255] ^ T2[(s2 >> 16) & 255] ^ T3[s3 >> 24] ^ k[0];
    uint32_t t1 = T0[s1 & 255] ^ T1[(s2 >> 8) & 255] ^ T2[(s3 >> 16) & 255] ^ T3[s0 >> 24] ^ k[1];
    uint32_t t2 = T0[s2 & 255] ^ T1[(s3 >> 8) & 255] ^ T2[(s0 >> 16) & 255] ^ T3[s1 >> 24] ^ k[2];
    uint32_t t3 = T0[s3 & 255] ^ T1[(s0 >> 8) & 255] ^ T2[(s1 >> 16) & 255] ^ T3[s2 >> 24] ^ k[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  // The last round has no column mixing, so it uses the plain S-box instead of the tables, with
  // the same row shift.
  const uint32_t* k = rk + 4 * kRounds;
  const uint8_t* S = t.s;
  auto last = [S](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return S[a & 255] | (uint32_t(S[(b >> 8) & 255]) << 8) | (uint32_t(S[(c >> 16) & 255]) << 16) |
           (uint32_t(S[d >> 24]) << 24);
  };
  StoreLE(p, last(s0, s1, s2, s3) ^ k[0]);
  StoreLE(p + 4, last(s1, s2, s3, s0) ^ k[1]);
  StoreLE(p + 8, last(s2, s3, s0, s1) ^ k[2]);
  StoreLE(p + 12, last(s3, s0, s1, s2) ^ k[3]);
}

template <int kRounds>
void AesDecipher(const AesTables& t, const uint32_t* rk, uint8_t* p) {
  uint32_t s0 = LoadLE(p) ^ rk[0], s1 = LoadLE(p + 4) ^ rk[1];
  uint32_t s2 = LoadLE(p + 8) ^ rk[2], s3 = LoadLE(p + 12) ^ rk[3];
  const uint32_t *T0 = t.td[0], *T1 = t.td[1], *T2 = t.td[2], *T3 = t.td[3];
#pragma GCC unroll 16
  for (int r = 1; r < kRounds; ++r) {
    const uint32_t* k = rk + 4 * r;
    // The row shift goes the other way here: column 0 takes row 1 from s3 and row 3 from s1. The
    // keys have been inverse-mixed in Init, which lets this round have the same shape as the
    // enciphering one.
    uint32_t t0 = T0[s0 & 255] ^ T1[(s3 >> 8) & 255] ^ T2[(s2 >> 16) & 255] ^ T3[s1 >> 24] ^ k[0];
    uint32_t t1 = T0[s1 & 255] ^ T1[(s0 >> 8) & 255] ^ T2[(s3 >> 16) & 255] ^ T3[s2 >> 24] ^ k[1];
    uint32_t t2 = T0[s2 & 255] ^ T1[(s1 >> 8) & 255] ^ T2[(s0 >> 16) & 255] ^ T3[s3 >> 24] ^ k[2];
    uint32_t t3 = T0[s3 & 255] ^ T1[(s2 >> 8) & 255] ^ T2[(s1 >> 16) & 255] ^ T3[s0 >> 24] ^ k[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  const uint32_t* k = rk + 4 * kRounds;
  const uint8_t* S = t.si;
  // The inverse S-box without mixing, matching the outermost keys, which Init copied unchanged.
  auto last = [S](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return S[a & 255] | (uint32_t(S[(b >> 8) & 255]) << 8) | (uint32_t(S[(c >> 16) & 255]) << 16) |
           (uint32_t(S[d >> 24]) << 24);
  };
  StoreLE(p, last(s0, s3, s2, s1) ^ k[0]);
  StoreLE(p + 4, last(s1, s0, s3, s2) ^ k[1]);
  StoreLE(p + 8, last(s2, s1, s0, s3) ^ k[2]);
  StoreLE(p + 12, last(s3, s2, s1, s0) ^ k[3]);
}

#ifdef ADB_AES_INSTRUCTIONS
// The same rounds on the AES instructions. A round key's 16 bytes in memory
// are the state bytes they are xored into, which is the order the
// instructions use; the decryption keys are already those of the equivalent
// inverse cipher that AESDEC expects.
__attribute__((target("aes,sse4.1"))) void AesNiEncipher(const uint32_t* rk, int rounds,
                                                         uint8_t* p) {
  const auto* k = reinterpret_cast<const __m128i*>(rk);
  // Unaligned loads, since callers may pass a block at any address. Round key 0 is xored in before
  // the first round.
  __m128i s =
      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_loadu_si128(k));
  for (int r = 1; r < rounds; ++r) s = _mm_aesenc_si128(s, _mm_loadu_si128(k + r));
  s = _mm_aesenclast_si128(s, _mm_loadu_si128(k + rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), s);
}

__attribute__((target("aes,sse4.1"))) void AesNiDecipher(const uint32_t* rk, int rounds,
                                                         uint8_t* p) {
  const auto* k = reinterpret_cast<const __m128i*>(rk);
  __m128i s =
      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_loadu_si128(k));
  for (int r = 1; r < rounds; ++r) s = _mm_aesdec_si128(s, _mm_loadu_si128(k + r));
  // The final round leaves out the inverse mixing, and its key is one of the two that Init did not
  // transform.
  s = _mm_aesdeclast_si128(s, _mm_loadu_si128(k + rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), s);
}

// CTS: C = E(P ^ F), F = C ^ F; CBC: F = C. One block after the other, as
// the chaining demands. The chain is as long as the rounds and no longer:
// the next block's input is C ^ Q with Q = its plaintext ^ key 0 (CTS: ^ the
// feedback before C as well), known before C is, so the last round takes Q
// into its key (AESENCLAST ends with that xor) and hands over the next input
// directly; C and the feedback come from it beside the chain.
struct TAesNiChain {
  // Points at the caller's array of round keys 0..rounds, which has to outlive the chain.
  const __m128i* key;
  int rounds;
  bool cts;
  // The feedback after the last finished block. Callers load it at the start and store it back at
  // the end, which lets the next call continue the chain.
  __m128i f;

  // The input of a block from its plaintext, as the chain's first block takes it.
  __attribute__((target("aes,sse4.1"))) __m128i Start(__m128i plain) const {
    return _mm_xor_si128(_mm_xor_si128(plain, f), key[0]);
  }
  // Every round but the last.
  __attribute__((target("aes,sse4.1"))) __m128i Rounds(__m128i s) const {
    for (int r = 1; r < rounds; ++r) s = _mm_aesenc_si128(s, key[r]);
    return s;
  }
  // The last round of a block whose rounds gave s, with the plaintext of the
  // block after it: answers that block's input and sets c to this one's cipher.
  __attribute__((target("aes,sse4.1"))) __m128i Next(__m128i s, __m128i nextPlain, __m128i& c) {
    // For CTS the next input is nextPlain ^ C ^ f ^ key 0, and all of it but C is known already;
    // that known part is q. For CBC f drops out.
    const __m128i q = _mm_xor_si128(nextPlain, cts ? _mm_xor_si128(f, key[0]) : key[0]);
    const __m128i next = _mm_aesenclast_si128(s, _mm_xor_si128(key[rounds], q));
    c = _mm_xor_si128(next, q);
    // Has to follow the computation of q, which needs the feedback from before this block.
    f = cts ? _mm_xor_si128(c, f) : c;
    return next;
  }
  // The last round of the last block.
  __attribute__((target("aes,sse4.1"))) __m128i Last(__m128i s) {
    const __m128i c = _mm_aesenclast_si128(s, key[rounds]);
    f = cts ? _mm_xor_si128(c, f) : c;
    return c;
  }
};

__attribute__((target("aes,sse4.1"))) int32_t AesNiEncipherChain(const uint32_t* rk, int rounds,
                                                                 bool cts, uint8_t* data,
                                                                 int32_t size, uint8_t* feedback) {
  const auto* k = reinterpret_cast<const __m128i*>(rk);
  __m128i key[15];
  // At most 14 rounds, so 15 keys fill the local array.
  for (int r = 0; r <= rounds; ++r) key[r] = _mm_loadu_si128(k + r);
  const int32_t blocks = size / 16;
  // Without a whole block there is nothing to do, and the store after the loop would land before
  // the buffer.
  if (blocks == 0) return 0;
  TAesNiChain chain{key, rounds, cts, _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback))};
  auto* p = reinterpret_cast<__m128i*>(data);
  __m128i s = chain.Start(_mm_loadu_si128(p));
  // Block i + 1 is read before block i is written, and the last block is left for Last, as it has
  // no successor. A size of 40 gives two blocks: one pass here, one final store, and 32 as the
  // answer.
  for (int32_t i = 0; i + 1 < blocks; ++i) {
    __m128i c;
    s = chain.Next(chain.Rounds(s), _mm_loadu_si128(p + i + 1), c);
    _mm_storeu_si128(p + i, c);
  }
  _mm_storeu_si128(p + blocks - 1, chain.Last(chain.Rounds(s)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), chain.f);
  // A remainder shorter than a block is not counted; the base class handles it as a tail.
  return blocks * 16;
}

// The same twice over, each pass with its own feedback. The second pass of a
// block waits only for the first pass of that block, and the next block's
// first pass only for this one's: the processor runs the two chains side by
// side, the second one block behind, as the second pass's last round wants
// the first pass's cipher of the block after.
__attribute__((target("aes,sse4.1"))) void AesNiEncipherChainTwice(const uint32_t* rk, int rounds,
                                                                   bool cts, uint8_t* data,
                                                                   int32_t size, uint8_t* first,
                                                                   uint8_t* second) {
  const auto* k = reinterpret_cast<const __m128i*>(rk);
  __m128i key[15];
  for (int r = 0; r <= rounds; ++r) key[r] = _mm_loadu_si128(k + r);
  const int32_t blocks = size / 16;
  // An empty run leaves both feedbacks as they were. The code below reads the first block
  // unconditionally.
  if (blocks == 0) return;
  TAesNiChain one{key, rounds, cts, _mm_loadu_si128(reinterpret_cast<const __m128i*>(first))};
  TAesNiChain two{key, rounds, cts, _mm_loadu_si128(reinterpret_cast<const __m128i*>(second))};
  auto* p = reinterpret_cast<__m128i*>(data);
  // c1: the first pass's cipher of block i, the second pass's plaintext.
  __m128i s1 = one.Start(_mm_loadu_si128(p)), c1;
  // Next looks one block ahead, so a single block has to be closed with Last instead.
  if (blocks == 1) {
    c1 = one.Last(one.Rounds(s1));
  } else {
    s1 = one.Next(one.Rounds(s1), _mm_loadu_si128(p + 1), c1);
  }
  // The second pass takes the first pass's cipher as its plaintext and starts from its own
  // feedback.
  __m128i s2 = two.Start(c1);
  for (int32_t i = 0; i + 1 < blocks; ++i) {
    // The first pass runs block i + 1, the second block i.
    __m128i nextC1, c2;
    // With three blocks, i = 0 reads block 2 and finishes the first pass of block 1; i = 1 has no
    // further plaintext and closes the first pass with block 2. Reads stay two blocks ahead of the
    // write to block i, so working in place is fine.
    if (i + 2 < blocks)
      s1 = one.Next(one.Rounds(s1), _mm_loadu_si128(p + i + 2), nextC1);
    else
      nextC1 = one.Last(one.Rounds(s1));
    s2 = two.Next(two.Rounds(s2), nextC1, c2);
    _mm_storeu_si128(p + i, c2);
  }
  // The loop stops one block short for the second pass, which ends here; the first pass is already
  // complete.
  _mm_storeu_si128(p + blocks - 1, two.Last(two.Rounds(s2)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(first), one.f);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(second), two.f);
}

// kLanes buffers enciphered side by side, each in its own chain. One chain
// waits for every round of the block before; kLanes chains give the AES unit
// independent blocks to overlap, as the deciphering below does within one
// buffer.
template <int kLanes>
__attribute__((target("aes,sse4.1"))) void AesNiEncipherLanes(const __m128i* key, int rounds,
                                                              bool cts,
                                                              const uint8_t* const* sources,
                                                              uint8_t* const* dests, int32_t size,
                                                              uint8_t* feedbacks) {
  auto* fbs = reinterpret_cast<__m128i*>(feedbacks);
  __m128i f[kLanes];
  // Lane l owns the 16 feedback bytes at position l, both here and when they are stored back at
  // the end.
  for (int l = 0; l < kLanes; ++l) f[l] = _mm_loadu_si128(fbs + l);
  for (int32_t done = 0; done + 16 <= size; done += 16) {
    __m128i s[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      // Each lane's block is loaded before its output is stored, so a lane's source and
      // destination may be the same buffer.
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[l] + done));
      s[l] = _mm_xor_si128(_mm_xor_si128(p, f[l]), key[0]);
    }
    // The lanes are the inner loop on purpose: each instruction in it works on a different block,
    // so none waits for the one before. Swapping the loops would keep the result but lose the
    // overlap.
    for (int r = 1; r < rounds; ++r)
      for (int l = 0; l < kLanes; ++l) s[l] = _mm_aesenc_si128(s[l], key[r]);
    for (int l = 0; l < kLanes; ++l) {
      s[l] = _mm_aesenclast_si128(s[l], key[rounds]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dests[l] + done), s[l]);
      // s[l] is now the ciphertext. CTS folds it into the old feedback, CBC replaces the feedback
      // with it.
      f[l] = cts ? _mm_xor_si128(s[l], f[l]) : s[l];
    }
  }
  for (int l = 0; l < kLanes; ++l) _mm_storeu_si128(fbs + l, f[l]);
}

// Groups of eight, then four, two and one buffer.
__attribute__((target("aes,sse4.1"))) void AesNiEncipherChains(const uint32_t* rk, int rounds,
                                                               bool cts,
                                                               const uint8_t* const* sources,
                                                               uint8_t* const* dests, int32_t count,
                                                               int32_t size, uint8_t* feedbacks) {
  const auto* k = reinterpret_cast<const __m128i*>(rk);
  __m128i key[15];
  for (int r = 0; r <= rounds; ++r) key[r] = _mm_loadu_si128(k + r);
  int32_t i = 0;
  // A count of 15 runs as 8, 4, 2 and 1. After this loop at most seven buffers are left, so one
  // test per smaller group is enough. The feedback pointer moves along with the buffers, 16 bytes
  // for each.
  for (; i + 8 <= count; i += 8)
    AesNiEncipherLanes<8>(key, rounds, cts, sources + i, dests + i, size, feedbacks + 16 * i);
  if (i + 4 <= count) {
    AesNiEncipherLanes<4>(key, rounds, cts, sources + i, dests + i, size, feedbacks + 16 * i);
    i += 4;
  }
  if (i + 2 <= count) {
    AesNiEncipherLanes<2>(key, rounds, cts, sources + i, dests + i, size, feedbacks + 16 * i);
    i += 2;
  }
  if (i < count)
    AesNiEncipherLanes<1>(key, rounds, cts, sources + i, dests + i, size, feedbacks + 16 * i);
}

// Deciphering needs only each block's own ciphertext, so eight blocks go
// through the rounds side by side and the chaining is applied after.
__attribute__((target("aes,sse4.1"))) int32_t AesNiDecipherChain(const uint32_t* rk, int rounds,
                                                                 bool cts, uint8_t* data,
                                                                 int32_t size, uint8_t* feedback) {
  const auto* k = reinterpret_cast<const __m128i*>(rk);
  __m128i key[15];
  for (int r = 0; r <= rounds; ++r) key[r] = _mm_loadu_si128(k + r);
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
  int32_t done = 0;
  // Groups of 128 bytes, then single blocks: a size of 176 takes one group and three singles.
  for (; done + 128 <= size; done += 128) {
    auto* p = reinterpret_cast<__m128i*>(data + done);
    __m128i c[8], s[8];
    for (int j = 0; j < 8; ++j) {
      // The ciphertext is kept in c because the store below overwrites it, while the feedback for
      // the following block is still made from it.
      c[j] = _mm_loadu_si128(p + j);
      s[j] = _mm_xor_si128(c[j], key[0]);
    }
    for (int r = 1; r < rounds; ++r)
      for (int j = 0; j < 8; ++j) s[j] = _mm_aesdec_si128(s[j], key[r]);
    for (int j = 0; j < 8; ++j) {
      // The blocks leave the rounds together, but the feedback runs through them in order, so this
      // loop has to go from the first block to the last.
      _mm_storeu_si128(p + j, _mm_xor_si128(_mm_aesdeclast_si128(s[j], key[rounds]), f));
      f = cts ? _mm_xor_si128(c[j], f) : c[j];
    }
  }
  for (; done + 16 <= size; done += 16) {
    auto* p = reinterpret_cast<__m128i*>(data + done);
    const __m128i c = _mm_loadu_si128(p);
    __m128i s = _mm_xor_si128(c, key[0]);
    for (int r = 1; r < rounds; ++r) s = _mm_aesdec_si128(s, key[r]);
    _mm_storeu_si128(p, _mm_xor_si128(_mm_aesdeclast_si128(s, key[rounds]), f));
    f = cts ? _mm_xor_si128(c, f) : c;
  }
  // Stored even if no block was done, in which case the bytes are unchanged.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
  return done;
}

// The same deciphering four blocks per instruction, kRegs registers side by
// side, for both chained modes. Each block's feedback comes from the
// ciphertext alone, so it is made before the rounds: the feedback after each
// block of a register (CBC: the block itself; CTS: the running xor of the
// feedback and every ciphertext block so far) moved up one lane, with the
// feedback from before the register (the top lane of `carry`) below. For CTS
// `carry` holds that feedback in every lane, so only one xor per register
// waits for the register before. The feedback goes into the last round's key
// (AESDECLAST ends with that xor), and the three-way xors take one
// instruction each: the rounds share their execution port with these xors.
#define ADB_WIDE_AES __attribute__((target("vaes,avx512f,aes,sse4.1")))
template <int kRegs>
ADB_WIDE_AES void VaesDecipherRegs(const __m512i* key, int rounds, bool cts, uint8_t* data,
                                   __m512i& carry) {
  auto* p = reinterpret_cast<__m512i*>(data);
  const __m512i zero = _mm512_setzero_si512();
  // The truth table of a three-way xor for the ternary instruction: the result is 1 for input
  // patterns 1, 2, 4 and 7, those with an odd number of ones, and 2 + 4 + 16 + 128 = 0x96.
  constexpr int kXor3 = 0x96;
  __m512i s[kRegs], last[kRegs];
  for (int j = 0; j < kRegs; ++j) {
    // The ciphertext registers are read and their feedback is worked out in this loop, before
    // anything is stored, so overwriting the data at the end loses nothing.
    const __m512i c = _mm512_loadu_si512(p + j);
    s[j] = _mm512_xor_si512(c, key[0]);
    if (cts) {
      // The xor of the register's blocks before each lane: 0, c0, c0^c1, c0^c1^c2.
      const __m512i before = _mm512_ternarylogic_epi64(_mm512_alignr_epi64(c, zero, 6),
                                                       _mm512_alignr_epi64(c, zero, 4),
                                                       _mm512_alignr_epi64(c, zero, 2), kXor3);
      last[j] = _mm512_ternarylogic_epi64(before, carry, key[rounds], kXor3);
      const __m512i all = _mm512_xor_si512(before, c);
      // The top lane of all is the xor of the register's four blocks. Copied to each lane and
      // xored into carry, it gives the feedback after this register, ready for the next.
      carry = _mm512_xor_si512(carry, _mm512_shuffle_i64x2(all, all, 0xFF));
    } else {
      // Shifting by six 64-bit words puts the top lane of carry below the first three blocks of c:
      // each block meets its predecessor.
      last[j] = _mm512_xor_si512(_mm512_alignr_epi64(c, carry, 6), key[rounds]);
      carry = c;
    }
  }
  for (int r = 1; r < rounds; ++r)
    for (int j = 0; j < kRegs; ++j) s[j] = _mm512_aesdec_epi128(s[j], key[r]);
  for (int j = 0; j < kRegs; ++j)
    _mm512_storeu_si512(p + j, _mm512_aesdeclast_epi128(s[j], last[j]));
}

// Runs of 32 blocks, then of four; the last one to three blocks go through
// the 128-bit instructions.
ADB_WIDE_AES int32_t VaesDecipherChain(const uint32_t* rk, int rounds, bool cts, uint8_t* data,
                                       int32_t size, uint8_t* feedback) {
  const auto* k = reinterpret_cast<const __m128i*>(rk);
  __m512i key[15];
  // One instruction works on four blocks, so each round key is repeated in the four lanes.
  for (int r = 0; r <= rounds; ++r) key[r] = _mm512_broadcast_i32x4(_mm_loadu_si128(k + r));
  // Filling each lane suits both modes: CTS reads all four, CBC takes just the top one.
  __m512i carry = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<__m128i*>(feedback)));
  int32_t done = 0;
  // A size of 624 runs as 512 here, 64 in the next loop, and 48 bytes, or three blocks, in the
  // call at the end.
  for (; done + 512 <= size; done += 512) VaesDecipherRegs<8>(key, rounds, cts, data + done, carry);
  for (; done + 64 <= size; done += 64) VaesDecipherRegs<1>(key, rounds, cts, data + done, carry);
  // In both modes the top lane holds the current feedback. It has to be written back before the
  // next line, which continues the chain from that memory.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), _mm512_extracti32x4_epi32(carry, 3));
  return done + AesNiDecipherChain(rk, rounds, cts, data + done, size - done, feedback);
}
#undef ADB_WIDE_AES

bool ProcessorHasAes() {
  // Makes the processor query below valid even if this runs during static initialisation.
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
}

// VAES is CPUID leaf 7, ECX bit 9: asked directly, since Clang's
// __builtin_cpu_supports does not know the name "vaes".
bool ProcessorHasVaes() {
  // The query answers 0 when the processor does not have leaf 7, which counts as having no VAES.
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (c & (1u << 9)) != 0;
}

bool ProcessorHasWideAes() {
  __builtin_cpu_init();
  // The plain AES instructions are required as well: the wide path hands its last blocks to them,
  // and enciphering uses them throughout.
  return ProcessorHasAes() && ProcessorHasVaes() && __builtin_cpu_supports("avx512f");
}
#else
bool ProcessorHasAes() { return false; }
bool ProcessorHasWideAes() { return false; }
#endif

TRijndaelPath BestPath() {
  // Ordered from the widest path to the portable one, which needs nothing from the processor.
  return ProcessorHasWideAes() ? rpWideAesInstructions
         : ProcessorHasAes()   ? rpAesInstructions
                               : rpPortable;
}

// One setting for the whole process, chosen from the processor on first use. Relaxed access is
// enough since no other data is published through it, and a change between two blocks is harmless:
// the paths share the schedule and give the same bytes.
std::atomic<TRijndaelPath>& ActivePath() {
  static std::atomic<TRijndaelPath> path{BestPath()};
  return path;
}

}  // namespace

TRijndaelPath RijndaelPath() { return ActivePath().load(std::memory_order_relaxed); }

bool RijndaelPathAvailable(TRijndaelPath path) {
  switch (path) {
    case rpPortable:
      return true;
    case rpAesInstructions:
      return ProcessorHasAes();
    case rpWideAesInstructions:
      return ProcessorHasWideAes();
  }
  // Reached for a value outside the enumeration, which counts as unavailable.
  return false;
}

bool ForceRijndaelPath(TRijndaelPath path) {
  // A refused path leaves the current one in force. The check matters because running an
  // instruction the processor lacks would stop the program.
  if (!RijndaelPathAvailable(path)) return false;
  ActivePath().store(path, std::memory_order_relaxed);
  return true;
}

// True for the wide path too, as that one enciphers with the same 128-bit instructions and differs
// just in deciphering whole chains.
bool RijndaelUsesAesInstructions() { return RijndaelPath() != rpPortable; }

void AllowRijndaelAesInstructions(bool allow) {
  // Allowing returns to the best path available, so it also undoes an earlier narrower choice made
  // through ForceRijndaelPath.
  ForceRijndaelPath(allow ? BestPath() : rpPortable);
}

void TCipher_Rijndael::EncipherBlock(void* block) const {
  const auto* rk = reinterpret_cast<const uint32_t*>(Schedule());
  auto* p = static_cast<uint8_t*>(block);
#ifdef ADB_AES_INSTRUCTIONS
  if (RijndaelUsesAesInstructions()) return AesNiEncipher(rk, rounds_, p);
#endif
  // rounds_ was set by Init to 10, 12 or 14. Each case calls the version compiled for that count.
  switch (rounds_) {
    case 10:
      AesEncipher<10>(Aes(), rk, p);
      break;
    case 12:
      AesEncipher<12>(Aes(), rk, p);
      break;
    default:
      AesEncipher<14>(Aes(), rk, p);
      break;
  }
}

void TCipher_Rijndael::DecipherBlock(void* block) const {
  // Skips the 60 words reserved for enciphering, the same offset Init writes to.
  const auto* rk = reinterpret_cast<const uint32_t*>(Schedule()) + 60;
  auto* p = static_cast<uint8_t*>(block);
#ifdef ADB_AES_INSTRUCTIONS
  if (RijndaelUsesAesInstructions()) return AesNiDecipher(rk, rounds_, p);
#endif
  switch (rounds_) {
    case 10:
      AesDecipher<10>(Aes(), rk, p);
      break;
    case 12:
      AesDecipher<12>(Aes(), rk, p);
      break;
    default:
      AesDecipher<14>(Aes(), rk, p);
      break;
  }
}

int32_t TCipher_Rijndael::EncipherChain(uint8_t* data, int32_t size, uint8_t* feedback) const {
#ifdef ADB_AES_INSTRUCTIONS
  // The base class asks for a chain in CTS and CBC alone, so a Mode that is not CTS means CBC here
  // and in the methods below.
  if (RijndaelUsesAesInstructions())
    return AesNiEncipherChain(reinterpret_cast<const uint32_t*>(Schedule()), rounds_, Mode == cmCTS,
                              data, size, feedback);
#endif
  // With the portable path, the base class's mode loops do the work through EncipherBlock.
  return 0;
}

int32_t TCipher_Rijndael::EncipherChainTwice(uint8_t* data, int32_t size, uint8_t* first,
                                             uint8_t* second) const {
#ifdef ADB_AES_INSTRUCTIONS
  // This method answers all or nothing, so a size with a partial block is refused before any byte
  // or feedback changes.
  if (RijndaelUsesAesInstructions() && size % 16 == 0) {
    AesNiEncipherChainTwice(reinterpret_cast<const uint32_t*>(Schedule()), rounds_, Mode == cmCTS,
                            data, size, first, second);
    return size;
  }
#endif
  return 0;
}

int32_t TCipher_Rijndael::EncipherChains(const uint8_t* const* sources, uint8_t* const* dests,
                                         int32_t count, int32_t size, uint8_t* feedbacks) const {
#ifdef ADB_AES_INSTRUCTIONS
  // The same all-or-nothing rule: after 0 the caller starts again from the untouched sources.
  if (RijndaelUsesAesInstructions() && size % 16 == 0) {
    AesNiEncipherChains(reinterpret_cast<const uint32_t*>(Schedule()), rounds_, Mode == cmCTS,
                        sources, dests, count, size, feedbacks);
    return size;
  }
#endif
  return 0;
}

int32_t TCipher_Rijndael::DecipherChain(uint8_t* data, int32_t size, uint8_t* feedback) const {
#ifdef ADB_AES_INSTRUCTIONS
  const auto* rk = reinterpret_cast<const uint32_t*>(Schedule()) + 60;
  // The one place where the two instruction paths part ways. The path is read once, so the whole
  // call stays on it.
  switch (RijndaelPath()) {
    case rpWideAesInstructions:
      return VaesDecipherChain(rk, rounds_, Mode == cmCTS, data, size, feedback);
    case rpAesInstructions:
      return AesNiDecipherChain(rk, rounds_, Mode == cmCTS, data, size, feedback);
    case rpPortable:
      break;
  }
#endif
  return 0;
}

// ---- Blowfish ---------------------------------------------------------------
// Schedule: P[18] then S[4][256]; the block is two big-endian halves.

namespace {
// The four S-boxes lie one after another, 256 words each, indexed by the bytes of x from the top
// down. The additions wrap at 32 bits, as the algorithm needs.
inline uint32_t BlowfishF(const uint32_t* s, uint32_t x) {
  return ((s[x >> 24] + s[256 + ((x >> 16) & 255)]) ^ s[512 + ((x >> 8) & 255)]) +
         s[768 + (x & 255)];
}

// Runs on the halves in place. Each pass of the loop does two rounds with l and r trading roles,
// which saves the swap after each round; the single swap at the end puts them in output order.
inline void BlowfishEncipher(const uint32_t* p, uint32_t& l, uint32_t& r) {
  const uint32_t* s = p + 18;
  for (int i = 0; i < 16; i += 2) {
    l ^= p[i];
    r ^= BlowfishF(s, l);
    r ^= p[i + 1];
    l ^= BlowfishF(s, r);
  }
  l ^= p[16];
  r ^= p[17];
  std::swap(l, r);
}
}  // namespace

// A key of size 0 is refused after StartInit has wiped the object, so it then counts as not
// initialised. Otherwise the key is folded into the constant table, which is then replaced by the
// cipher's own output.
void TCipher_Blowfish::Init(const void* key, int32_t size, const void* ivSource) {
  StartInit(size);
  // The schedule cycles over the key bytes; an empty key has none to cycle.
  if (size == 0) throw ECipherException("TCipher_Blowfish needs a key of 1 to 56 bytes.", 4);
  auto* p = reinterpret_cast<uint32_t*>(Schedule());
  // Copies all 1042 words at once, which works because the S-boxes follow the P-array directly,
  // both in the table and in the schedule.
  memcpy(p, kBlowfishInit, sizeof(kBlowfishInit));
  const auto* k = static_cast<const uint8_t*>(key);
  int32_t j = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t data = 0;
    for (int b = 0; b < 4; ++b) {
      // The key bytes repeat without regard to word limits: a three-byte key a, b, c gives the
      // words abca, bcab, cabc and so on.
      data = (data << 8) | k[j];
      j = (j + 1) % size;
    }
    p[i] ^= data;
  }
  uint32_t l = 0, r = 0;
  // Each result replaces the next two words and is also the next input, so later runs already use
  // the replaced words. The 521 runs depend on one another and cannot be reordered.
  for (int i = 0; i < 18 + 1024; i += 2) {
    BlowfishEncipher(p, l, r);
    p[i] = l;
    p[i + 1] = r;
  }
  FinishInit(ivSource);
}

// Chaining on the two big-endian halves: xoring the halves is xoring the
// bytes. CTS: C = E(P ^ F), F ^= C; CBC: F = C.
int32_t TCipher_Blowfish::EncipherChain(uint8_t* data, int32_t size, uint8_t* feedback) const {
  const auto* p = reinterpret_cast<const uint32_t*>(Schedule());
  const bool cts = Mode == cmCTS;
  // The feedback is held as two halves in registers during the loop and written back once at the
  // end.
  uint32_t fl = LoadBE(feedback), fr = LoadBE(feedback + 4);
  int32_t done = 0;
  for (; done + 8 <= size; done += 8) {
    uint8_t* b = data + done;
    uint32_t l = LoadBE(b) ^ fl, r = LoadBE(b + 4) ^ fr;
    // Afterwards l and r are the ciphertext halves in output order, so they can be stored and fed
    // back directly.
    BlowfishEncipher(p, l, r);
    StoreBE(b, l);
    StoreBE(b + 4, r);
    fl = cts ? fl ^ l : l;
    fr = cts ? fr ^ r : r;
  }
  StoreBE(feedback, fl);
  StoreBE(feedback + 4, fr);
  return done;
}

int32_t TCipher_Blowfish::DecipherChain(uint8_t* data, int32_t size, uint8_t* feedback) const {
  const auto* p = reinterpret_cast<const uint32_t*>(Schedule());
  const uint32_t* s = p + 18;
  const bool cts = Mode == cmCTS;
  uint32_t fl = LoadBE(feedback), fr = LoadBE(feedback + 4);
  int32_t done = 0;
  constexpr int kLanes = 4;
  while (done + 8 <= size) {
    // Up to four blocks at a time: a size of 40 takes four, then one.
    const int lanes = std::min<int32_t>(kLanes, (size - done) / 8);
    // Zeroed because the rounds run over all four lanes even if fewer hold data. The unused ones
    // are computed and dropped, which keeps the inner loop at a fixed count.
    uint32_t cl[kLanes] = {}, cr[kLanes] = {}, l[kLanes] = {}, r[kLanes] = {};
    for (int k = 0; k < lanes; ++k) {
      // cl and cr keep the ciphertext for the feedback, since l and r are changed and the buffer
      // is overwritten.
      l[k] = cl[k] = LoadBE(data + done + 8 * k);
      r[k] = cr[k] = LoadBE(data + done + 8 * k + 4);
    }
    // Uses the P-array backwards from word 17 to word 2; words 1 and 0 are applied in the store
    // below.
    for (int i = 17; i > 1; i -= 2) {
      for (int k = 0; k < kLanes; ++k) {
        l[k] ^= p[i];
        r[k] ^= BlowfishF(s, l[k]);
        r[k] ^= p[i - 1];
        l[k] ^= BlowfishF(s, r[k]);
      }
    }
    for (int k = 0; k < lanes; ++k, done += 8) {
      // Crossing the halves here undoes the swap at the end of enciphering. The blocks are
      // finished in order because each needs the feedback left by the one before.
      StoreBE(data + done, (r[k] ^ p[0]) ^ fl);
      StoreBE(data + done + 4, (l[k] ^ p[1]) ^ fr);
      fl = cts ? fl ^ cl[k] : cl[k];
      fr = cts ? fr ^ cr[k] : cr[k];
    }
  }
  StoreBE(feedback, fl);
  StoreBE(feedback + 4, fr);
  return done;
}

void TCipher_Blowfish::EncipherBlock(void* block) const {
  auto* b = static_cast<uint8_t*>(block);
  uint32_t l = LoadBE(b), r = LoadBE(b + 4);
  BlowfishEncipher(reinterpret_cast<const uint32_t*>(Schedule()), l, r);
  StoreBE(b, l);
  StoreBE(b + 4, r);
}

void TCipher_Blowfish::DecipherBlock(void* block) const {
  auto* b = static_cast<uint8_t*>(block);
  const auto* p = reinterpret_cast<const uint32_t*>(Schedule());
  const uint32_t* s = p + 18;
  uint32_t l = LoadBE(b), r = LoadBE(b + 4);
  // The same rounds as for enciphering, with the P-array taken from the end: eight passes of two
  // rounds.
  for (int i = 17; i > 1; i -= 2) {
    l ^= p[i];
    r ^= BlowfishF(s, l);
    r ^= p[i - 1];
    l ^= BlowfishF(s, r);
  }
  l ^= p[1];
  r ^= p[0];
  // r is stored first: the halves finish crossed, as the loop does not swap them.
  StoreBE(b, r);
  StoreBE(b + 4, l);
}

// ---- Twofish ----------------------------------------------------------------
// Schedule: 40 round subkeys, then the four key-dependent S-boxes already
// multiplied by their MDS column (4 x 256 words).

namespace {

// The two fixed byte permutations q0 and q1, worked out from small tables of 16 entries each.
// Building them on first use keeps 512 constants out of the source.
struct TwofishTables {
  uint8_t q[2][256];
  TwofishTables() {
    static const uint8_t t[2][4][16] = {
        {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
         {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
         {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
         {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
        {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
         {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
         {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
         {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};
    // Rotates a four-bit value right by one: 14 becomes 7.
    auto ror4 = [](uint32_t v) { return ((v >> 1) | (v << 3)) & 15; };
    for (int n = 0; n < 2; ++n) {
      for (uint32_t x = 0; x < 256; ++x) {
        uint32_t a = x >> 4, b = x & 15;
        // Splits x into halves, mixes them, looks them up and repeats with the second pair of
        // tables. For q0 and x = 0: the first lookups give 8 and 14, mixing gives 6 and 15, the
        // second lookups give 9 and 10, and the result is 0xA9.
        uint32_t a1 = a ^ b, b1 = (a ^ ror4(b) ^ (8 * a)) & 15;
        uint32_t a2 = t[n][0][a1], b2 = t[n][1][b1];
        uint32_t a3 = a2 ^ b2, b3 = (a2 ^ ror4(b2) ^ (8 * a2)) & 15;
        uint32_t a4 = t[n][2][a3], b4 = t[n][3][b3];
        q[n][x] = static_cast<uint8_t>((b4 << 4) | a4);
      }
    }
  }
};

const TwofishTables& Tf() {
  static const TwofishTables t;
  return t;
}

constexpr uint8_t kMds[4][4] = {{0x01, 0xEF, 0x5B, 0x5B},
                                {0x5B, 0xEF, 0xEF, 0x01},
                                {0xEF, 0x5B, 0x01, 0xEF},
                                {0xEF, 0x01, 0xEF, 0x5B}};

// Column i of the MDS matrix times y, as a little-endian word.
inline uint32_t MdsColumn(int i, uint8_t y) {
  // Row 0 ends up in the low byte. For i = 0 and y = 1 the column is 01, 5B, EF, EF and the word
  // 0xEFEF5B01.
  uint32_t r = 0;
  for (int row = 0; row < 4; ++row) r |= uint32_t(GMul(y, kMds[row][i], 0x169)) << (8 * row);
  return r;
}

// The byte permutations of h: byte i of x through the q stages keyed by the
// words l[0..k-1] (l[k-1] first, l[0] last).
inline uint8_t TwofishS(int i, uint8_t y, const uint32_t* l, int k) {
  const auto& q = Tf().q;
  // Picks byte i of key word j, since each of the four byte positions has its own key bytes.
  auto kb = [&](int j) { return static_cast<uint8_t>(l[j] >> (8 * i)); };
  static constexpr int q4[4] = {1, 0, 0, 1}, q3[4] = {1, 1, 0, 0};
  static constexpr int qa[4] = {0, 1, 0, 1}, qb[4] = {0, 0, 1, 1}, qc[4] = {1, 0, 1, 0};
  // Longer keys add stages at the front: k = 4 runs both extra ones, k = 3 just the second, and k
  // = 2 starts at qa. The tables say which permutation each byte position uses at each stage.
  if (k == 4) y = q[q4[i]][y] ^ kb(3);
  if (k >= 3) y = q[q3[i]][y] ^ kb(2);
  y = q[qa[i]][y] ^ kb(1);
  y = q[qb[i]][y] ^ kb(0);
  return q[qc[i]][y];
}

uint32_t TwofishH(uint32_t x, const uint32_t* l, int k) {
  uint32_t r = 0;
  // Each byte of x goes through its own permutation chain and is multiplied by its matrix column;
  // the xor of the four columns is the matrix product.
  for (int i = 0; i < 4; ++i)
    r ^= MdsColumn(i, TwofishS(i, static_cast<uint8_t>(x >> (8 * i)), l, k));
  return r;
}

// The RS code: eight key bytes to one S-box key word.
uint32_t TwofishRS(const uint8_t* m) {
  static constexpr uint8_t rs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                       {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                       {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                       {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};
  uint32_t r = 0;
  for (int row = 0; row < 4; ++row) {
    uint8_t v = 0;
    // A matrix product over the field with polynomial 0x14D, which differs from the 0x169 of the
    // MDS matrix.
    for (int j = 0; j < 8; ++j) v ^= GMul(m[j], rs[row][j], 0x14D);
    r |= uint32_t(v) << (8 * row);
  }
  return r;
}

// Equals TwofishH with the S-box key words, but as four lookups: Init has already stored the
// permuted and multiplied value for each byte.
inline uint32_t TwofishG(const uint32_t* sb, uint32_t x) {
  return sb[x & 255] ^ sb[256 + ((x >> 8) & 255)] ^ sb[512 + ((x >> 16) & 255)] ^
         sb[768 + (x >> 24)];
}

}  // namespace

void TCipher_Twofish::Init(const void* key, int32_t size, const void* ivSource) {
  StartInit(size);
  // Rounded up to a full key length, with zeros filling the gap: a 20-byte key is treated as 24
  // bytes and gives k = 3.
  int32_t n = size <= 16 ? 16 : size <= 24 ? 24 : 32;
  int k = n / 8;
  uint8_t padded[32] = {};
  if (size > 0) memcpy(padded, key, size);
  uint32_t me[4], mo[4], s[4];
  for (int i = 0; i < k; ++i) {
    // Each group of eight key bytes gives its first word to the even list, its second word to the
    // odd one, and its code word to the S-box key.
    me[i] = LoadLE(padded + 8 * i);
    mo[i] = LoadLE(padded + 8 * i + 4);
    // The S-box key is stored in reverse: for k = 2 the first eight key bytes give s[1]. TwofishS
    // begins with the highest index, so the order is part of the result.
    s[k - 1 - i] = TwofishRS(padded + 8 * i);
  }
  auto* sk = reinterpret_cast<uint32_t*>(Schedule());
  for (int i = 0; i < 20; ++i) {
    // The multiplication repeats the number in all four bytes: i = 3 gives 0x06060606 here and
    // 0x07070707 for b.
    uint32_t a = TwofishH(2 * i * 0x01010101u, me, k);
    uint32_t b = Rol(TwofishH((2 * i + 1) * 0x01010101u, mo, k), 8);
    sk[2 * i] = a + b;
    // The stored departure: B shr 1 where the publication adds 2B.
    sk[2 * i + 1] = Rol(a + (b >> 1), 9);
  }
  uint32_t* sb = sk + 40;
  // Runs each byte value through the keyed permutations now, so that enciphering needs no key
  // length any more. The 40 subkeys and these 1024 words fill 4256 bytes of schedule.
  for (int i = 0; i < 4; ++i)
    for (int x = 0; x < 256; ++x)
      sb[256 * i + x] = MdsColumn(i, TwofishS(i, static_cast<uint8_t>(x), s, k));
  // The locals hold the key or words derived from it and are cleared before leaving.
  memset(padded, 0, sizeof(padded));
  memset(me, 0, sizeof(me));
  memset(mo, 0, sizeof(mo));
  memset(s, 0, sizeof(s));
  FinishInit(ivSource);
}

void TCipher_Twofish::EncipherBlock(void* block) const {
  auto* p = static_cast<uint8_t*>(block);
  const auto* k = reinterpret_cast<const uint32_t*>(Schedule());
  const uint32_t* sb = k + 40;
  // The first four subkeys are xored in before the rounds and the next four after them. The rounds
  // use words 8 to 39, four for each pass of the loop below.
  uint32_t r0 = LoadLE(p) ^ k[0], r1 = LoadLE(p + 4) ^ k[1];
  uint32_t r2 = LoadLE(p + 8) ^ k[2], r3 = LoadLE(p + 12) ^ k[3];
  for (int r = 0; r < 16; r += 2) {
    uint32_t t0 = TwofishG(sb, r0), t1 = TwofishG(sb, Rol(r1, 8));
    // This half is xored and then rotated right, while the other is rotated left and then xored.
    // Deciphering has to swap exactly these orders.
    r2 = Ror(r2 ^ (t0 + t1 + k[2 * r + 8]), 1);
    r3 = Rol(r3, 1) ^ (t0 + 2 * t1 + k[2 * r + 9]);
    // The second round of the pass, with the pairs trading places, so no words need to be moved.
    t0 = TwofishG(sb, r2), t1 = TwofishG(sb, Rol(r3, 8));
    r0 = Ror(r0 ^ (t0 + t1 + k[2 * r + 10]), 1);
    r1 = Rol(r1, 1) ^ (t0 + 2 * t1 + k[2 * r + 11]);
  }
  // r2 and r3 go out first, which leaves out the exchange of halves after the last round.
  StoreLE(p, r2 ^ k[4]);
  StoreLE(p + 4, r3 ^ k[5]);
  StoreLE(p + 8, r0 ^ k[6]);
  StoreLE(p + 12, r1 ^ k[7]);
}

void TCipher_Twofish::DecipherBlock(void* block) const {
  auto* p = static_cast<uint8_t*>(block);
  const auto* k = reinterpret_cast<const uint32_t*>(Schedule());
  const uint32_t* sb = k + 40;
  // Loads the words in the order in which enciphering stored them and takes off the output keys
  // first.
  uint32_t r2 = LoadLE(p) ^ k[4], r3 = LoadLE(p + 4) ^ k[5];
  uint32_t r0 = LoadLE(p + 8) ^ k[6], r1 = LoadLE(p + 12) ^ k[7];
  for (int r = 14; r >= 0; r -= 2) {
    uint32_t t0 = TwofishG(sb, r2), t1 = TwofishG(sb, Rol(r3, 8));
    // The reverse of the last round in the enciphering pass. r2 and r3 still have the values it
    // used, so t0 and t1 come out the same and the xor cancels.
    r0 = Rol(r0, 1) ^ (t0 + t1 + k[2 * r + 10]);
    r1 = Ror(r1 ^ (t0 + 2 * t1 + k[2 * r + 11]), 1);
    t0 = TwofishG(sb, r0), t1 = TwofishG(sb, Rol(r1, 8));
    r2 = Rol(r2, 1) ^ (t0 + t1 + k[2 * r + 8]);
    r3 = Ror(r3 ^ (t0 + 2 * t1 + k[2 * r + 9]), 1);
  }
  StoreLE(p, r0 ^ k[0]);
  StoreLE(p + 4, r1 ^ k[1]);
  StoreLE(p + 8, r2 ^ k[2]);
  StoreLE(p + 12, r3 ^ k[3]);
}

// ---- Square -----------------------------------------------------------------
// The state is four rows of four bytes (row i = bytes 4i..4i+3). A round is
// S-box, transposition, row mixing by c(x) = 2 + x + x^2 + 3x^3 over GF(2^8)
// modulo 1F5, key addition; the first key is pre-mixed and the last round has
// no mixing. Schedule: the nine encryption round keys, then the raw evolved keys.

namespace {

// The inverse S-box and multiplication tables for SquareMix. mul is filled for all factors from 0
// to 15, so a coefficient can index it directly.
struct SquareTables {
  uint8_t sd[256];
  uint8_t mul[16][256];  // multiples by the coefficients used (2, 3, 9, 11, 13, 14)
  SquareTables() {
    for (int i = 0; i < 256; ++i) sd[kSquareSe[i]] = static_cast<uint8_t>(i);
    for (int c = 0; c < 16; ++c)
      for (int x = 0; x < 256; ++x) mul[c][x] = GMul(x, c, 0x1F5);
  }
};

const SquareTables& Sq() {
  static const SquareTables t;
  return t;
}

// Row mixing: b_j = sum_k a_k * c[(j - k) mod 4].
void SquareMix(uint8_t* s, const uint8_t c[4]) {
  const auto& m = Sq().mul;
  // Each row is mixed on its own. With kTheta the first output byte is 2*a0 ^ 3*a1 ^ a2 ^ a3, and
  // the others use the same factors shifted by one place.
  for (int i = 0; i < 4; ++i) {
    uint8_t* a = s + 4 * i;
    // A separate result, because each output byte needs all four old bytes of the row.
    uint8_t b[4];
    for (int j = 0; j < 4; ++j)
      b[j] = m[c[j & 3]][a[0]] ^ m[c[(j + 3) & 3]][a[1]] ^ m[c[(j + 2) & 3]][a[2]] ^
             m[c[(j + 1) & 3]][a[3]];
    memcpy(a, b, 4);
  }
}

constexpr uint8_t kTheta[4] = {2, 1, 1, 3};
// The inverse of kTheta under the row mixing. The constant term shows it: 2*14 ^ 1*11 ^ 1*13 ^ 3*9
// is 28 ^ 11 ^ 13 ^ 27 = 1.
constexpr uint8_t kThetaInv[4] = {14, 9, 13, 11};

// Swaps each pair across the diagonal once. Doing it twice restores the state, so deciphering
// calls the same function.
void SquareTranspose(uint8_t* s) {
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) std::swap(s[4 * i + j], s[4 * j + i]);
}

// Nine round keys (16 bytes each) from a 16-byte key: ek as used by the
// rounds, raw the evolved keys before mixing (may be nullptr).
void SquareSchedule(const uint8_t* key, uint8_t* ek, uint8_t* raw) {
  uint8_t k[16];
  memcpy(k, key, 16);
  for (int t = 0; t <= 8; ++t) {
    if (raw) memcpy(raw + 16 * t, k, 16);
    memcpy(ek + 16 * t, k, 16);
    // Mixes the copy used by the rounds, not k itself, since the next key evolves from the unmixed
    // one. The ninth key stays unmixed because the last round has no mixing step.
    if (t < 8) SquareMix(ek + 16 * t, kTheta);
    // Key evolution: row 0 takes row 3 rotated one byte left and the constant.
    uint8_t n[16];
    for (int j = 0; j < 4; ++j) n[j] = k[j] ^ k[12 + ((j + 1) & 3)];
    // The constant is one bit, from 0x01 at t = 0 to 0x80 at t = 7, the last step whose result is
    // used as a key.
    n[0] ^= static_cast<uint8_t>(1u << t);
    // Rows 1 to 3 take the new row above them, so they have to be computed from top to bottom.
    for (int i = 1; i < 4; ++i)
      for (int j = 0; j < 4; ++j) n[4 * i + j] = k[4 * i + j] ^ n[4 * (i - 1) + j];
    memcpy(k, n, 16);
  }
  memset(k, 0, sizeof(k));
}

// All but the last round.
void SquareRounds(const uint8_t* ek, uint8_t* s) {
  // The first key is already mixed, which stands in for a mixing step before round 1.
  for (int i = 0; i < 16; ++i) s[i] ^= ek[i];
  // Seven full rounds. The eighth is left to the callers, since EncipherBlock and
  // SquareHashCompress finish it differently.
  for (int t = 1; t < 8; ++t) {
    for (int i = 0; i < 16; ++i) s[i] = kSquareSe[s[i]];
    SquareTranspose(s);
    SquareMix(s, kTheta);
    for (int i = 0; i < 16; ++i) s[i] ^= ek[16 * t + i];
  }
}

}  // namespace

void TCipher_Square::Init(const void* key, int32_t size, const void* ivSource) {
  StartInit(size);
  uint8_t padded[16] = {};
  if (size > 0) memcpy(padded, key, size);
  // The nine round keys take 144 bytes and the evolved keys the next 144. Short keys have been
  // filled with zeros to 16 bytes.
  SquareSchedule(padded, Schedule(), Schedule() + 144);
  memset(padded, 0, sizeof(padded));
  FinishInit(ivSource);
}

void TCipher_Square::EncipherBlock(void* block) const {
  auto* s = static_cast<uint8_t*>(block);
  const uint8_t* ek = Schedule();
  SquareRounds(ek, s);
  // The last round: S-box, transposition and key, without mixing.
  for (int i = 0; i < 16; ++i) s[i] = kSquareSe[s[i]];
  SquareTranspose(s);
  for (int i = 0; i < 16; ++i) s[i] ^= ek[128 + i];
}

void TCipher_Square::DecipherBlock(void* block) const {
  auto* s = static_cast<uint8_t*>(block);
  const uint8_t* ek = Schedule();
  const uint8_t* sd = Sq().sd;
  // Undoes the last round first, starting from the key that was added last. The S-box works on
  // single bytes, so it does not matter whether the transposition is undone before or after it.
  for (int i = 0; i < 16; ++i) s[i] ^= ek[128 + i];
  SquareTranspose(s);
  for (int i = 0; i < 16; ++i) s[i] = sd[s[i]];
  for (int t = 7; t >= 1; --t) {
    // The key was added after the mixing, so it comes off before the inverse mixing.
    for (int i = 0; i < 16; ++i) s[i] ^= ek[16 * t + i];
    SquareMix(s, kThetaInv);
    SquareTranspose(s);
    for (int i = 0; i < 16; ++i) s[i] = sd[s[i]];
  }
  for (int i = 0; i < 16; ++i) s[i] ^= ek[i];
}

void SquareHashCompress(uint32_t chain[4], const uint8_t block[16]) {
  uint8_t key[16], ek[144], s[16];
  // The chaining value serves as the cipher key, as little-endian words. It is copied out first,
  // because chain is overwritten with the result below.
  for (int i = 0; i < 4; ++i) StoreLE(key + 4 * i, chain[i]);
  // The hash needs just the round keys, so the evolved ones are not asked for.
  SquareSchedule(key, ek, nullptr);
  memcpy(s, block, 16);
  SquareRounds(ek, s);
  // Last round: word j takes byte j of every row through the S-box, then the
  // last round key and the message byte j.
  for (int j = 0; j < 4; ++j) {
    // Collecting byte j of each row does the work of the transposition, so this version of the
    // last round does not call it.
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= uint32_t(kSquareSe[s[4 * i + j]]) << (8 * i);
    chain[j] = w ^ LoadLE(ek + 128 + 4 * j) ^ block[j];
  }
  memset(ek, 0, sizeof(ek));
  memset(key, 0, sizeof(key));
}

// ---- DES family ---------------------------------------------------------------
// Bit 1 of a DES block or key is the top bit of its first byte. Each DES key
// keeps 256 bytes of schedule: 16 rounds of eight 6-bit subkey values for
// enciphering, then the same in reverse order for deciphering.

namespace {

// In this table and the three permutation tables after it, an entry names the source bit, counted
// from 1 at the top, that goes to that output position. The first output bit here is input bit 58.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The first 28 entries fill register c, the others d. Bits 8, 16 and so on up to 64 do not appear:
// the lowest bit of each key byte has no effect on the cipher.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// These add up to 28, so after sixteen rounds both registers are back where they began.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of sixteen values, flattened. DesTables is the one place that reads them,
// combined with kP.
constexpr uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Turns the bit-by-bit steps of DES into lookups. sp joins an S-box with the permutation after it;
// ip and fp hold the initial and final permutation for each byte position and value.
struct DesTables {
  uint32_t sp[8][64];
  uint64_t ip[8][256];
  uint64_t fp[8][256];
  DesTables() {
    for (int b = 0; b < 8; ++b) {
      for (int v = 0; v < 64; ++v) {
        // The outer two of the six bits choose the row, the middle four the column. For v = 27
        // (011011) that is row 1, column 13, and box 0 gives 5.
        int row = ((v >> 4) & 2) | (v & 1), col = (v >> 1) & 15;
        // Box 0 fills the top four bits and box 7 the lowest, so the eight outputs never overlap.
        uint32_t out = uint32_t(kSBox[b][16 * row + col]) << (28 - 4 * b);
        uint32_t perm = 0;
        for (int i = 0; i < 32; ++i)
          if ((out >> (32 - kP[i])) & 1) perm |= 1u << (31 - i);
        sp[b][v] = perm;
      }
    }
    uint8_t fpTable[64];
    // Inverts kIP: output position i came from bit kIP[i], so that bit's position has to return to
    // i + 1. kIP[39] is 1, so the first entry is 40.
    for (int i = 0; i < 64; ++i) fpTable[kIP[i] - 1] = static_cast<uint8_t>(i + 1);
    for (int pos = 0; pos < 8; ++pos) {
      for (int v = 0; v < 256; ++v) {
        // Places v at one byte position with zeros elsewhere. A permutation moves each bit
        // independently, so the results for the eight bytes can be joined with or.
        uint64_t in = uint64_t(v) << (56 - 8 * pos);
        ip[pos][v] = Permute64(in, kIP);
        fp[pos][v] = Permute64(in, fpTable);
      }
    }
  }
  static uint64_t Permute64(uint64_t in, const uint8_t* table) {
    uint64_t out = 0;
    for (int i = 0; i < 64; ++i)
      if ((in >> (64 - table[i])) & 1) out |= uint64_t(1) << (63 - i);
    return out;
  }
};

const DesTables& Des() {
  static const DesTables t;
  return t;
}

// Sixteen rounds of eight 6-bit subkeys from an 8-byte key.
void DesKeySchedule(const uint8_t* key, uint8_t* enc, uint8_t* dec) {
  // The key is read with its first byte on top, so bit n of the tables is found by shifting right
  // by 64 - n.
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
  uint32_t c = 0, d = 0;
  for (int i = 0; i < 28; ++i) {
    c |= uint32_t((k >> (64 - kPC1[i])) & 1) << (27 - i);
    d |= uint32_t((k >> (64 - kPC1[28 + i])) & 1) << (27 - i);
  }
  for (int r = 0; r < 16; ++r) {
    for (int s = 0; s < kShifts[r]; ++s) {
      // Rotation within 28 bits: the top bit returns at the bottom, and the mask drops what passed
      // beyond.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    // c sits above d in one 56-bit value, which is how kPC2 counts its bits.
    uint64_t cd = (uint64_t(c) << 28) | d;
    uint64_t sub = 0;
    for (int i = 0; i < 48; ++i) sub |= ((cd >> (56 - kPC2[i])) & 1) << (47 - i);
    for (int j = 0; j < 8; ++j) {
      // Cuts the 48 bits into groups of six from the top: j = 0 shifts by 42, j = 7 by 0.
      uint8_t v = static_cast<uint8_t>((sub >> (42 - 6 * j)) & 63);
      enc[8 * r + j] = v;
      // The same subkeys with the rounds reversed; the order of the eight values within a round
      // stays. Round 0 goes to bytes 120 to 127.
      dec[8 * (15 - r) + j] = v;
    }
  }
}

// Serves both directions: running it with the reversed subkeys undoes a run with the forward ones.
void DesCrypt(const uint8_t* sub, uint8_t* block) {
  const DesTables& t = Des();
  uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x |= t.ip[i][block[i]];
  uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
  for (int round = 0; round < 16; ++round) {
    const uint8_t* k = sub + 8 * round;
    uint32_t f = 0;
    // The rotation replaces the expansion step by bringing the six bits for box j to the bottom.
    // For j = 0 these are bit 32 followed by bits 1 to 5; for j = 7 the count of 33 wraps to 1 and
    // gives bits 28 to 32 and bit 1.
    for (int j = 0; j < 8; ++j) f |= t.sp[j][(Rol(r, 4 * j + 5) & 63) ^ k[j]];
    uint32_t nl = r;
    r = l ^ f;
    l = nl;
  }
  // The halves are joined crossed, undoing the exchange of the last round. Without this the
  // reversed subkeys would not decipher.
  uint64_t pre = (uint64_t(r) << 32) | l;
  uint64_t y = 0;
  for (int i = 0; i < 8; ++i) y |= t.fp[i][(pre >> (56 - 8 * i)) & 255];
  for (int i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(y >> (56 - 8 * i));
}

// Exchanges the 32-bit words 1 and 2 (bytes 4..7 and 8..11) between lanes.
inline void SwapWords12(uint8_t* b) {
  // Needs at least 12 bytes. It is its own inverse, so both directions use it between their
  // stages.
  uint8_t tmp[4];
  memcpy(tmp, b + 4, 4);
  memcpy(b + 4, b + 8, 4);
  memcpy(b + 8, tmp, 4);
}

}  // namespace

// Splits the key into keyCount groups of eight bytes, each expanded into its own 256 bytes of
// schedule: forward subkeys, then the reversed ones 128 bytes on. Missing key bytes count as zero,
// and the padded buffer limits keyCount to 3.
void TCipher_1DES::InitKeys(const void* key, int32_t size, int32_t keyCount, const void* ivSource) {
  StartInit(size);
  uint8_t padded[24] = {};
  if (size > 0) memcpy(padded, key, size);
  for (int k = 0; k < keyCount; ++k)
    DesKeySchedule(padded + 8 * k, Schedule() + 256 * k, Schedule() + 256 * k + 128);
  memset(padded, 0, sizeof(padded));
  FinishInit(ivSource);
}

// Runs single DES on eight bytes with key number k; the direction just selects which half of that
// key's schedule is used. The stages below are built from this call.
void TCipher_1DES::DesLane(uint8_t* lane, int k, bool encipher) const {
  DesCrypt(Schedule() + 256 * k + (encipher ? 0 : 128), lane);
}

void TCipher_1DES::Init(const void* key, int32_t size, const void* ivSource) {
  InitKeys(key, size, 1, ivSource);
}
void TCipher_1DES::EncipherBlock(void* block) const {
  DesLane(static_cast<uint8_t*>(block), 0, true);
}
void TCipher_1DES::DecipherBlock(void* block) const {
  DesLane(static_cast<uint8_t*>(block), 0, false);
}

void TCipher_2DES::Init(const void* key, int32_t size, const void* ivSource) {
  InitKeys(key, size, 2, ivSource);
}
void TCipher_2DES::EncipherBlock(void* block) const {
  auto* b = static_cast<uint8_t*>(block);
  // Encipher, decipher, encipher, with the first key used twice. If both keys were equal, the
  // first two stages would cancel and single DES would remain.
  DesLane(b, 0, true), DesLane(b, 1, false), DesLane(b, 0, true);
}
void TCipher_2DES::DecipherBlock(void* block) const {
  auto* b = static_cast<uint8_t*>(block);
  // Each stage is turned round and the order reversed. With the first key at both ends, the key
  // order reads the same.
  DesLane(b, 0, false), DesLane(b, 1, true), DesLane(b, 0, false);
}

void TCipher_3DES::Init(const void* key, int32_t size, const void* ivSource) {
  InitKeys(key, size, 3, ivSource);
}
void TCipher_3DES::EncipherBlock(void* block) const {
  auto* b = static_cast<uint8_t*>(block);
  // The three-stage pattern with a separate key for each stage.
  DesLane(b, 0, true), DesLane(b, 1, false), DesLane(b, 2, true);
}
void TCipher_3DES::DecipherBlock(void* block) const {
  auto* b = static_cast<uint8_t*>(block);
  // Begins with key 2, the one applied last, and turns each direction round.
  DesLane(b, 2, false), DesLane(b, 1, true), DesLane(b, 0, false);
}

void TCipher_2DDES::EncipherBlock(void* block) const {
  auto* b = static_cast<uint8_t*>(block);
  // Two eight-byte lanes go through three stages. Before the second and third stage the inner
  // words change places, so later stages mix data from both lanes.
  for (int stage = 0; stage < 3; ++stage) {
    if (stage > 0) SwapWords12(b);
    static constexpr int keys[3] = {0, 1, 0};
    for (int l = 0; l < 2; ++l) DesLane(b + 8 * l, keys[stage], stage != 1);
  }
}
void TCipher_2DDES::DecipherBlock(void* block) const {
  auto* b = static_cast<uint8_t*>(block);
  // The exchange sits between the same stages as in enciphering, which works because the sequence
  // of stages and swaps is symmetrical; just the directions are turned round.
  for (int stage = 0; stage < 3; ++stage) {
    if (stage > 0) SwapWords12(b);
    static constexpr int keys[3] = {0, 1, 0};
    for (int l = 0; l < 2; ++l) DesLane(b + 8 * l, keys[stage], stage == 1);
  }
}

void TCipher_3DDES::EncipherBlock(void* block) const {
  auto* b = static_cast<uint8_t*>(block);
  for (int stage = 0; stage < 3; ++stage) {
    if (stage > 0) SwapWords12(b);
    // Both lanes use the key numbered like the stage, and the middle stage deciphers.
    for (int l = 0; l < 2; ++l) DesLane(b + 8 * l, stage, stage != 1);
  }
}
void TCipher_3DDES::DecipherBlock(void* block) const {
  auto* b = static_cast<uint8_t*>(block);
  for (int stage = 0; stage < 3; ++stage) {
    if (stage > 0) SwapWords12(b);
    // 2 - stage takes the keys in reverse, from 2 down to 0.
    for (int l = 0; l < 2; ++l) DesLane(b + 8 * l, 2 - stage, stage == 1);
  }
}

void TCipher_3TDES::EncipherBlock(void* block) const {
  auto* b = static_cast<uint8_t*>(block);
  for (int stage = 0; stage < 3; ++stage) {
    if (stage > 0) SwapWords12(b);
    // The third lane, bytes 16 to 23, lies outside SwapWords12 and goes through the stages in
    // place. The first 16 bytes come out as TCipher_3DDES would give them.
    for (int l = 0; l < 3; ++l) DesLane(b + 8 * l, stage, stage != 1);
  }
}
void TCipher_3TDES::DecipherBlock(void* block) const {
  auto* b = static_cast<uint8_t*>(block);
  for (int stage = 0; stage < 3; ++stage) {
    if (stage > 0) SwapWords12(b);
    // Lane by lane the reverse of the enciphering stages. The swaps still fall between stages,
    // after all three lanes have been done.
    for (int l = 0; l < 3; ++l) DesLane(b + 8 * l, 2 - stage, stage == 1);
  }
}

// --- self-test data -----------------------------------------------------------
// The published examples where the algorithm is the published one; the DES
// stages and lanes, which only this library defines, give their own values
// (each built from single DES, as the tests check).

TCipherSelfTestData TCipher_Blowfish::SelfTestData() const {
  // An eight-byte key. Init repeats it over the 72 bytes of the P-array, so this also covers the
  // cycling of the key.
  return {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"};
}
TCipherSelfTestData TCipher_Twofish::SelfTestData() const {
  return {"00000000000000000000000000000000", "00000000000000000000000000000000",
          "9CCCA731B3D900D85D912173155BA26D"};
}
TCipherSelfTestData TCipher_Square::SelfTestData() const {
  return {"000102030405060708090A0B0C0D0E0F", "000102030405060708090A0B0C0D0E0F",
          "7C3491D94994E70F0EC2E7A5CCB5A14F"};
}
TCipherSelfTestData TCipher_Rijndael::SelfTestData() const {
  // A 16-byte key, so this example goes through the branch for short keys. A change to the 24-byte
  // or 32-byte schedule will not show here.
  return {"000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
          "69C4E0D86A7B0430D8CDB78070B4C55A"};
}
TCipherSelfTestData TCipher_1DES::SelfTestData() const {
  return {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"};
}
TCipherSelfTestData TCipher_2DES::SelfTestData() const {
  // Two keys of eight bytes each, in the order in which InitKeys numbers them.
  return {"0123456789ABCDEF23456789ABCDEF01", "4E6F772069732074", "B7835779EE26ACB7"};
}
TCipherSelfTestData TCipher_3DES::SelfTestData() const {
  return {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "5468652071756663",
          "A826FD8CE53B855F"};
}
TCipherSelfTestData TCipher_2DDES::SelfTestData() const {
  // The first lane has the plaintext of TCipher_2DES, yet its output differs because of the
  // exchange between stages.
  return {"0123456789ABCDEF23456789ABCDEF01", "4E6F7720697320745468652071756663",
          "CED9BE4E7BA220DF7B2E5FFCDFFC279D"};
}
TCipherSelfTestData TCipher_3DDES::SelfTestData() const {
  return {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "4E6F7720697320745468652071756663",
          "AF10AF1250D522DB7D02FDF57FAAC51B"};
}
TCipherSelfTestData TCipher_3TDES::SelfTestData() const {
  // Key and first 16 plaintext bytes are those of TCipher_3DDES, and so are the first 16 bytes of
  // the result; the last eight are the third lane's own.
  return {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123",
          "4E6F7720697320745468652071756663206A756D7073206F",
          "AF10AF1250D522DB7D02FDF57FAAC51B94561AA7A707803B"};
}
