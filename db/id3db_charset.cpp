// The character sets of tag texts: tag bytes to text and back, through glibc's iconv, with the
// close forms a set lacking a character falls back on.
#include "id3db_charset.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "id3db_internal.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Characters ISO-8859-1 lacks, by their close form in ISO-8859-1 (at most three characters).
// Letters with marks keep their base letter and the marks ISO-8859-1 has; letters without a
// decomposition (Ł, Đ, Ħ, ı, Œ) are spelled with the plain letters they look like. In the
// comments, (sp) stands for a space character.

struct Fold {
  char32_t from;
  char32_t to[4];
};

// clang-format off
constexpr Fold kFolds[] = {
    {0x0100, U"A"}, {0x0101, U"a"}, {0x0102, U"A"}, {0x0103, U"a"}, {0x0104, U"A"},  // Ā ā Ă ă Ą
    {0x0105, U"a"}, {0x0106, U"C"}, {0x0107, U"c"}, {0x0108, U"C"}, {0x0109, U"c"},  // ą Ć ć Ĉ ĉ
    {0x010A, U"C"}, {0x010B, U"c"}, {0x010C, U"C"}, {0x010D, U"c"}, {0x010E, U"D"},  // Ċ ċ Č č Ď
    {0x010F, U"d"}, {0x0110, U"D"}, {0x0111, U"d"}, {0x0112, U"E"}, {0x0113, U"e"},  // ď Đ đ Ē ē
    {0x0114, U"E"}, {0x0115, U"e"}, {0x0116, U"E"}, {0x0117, U"e"}, {0x0118, U"E"},  // Ĕ ĕ Ė ė Ę
    {0x0119, U"e"}, {0x011A, U"E"}, {0x011B, U"e"}, {0x011C, U"G"}, {0x011D, U"g"},  // ę Ě ě Ĝ ĝ
    {0x011E, U"G"}, {0x011F, U"g"}, {0x0120, U"G"}, {0x0121, U"g"}, {0x0122, U"G"},  // Ğ ğ Ġ ġ Ģ
    {0x0123, U"g"}, {0x0124, U"H"}, {0x0125, U"h"}, {0x0126, U"H"}, {0x0127, U"h"},  // ģ Ĥ ĥ Ħ ħ
    {0x0128, U"I"}, {0x0129, U"i"}, {0x012A, U"I"}, {0x012B, U"i"}, {0x012C, U"I"},  // Ĩ ĩ Ī ī Ĭ
    {0x012D, U"i"}, {0x012E, U"I"}, {0x012F, U"i"}, {0x0130, U"I"}, {0x0131, U"i"},  // ĭ Į į İ ı
    {0x0132, U"IJ"}, {0x0133, U"ij"}, {0x0134, U"J"}, {0x0135, U"j"}, {0x0136, U"K"},  // Ĳ ĳ Ĵ ĵ Ķ
    {0x0137, U"k"}, {0x0138, U"k"}, {0x0139, U"L"}, {0x013A, U"l"}, {0x013B, U"L"},  // ķ ĸ Ĺ ĺ Ļ
    {0x013C, U"l"}, {0x013D, U"L"}, {0x013E, U"l"}, {0x013F, U"L"}, {0x0140, U"l"},  // ļ Ľ ľ Ŀ ŀ
    {0x0141, U"L"}, {0x0142, U"l"}, {0x0143, U"N"}, {0x0144, U"n"}, {0x0145, U"N"},  // Ł ł Ń ń Ņ
    {0x0146, U"n"}, {0x0147, U"N"}, {0x0148, U"n"}, {0x0149, U"'n"}, {0x014A, U"N"},  // ņ Ň ň ŉ Ŋ
    {0x014B, U"n"}, {0x014C, U"O"}, {0x014D, U"o"}, {0x014E, U"O"}, {0x014F, U"o"},  // ŋ Ō ō Ŏ ŏ
    {0x0150, U"O"}, {0x0151, U"o"}, {0x0152, U"OE"}, {0x0153, U"oe"}, {0x0154, U"R"},  // Ő ő Œ œ Ŕ
    {0x0155, U"r"}, {0x0156, U"R"}, {0x0157, U"r"}, {0x0158, U"R"}, {0x0159, U"r"},  // ŕ Ŗ ŗ Ř ř
    {0x015A, U"S"}, {0x015B, U"s"}, {0x015C, U"S"}, {0x015D, U"s"}, {0x015E, U"S"},  // Ś ś Ŝ ŝ Ş
    {0x015F, U"s"}, {0x0160, U"S"}, {0x0161, U"s"}, {0x0162, U"T"}, {0x0163, U"t"},  // ş Š š Ţ ţ
    {0x0164, U"T"}, {0x0165, U"t"}, {0x0166, U"T"}, {0x0167, U"t"}, {0x0168, U"U"},  // Ť ť Ŧ ŧ Ũ
    {0x0169, U"u"}, {0x016A, U"U"}, {0x016B, U"u"}, {0x016C, U"U"}, {0x016D, U"u"},  // ũ Ū ū Ŭ ŭ
    {0x016E, U"U"}, {0x016F, U"u"}, {0x0170, U"U"}, {0x0171, U"u"}, {0x0172, U"U"},  // Ů ů Ű ű Ų
    {0x0173, U"u"}, {0x0174, U"W"}, {0x0175, U"w"}, {0x0176, U"Y"}, {0x0177, U"y"},  // ų Ŵ ŵ Ŷ ŷ
    {0x0178, U"Y"}, {0x0179, U"Z"}, {0x017A, U"z"}, {0x017B, U"Z"}, {0x017C, U"z"},  // Ÿ Ź ź Ż ż
    {0x017D, U"Z"}, {0x017E, U"z"}, {0x017F, U"s"}, {0x0180, U"b"}, {0x0181, U"B"},  // Ž ž ſ ƀ Ɓ
    {0x0187, U"C"}, {0x0188, U"c"}, {0x0189, U"D"}, {0x018A, U"D"}, {0x0191, U"F"},  // Ƈ ƈ Ɖ Ɗ Ƒ
    {0x0192, U"f"}, {0x0193, U"G"}, {0x0197, U"I"}, {0x0198, U"K"}, {0x0199, U"k"},  // ƒ Ɠ Ɨ Ƙ ƙ
    {0x019A, U"l"}, {0x019D, U"N"}, {0x019E, U"n"}, {0x01A0, U"O"}, {0x01A1, U"o"},  // ƚ Ɲ ƞ Ơ ơ
    {0x01A4, U"P"}, {0x01A5, U"p"}, {0x01AB, U"t"}, {0x01AC, U"T"}, {0x01AD, U"t"},  // Ƥ ƥ ƫ Ƭ ƭ
    {0x01AE, U"T"}, {0x01AF, U"U"}, {0x01B0, U"u"}, {0x01B2, U"V"}, {0x01B3, U"Y"},  // Ʈ Ư ư Ʋ Ƴ
    {0x01B4, U"y"}, {0x01B5, U"Z"}, {0x01B6, U"z"}, {0x01C4, U"DZ"}, {0x01C5, U"Dz"},  // ƴ Ƶ ƶ Ǆ ǅ
    {0x01C6, U"dz"}, {0x01C7, U"LJ"}, {0x01C8, U"Lj"}, {0x01C9, U"lj"},  // ǆ Ǉ ǈ ǉ
    {0x01CA, U"NJ"}, {0x01CB, U"Nj"}, {0x01CC, U"nj"}, {0x01CD, U"A"}, {0x01CE, U"a"},  // Ǌ ǋ ǌ Ǎ ǎ
    {0x01CF, U"I"}, {0x01D0, U"i"}, {0x01D1, U"O"}, {0x01D2, U"o"}, {0x01D3, U"U"},  // Ǐ ǐ Ǒ ǒ Ǔ
    {0x01D4, U"u"}, {0x01D5, U"Ü"}, {0x01D6, U"ü"}, {0x01D7, U"Ü"}, {0x01D8, U"ü"},  // ǔ Ǖ ǖ Ǘ ǘ
    {0x01D9, U"Ü"}, {0x01DA, U"ü"}, {0x01DB, U"Ü"}, {0x01DC, U"ü"}, {0x01DE, U"Ä"},  // Ǚ ǚ Ǜ ǜ Ǟ
    {0x01DF, U"ä"}, {0x01E0, U"A"}, {0x01E1, U"a"}, {0x01E2, U"Æ"}, {0x01E3, U"æ"},  // ǟ Ǡ ǡ Ǣ ǣ
    {0x01E4, U"G"}, {0x01E5, U"g"}, {0x01E6, U"G"}, {0x01E7, U"g"}, {0x01E8, U"K"},  // Ǥ ǥ Ǧ ǧ Ǩ
    {0x01E9, U"k"}, {0x01EA, U"O"}, {0x01EB, U"o"}, {0x01EC, U"O"}, {0x01ED, U"o"},  // ǩ Ǫ ǫ Ǭ ǭ
    {0x01F0, U"j"}, {0x01F1, U"DZ"}, {0x01F2, U"Dz"}, {0x01F3, U"dz"}, {0x01F4, U"G"},  // ǰ Ǳ ǲ ǳ Ǵ
    {0x01F5, U"g"}, {0x01F8, U"N"}, {0x01F9, U"n"}, {0x01FA, U"Å"}, {0x01FB, U"å"},  // ǵ Ǹ ǹ Ǻ ǻ
    {0x01FC, U"Æ"}, {0x01FD, U"æ"}, {0x01FE, U"Ø"}, {0x01FF, U"ø"}, {0x0200, U"A"},  // Ǽ ǽ Ǿ ǿ Ȁ
    {0x0201, U"a"}, {0x0202, U"A"}, {0x0203, U"a"}, {0x0204, U"E"}, {0x0205, U"e"},  // ȁ Ȃ ȃ Ȅ ȅ
    {0x0206, U"E"}, {0x0207, U"e"}, {0x0208, U"I"}, {0x0209, U"i"}, {0x020A, U"I"},  // Ȇ ȇ Ȉ ȉ Ȋ
    {0x020B, U"i"}, {0x020C, U"O"}, {0x020D, U"o"}, {0x020E, U"O"}, {0x020F, U"o"},  // ȋ Ȍ ȍ Ȏ ȏ
    {0x0210, U"R"}, {0x0211, U"r"}, {0x0212, U"R"}, {0x0213, U"r"}, {0x0214, U"U"},  // Ȑ ȑ Ȓ ȓ Ȕ
    {0x0215, U"u"}, {0x0216, U"U"}, {0x0217, U"u"}, {0x0218, U"S"}, {0x0219, U"s"},  // ȕ Ȗ ȗ Ș ș
    {0x021A, U"T"}, {0x021B, U"t"}, {0x021E, U"H"}, {0x021F, U"h"}, {0x0221, U"d"},  // Ț ț Ȟ ȟ ȡ
    {0x0226, U"A"}, {0x0227, U"a"}, {0x0228, U"E"}, {0x0229, U"e"}, {0x022A, U"Ö"},  // Ȧ ȧ Ȩ ȩ Ȫ
    {0x022B, U"ö"}, {0x022C, U"Õ"}, {0x022D, U"õ"}, {0x022E, U"O"}, {0x022F, U"o"},  // ȫ Ȭ ȭ Ȯ ȯ
    {0x0230, U"O"}, {0x0231, U"o"}, {0x0232, U"Y"}, {0x0233, U"y"}, {0x0234, U"l"},  // Ȱ ȱ Ȳ ȳ ȴ
    {0x0235, U"n"}, {0x0236, U"t"}, {0x0237, U"j"}, {0x023A, U"A"}, {0x023B, U"C"},  // ȵ ȶ ȷ Ⱥ Ȼ
    {0x023C, U"c"}, {0x023D, U"L"}, {0x023E, U"T"}, {0x0243, U"B"}, {0x0244, U"U"},  // ȼ Ƚ Ⱦ Ƀ Ʉ
    {0x0246, U"E"}, {0x0247, U"e"}, {0x0248, U"J"}, {0x0249, U"j"}, {0x024C, U"R"},  // Ɇ ɇ Ɉ ɉ Ɍ
    {0x024D, U"r"}, {0x024E, U"Y"}, {0x024F, U"y"}, {0x02B9, U"'"}, {0x02BA, U"\""},  // ɍ Ɏ ɏ ʹ ʺ
    {0x02BB, U"'"}, {0x02BC, U"'"}, {0x02BD, U"'"}, {0x02C6, U"^"}, {0x02C8, U"'"},  // ʻ ʼ ʽ ˆ ˈ
    {0x02CB, U"`"}, {0x02CD, U"_"}, {0x02D0, U":"}, {0x02DC, U"~"}, {0x1E00, U"A"},  // ˋ ˍ ː ˜ Ḁ
    {0x1E01, U"a"}, {0x1E02, U"B"}, {0x1E03, U"b"}, {0x1E04, U"B"}, {0x1E05, U"b"},  // ḁ Ḃ ḃ Ḅ ḅ
    {0x1E06, U"B"}, {0x1E07, U"b"}, {0x1E08, U"Ç"}, {0x1E09, U"ç"}, {0x1E0A, U"D"},  // Ḇ ḇ Ḉ ḉ Ḋ
    {0x1E0B, U"d"}, {0x1E0C, U"D"}, {0x1E0D, U"d"}, {0x1E0E, U"D"}, {0x1E0F, U"d"},  // ḋ Ḍ ḍ Ḏ ḏ
    {0x1E10, U"D"}, {0x1E11, U"d"}, {0x1E12, U"D"}, {0x1E13, U"d"}, {0x1E14, U"È"},  // Ḑ ḑ Ḓ ḓ Ḕ
    {0x1E15, U"è"}, {0x1E16, U"É"}, {0x1E17, U"é"}, {0x1E18, U"E"}, {0x1E19, U"e"},  // ḕ Ḗ ḗ Ḙ ḙ
    {0x1E1A, U"E"}, {0x1E1B, U"e"}, {0x1E1C, U"E"}, {0x1E1D, U"e"}, {0x1E1E, U"F"},  // Ḛ ḛ Ḝ ḝ Ḟ
    {0x1E1F, U"f"}, {0x1E20, U"G"}, {0x1E21, U"g"}, {0x1E22, U"H"}, {0x1E23, U"h"},  // ḟ Ḡ ḡ Ḣ ḣ
    {0x1E24, U"H"}, {0x1E25, U"h"}, {0x1E26, U"H"}, {0x1E27, U"h"}, {0x1E28, U"H"},  // Ḥ ḥ Ḧ ḧ Ḩ
    {0x1E29, U"h"}, {0x1E2A, U"H"}, {0x1E2B, U"h"}, {0x1E2C, U"I"}, {0x1E2D, U"i"},  // ḩ Ḫ ḫ Ḭ ḭ
    {0x1E2E, U"Ï"}, {0x1E2F, U"ï"}, {0x1E30, U"K"}, {0x1E31, U"k"}, {0x1E32, U"K"},  // Ḯ ḯ Ḱ ḱ Ḳ
    {0x1E33, U"k"}, {0x1E34, U"K"}, {0x1E35, U"k"}, {0x1E36, U"L"}, {0x1E37, U"l"},  // ḳ Ḵ ḵ Ḷ ḷ
    {0x1E38, U"L"}, {0x1E39, U"l"}, {0x1E3A, U"L"}, {0x1E3B, U"l"}, {0x1E3C, U"L"},  // Ḹ ḹ Ḻ ḻ Ḽ
    {0x1E3D, U"l"}, {0x1E3E, U"M"}, {0x1E3F, U"m"}, {0x1E40, U"M"}, {0x1E41, U"m"},  // ḽ Ḿ ḿ Ṁ ṁ
    {0x1E42, U"M"}, {0x1E43, U"m"}, {0x1E44, U"N"}, {0x1E45, U"n"}, {0x1E46, U"N"},  // Ṃ ṃ Ṅ ṅ Ṇ
    {0x1E47, U"n"}, {0x1E48, U"N"}, {0x1E49, U"n"}, {0x1E4A, U"N"}, {0x1E4B, U"n"},  // ṇ Ṉ ṉ Ṋ ṋ
    {0x1E4C, U"Õ"}, {0x1E4D, U"õ"}, {0x1E4E, U"Õ"}, {0x1E4F, U"õ"}, {0x1E50, U"Ò"},  // Ṍ ṍ Ṏ ṏ Ṑ
    {0x1E51, U"ò"}, {0x1E52, U"Ó"}, {0x1E53, U"ó"}, {0x1E54, U"P"}, {0x1E55, U"p"},  // ṑ Ṓ ṓ Ṕ ṕ
    {0x1E56, U"P"}, {0x1E57, U"p"}, {0x1E58, U"R"}, {0x1E59, U"r"}, {0x1E5A, U"R"},  // Ṗ ṗ Ṙ ṙ Ṛ
    {0x1E5B, U"r"}, {0x1E5C, U"R"}, {0x1E5D, U"r"}, {0x1E5E, U"R"}, {0x1E5F, U"r"},  // ṛ Ṝ ṝ Ṟ ṟ
    {0x1E60, U"S"}, {0x1E61, U"s"}, {0x1E62, U"S"}, {0x1E63, U"s"}, {0x1E64, U"S"},  // Ṡ ṡ Ṣ ṣ Ṥ
    {0x1E65, U"s"}, {0x1E66, U"S"}, {0x1E67, U"s"}, {0x1E68, U"S"}, {0x1E69, U"s"},  // ṥ Ṧ ṧ Ṩ ṩ
    {0x1E6A, U"T"}, {0x1E6B, U"t"}, {0x1E6C, U"T"}, {0x1E6D, U"t"}, {0x1E6E, U"T"},  // Ṫ ṫ Ṭ ṭ Ṯ
    {0x1E6F, U"t"}, {0x1E70, U"T"}, {0x1E71, U"t"}, {0x1E72, U"U"}, {0x1E73, U"u"},  // ṯ Ṱ ṱ Ṳ ṳ
    {0x1E74, U"U"}, {0x1E75, U"u"}, {0x1E76, U"U"}, {0x1E77, U"u"}, {0x1E78, U"Ú"},  // Ṵ ṵ Ṷ ṷ Ṹ
    {0x1E79, U"ú"}, {0x1E7A, U"Ü"}, {0x1E7B, U"ü"}, {0x1E7C, U"V"}, {0x1E7D, U"v"},  // ṹ Ṻ ṻ Ṽ ṽ
    {0x1E7E, U"V"}, {0x1E7F, U"v"}, {0x1E80, U"W"}, {0x1E81, U"w"}, {0x1E82, U"W"},  // Ṿ ṿ Ẁ ẁ Ẃ
    {0x1E83, U"w"}, {0x1E84, U"W"}, {0x1E85, U"w"}, {0x1E86, U"W"}, {0x1E87, U"w"},  // ẃ Ẅ ẅ Ẇ ẇ
    {0x1E88, U"W"}, {0x1E89, U"w"}, {0x1E8A, U"X"}, {0x1E8B, U"x"}, {0x1E8C, U"X"},  // Ẉ ẉ Ẋ ẋ Ẍ
    {0x1E8D, U"x"}, {0x1E8E, U"Y"}, {0x1E8F, U"y"}, {0x1E90, U"Z"}, {0x1E91, U"z"},  // ẍ Ẏ ẏ Ẑ ẑ
    {0x1E92, U"Z"}, {0x1E93, U"z"}, {0x1E94, U"Z"}, {0x1E95, U"z"}, {0x1E96, U"h"},  // Ẓ ẓ Ẕ ẕ ẖ
    {0x1E97, U"t"}, {0x1E98, U"w"}, {0x1E99, U"y"}, {0x1E9B, U"s"}, {0x1E9E, U"SS"},  // ẗ ẘ ẙ ẛ ẞ
    {0x1EA0, U"A"}, {0x1EA1, U"a"}, {0x1EA2, U"A"}, {0x1EA3, U"a"}, {0x1EA4, U"Â"},  // Ạ ạ Ả ả Ấ
    {0x1EA5, U"â"}, {0x1EA6, U"Â"}, {0x1EA7, U"â"}, {0x1EA8, U"Â"}, {0x1EA9, U"â"},  // ấ Ầ ầ Ẩ ẩ
    {0x1EAA, U"Â"}, {0x1EAB, U"â"}, {0x1EAC, U"Â"}, {0x1EAD, U"â"}, {0x1EAE, U"Á"},  // Ẫ ẫ Ậ ậ Ắ
    {0x1EAF, U"á"}, {0x1EB0, U"À"}, {0x1EB1, U"à"}, {0x1EB2, U"A"}, {0x1EB3, U"a"},  // ắ Ằ ằ Ẳ ẳ
    {0x1EB4, U"Ã"}, {0x1EB5, U"ã"}, {0x1EB6, U"A"}, {0x1EB7, U"a"}, {0x1EB8, U"E"},  // Ẵ ẵ Ặ ặ Ẹ
    {0x1EB9, U"e"}, {0x1EBA, U"E"}, {0x1EBB, U"e"}, {0x1EBC, U"E"}, {0x1EBD, U"e"},  // ẹ Ẻ ẻ Ẽ ẽ
    {0x1EBE, U"Ê"}, {0x1EBF, U"ê"}, {0x1EC0, U"Ê"}, {0x1EC1, U"ê"}, {0x1EC2, U"Ê"},  // Ế ế Ề ề Ể
    {0x1EC3, U"ê"}, {0x1EC4, U"Ê"}, {0x1EC5, U"ê"}, {0x1EC6, U"Ê"}, {0x1EC7, U"ê"},  // ể Ễ ễ Ệ ệ
    {0x1EC8, U"I"}, {0x1EC9, U"i"}, {0x1ECA, U"I"}, {0x1ECB, U"i"}, {0x1ECC, U"O"},  // Ỉ ỉ Ị ị Ọ
    {0x1ECD, U"o"}, {0x1ECE, U"O"}, {0x1ECF, U"o"}, {0x1ED0, U"Ô"}, {0x1ED1, U"ô"},  // ọ Ỏ ỏ Ố ố
    {0x1ED2, U"Ô"}, {0x1ED3, U"ô"}, {0x1ED4, U"Ô"}, {0x1ED5, U"ô"}, {0x1ED6, U"Ô"},  // Ồ ồ Ổ ổ Ỗ
    {0x1ED7, U"ô"}, {0x1ED8, U"Ô"}, {0x1ED9, U"ô"}, {0x1EDA, U"Ó"}, {0x1EDB, U"ó"},  // ỗ Ộ ộ Ớ ớ
    {0x1EDC, U"Ò"}, {0x1EDD, U"ò"}, {0x1EDE, U"O"}, {0x1EDF, U"o"}, {0x1EE0, U"Õ"},  // Ờ ờ Ở ở Ỡ
    {0x1EE1, U"õ"}, {0x1EE2, U"O"}, {0x1EE3, U"o"}, {0x1EE4, U"U"}, {0x1EE5, U"u"},  // ỡ Ợ ợ Ụ ụ
    {0x1EE6, U"U"}, {0x1EE7, U"u"}, {0x1EE8, U"Ú"}, {0x1EE9, U"ú"}, {0x1EEA, U"Ù"},  // Ủ ủ Ứ ứ Ừ
    {0x1EEB, U"ù"}, {0x1EEC, U"U"}, {0x1EED, U"u"}, {0x1EEE, U"U"}, {0x1EEF, U"u"},  // ừ Ử ử Ữ ữ
    {0x1EF0, U"U"}, {0x1EF1, U"u"}, {0x1EF2, U"Y"}, {0x1EF3, U"y"}, {0x1EF4, U"Y"},  // Ự ự Ỳ ỳ Ỵ
    {0x1EF5, U"y"}, {0x1EF6, U"Y"}, {0x1EF7, U"y"}, {0x1EF8, U"Y"}, {0x1EF9, U"y"},  // ỵ Ỷ ỷ Ỹ ỹ
    {0x2000, U" "}, {0x2001, U" "}, {0x2002, U" "}, {0x2003, U" "},  // (sp) (sp) (sp) (sp)
    {0x2004, U" "}, {0x2005, U" "}, {0x2006, U" "}, {0x2007, U" "},  // (sp) (sp) (sp) (sp)
    {0x2008, U" "}, {0x2009, U" "}, {0x200A, U" "}, {0x2010, U"-"},  // (sp) (sp) (sp) ‐
    {0x2011, U"-"}, {0x2012, U"-"}, {0x2013, U"-"}, {0x2014, U"-"}, {0x2015, U"-"},  // ‑ ‒ – — ―
    {0x2016, U"||"}, {0x2017, U"_"}, {0x2018, U"'"}, {0x2019, U"'"}, {0x201A, U","},  // ‖ ‗ ‘ ’ ‚
    {0x201B, U"'"}, {0x201C, U"\""}, {0x201D, U"\""}, {0x201E, U"\""},  // ‛ “ ” „
    {0x201F, U"\""}, {0x2020, U"+"}, {0x2021, U"+"}, {0x2022, U"·"}, {0x2024, U"."},  // ‟ † ‡ • ․
    {0x2025, U".."}, {0x2026, U"..."}, {0x2027, U"·"}, {0x202F, U" "},  // ‥ … ‧ (sp)
    {0x2030, U"%"}, {0x2032, U"'"}, {0x2033, U"\""}, {0x2035, U"`"}, {0x2036, U"\""},  // ‰ ′ ″ ‵ ‶
    {0x2039, U"<"}, {0x203A, U">"}, {0x203C, U"!!"}, {0x2043, U"-"}, {0x2044, U"/"},  // ‹ › ‼ ⁃ ⁄
    {0x2047, U"??"}, {0x2048, U"?!"}, {0x2049, U"!?"}, {0x205F, U" "},  // ⁇ ⁈ ⁉ (sp)
    {0x20AC, U"EUR"}, {0x2116, U"No"}, {0x2122, U"TM"}, {0x2190, U"<-"},  // € № ™ ←
    {0x2192, U"->"}, {0x2194, U"<->"}, {0x2212, U"-"}, {0x2215, U"/"},  // → ↔ − ∕
    {0x2216, U"\\"}, {0x2217, U"*"}, {0x2219, U"·"}, {0x2236, U":"}, {0x223C, U"~"},  // ∖ ∗ ∙ ∶ ∼
    {0x2260, U"!="}, {0x2264, U"<="}, {0x2265, U">="}, {0x3000, U" "},  // ≠ ≤ ≥ (sp)
    {0x3001, U","}, {0x3002, U"."}, {0xFB00, U"ff"}, {0xFB01, U"fi"}, {0xFB02, U"fl"},  // 、 。 ﬀ ﬁ ﬂ
    {0xFB03, U"ffi"}, {0xFB04, U"ffl"}, {0xFB05, U"st"}, {0xFB06, U"st"},  // ﬃ ﬄ ﬅ ﬆ
};
// clang-format on

constexpr bool folds_sound() {
  for (size_t i = 0; i < sizeof kFolds / sizeof kFolds[0]; ++i) {
    if (i > 0 && kFolds[i - 1].from >= kFolds[i].from) return false;  // sorted, no repeats
    if (kFolds[i].from < 0x100 || kFolds[i].to[0] == 0) return false;
    for (char32_t c : kFolds[i].to)
      if (c > 0xFF) return false;
  }
  return true;
}
static_assert(folds_sound(), "folds are sorted and give ISO-8859-1 text");

const Fold *find_fold(char32_t c) {
  size_t lo = 0, hi = sizeof kFolds / sizeof kFolds[0];
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (kFolds[mid].from < c)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < sizeof kFolds / sizeof kFolds[0] && kFolds[lo].from == c ? &kFolds[lo] : nullptr;
}

// The ISO-8859-1 letters made of a base letter and one combining mark: bases[i] with `mark`
// is letters[i].
struct Compose {
  char32_t mark;
  const char *bases;
  const char32_t *letters;
};

// clang-format off
constexpr Compose kComposes[] = {
    {0x0300, "AEIOUaeiou",   U"ÀÈÌÒÙàèìòù"},    // grave
    {0x0301, "AEIOUYaeiouy", U"ÁÉÍÓÚÝáéíóúý"},  // acute
    {0x0302, "AEIOUaeiou",   U"ÂÊÎÔÛâêîôû"},    // circumflex
    {0x0303, "ANOano",       U"ÃÑÕãñõ"},        // tilde
    {0x0308, "AEIOUaeiouy",  U"ÄËÏÖÜäëïöüÿ"},   // diaeresis
    {0x030A, "Aa",           U"Åå"},            // ring above
    {0x0327, "Cc",           U"Çç"},            // cedilla
};
// clang-format on

constexpr size_t length(const char *s) { return *s ? 1 + length(s + 1) : 0; }
constexpr size_t length(const char32_t *s) { return *s ? 1 + length(s + 1) : 0; }
constexpr bool composes_sound() {
  for (const Compose &c : kComposes)
    if (length(c.bases) != length(c.letters)) return false;
  return true;
}
static_assert(composes_sound(), "each base letter has its composed letter");

// The letter `base` with `mark` makes in ISO-8859-1, or 0.
unsigned char compose(unsigned char base, char32_t mark) {
  for (const Compose &c : kComposes) {
    if (c.mark != mark) continue;
    const char *at = std::strchr(c.bases, base);
    return at && base ? static_cast<unsigned char>(c.letters[at - c.bases]) : 0;
  }
  return 0;
}

// The Windows-1252 characters at 0x80..0x9F, by which the C1 controls U+0080..U+009F are read
// (0 where Windows-1252 has none).
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88..8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98..9F
};

bool is_combining_mark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

// Characters that show nothing: zero-width spaces and joiners, direction marks and
// embeddings, word joiners, variation selectors, the byte order mark.
bool is_invisible(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xE0100 && c <= 0xE01EF);
}

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 character at `p` (before `end`) and moves `p` past it. A byte that does not
// begin a well-formed character (overlong forms, surrogates and values past U+10FFFF included)
// gives kInvalid and is passed over alone.
char32_t next_char(const unsigned char *&p, const unsigned char *end) {
  uint32_t code = 0;
  const size_t length = bytes_utf8_sequence(p, size_t(end - p), &code);
  if (length == 0) {
    ++p;
    return kInvalid;
  }
  p += length;
  return code;
}

// ---------------------------------------------------------------------------------------------
// The sets.

struct Charset {
  const char *name;     // as the settings and the messages spell it
  const char *iconv;    // glibc's name
  bool multibyte;
  const char *aliases;  // other names, each ended by '|', compared as names are
};

constexpr Charset kCharsets[ID3DB_CHARSET_COUNT] = {
    {"ISO-8859-1", "ISO-8859-1", false, "latin1|l1|iso88591|"},
    {"Windows-1250", "CP1250", false, "cp1250|win1250|"},
    {"Windows-1251", "CP1251", false, "cp1251|win1251|"},
    {"Windows-1252", "CP1252", false, "cp1252|win1252|"},
    {"KOI8-R", "KOI8-R", false, "koi8r|"},
    {"ISO-8859-2", "ISO-8859-2", false, "latin2|l2|iso88592|"},
    {"ISO-8859-7", "ISO-8859-7", false, "greek|iso88597|"},
    {"Shift-JIS", "CP932", true, "shiftjis|sjis|cp932|windows31j|mskanji|"},
    {"GBK", "GBK", true, "cp936|gb2312|"},
    {"Big5", "BIG5", true, "big5|cp950|"},
};

bool known(int charset) { return charset >= 0 && charset < ID3DB_CHARSET_COUNT; }

// A name as names compare: ASCII letters small, '-', '_' and blanks left out.
std::string name_key(const char *name) {
  std::string key;
  for (const char *p = name; *p; ++p)
    if (*p != '-' && *p != '_' && *p != ' ') key.push_back(static_cast<char>(bytes_ascii_lower(static_cast<unsigned char>(*p))));
  return key;
}

// One conversion between a set and UTF-32LE, released at the end of its scope.
class Iconv {
 public:
  Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv &) = delete;
  Iconv &operator=(const Iconv &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts the `n` bytes at `in` whole into at most `room` bytes at `out`; their number, or
  // -1 when they are not whole characters that convert.
  long convert(const char *in, size_t n, char *out, size_t room) {
    if (!ok()) return -1;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char *src = const_cast<char *>(in), *dst = out;
    size_t left = n, free = room;
    if (iconv(cd_, &src, &left, &dst, &free) == static_cast<size_t>(-1) || left != 0) return -1;
    if (iconv(cd_, nullptr, nullptr, &dst, &free) == static_cast<size_t>(-1)) return -1;
    return static_cast<long>(dst - out);
  }

 private:
  iconv_t cd_;
};

uint32_t utf32_at(const char *p) {
  const auto *u = reinterpret_cast<const unsigned char *>(p);
  return uint32_t{u[0]} | uint32_t{u[1]} << 8 | uint32_t{u[2]} << 16 | uint32_t{u[3]} << 24;
}

// A single-byte set read into tables once: the code point of each byte (0: no character) and
// the bytes of each code point, sorted by code point.
struct ByteTable {
  uint32_t code[256] = {};
  std::vector<std::pair<uint32_t, unsigned char>> bytes;
  // Among bytes 0x80 to 0xFF (ASCII is left to the regular expressions' own case rule): the byte
  // of the small letter of each capital, every other byte as it is.
  unsigned char lower[256] = {};
};

ByteTable make_table(int charset) {
  ByteTable table;
  std::unique_ptr<Iconv> to_utf32;
  if (charset != ID3DB_CHARSET_ISO_8859_1) to_utf32 = std::make_unique<Iconv>("UTF-32LE", kCharsets[charset].iconv);
  for (int b = 1; b < 256; ++b) {
    uint32_t code = 0;
    if (b < 0x80 || charset == ID3DB_CHARSET_ISO_8859_1) {
      code = static_cast<uint32_t>(b);
    } else {
      const char in = static_cast<char>(b);
      char out[8];
      if (to_utf32->convert(&in, 1, out, sizeof out) == 4) code = utf32_at(out);
    }
    table.code[b] = code;
    if (code) table.bytes.push_back({code, static_cast<unsigned char>(b)});
  }
  std::sort(table.bytes.begin(), table.bytes.end());
  for (int b = 0; b < 256; ++b) {
    table.lower[b] = static_cast<unsigned char>(b);
    if (b < 0x80 || !table.code[b]) continue;
    const uint32_t small = id3db_lower(table.code[b]);
    auto at = std::lower_bound(table.bytes.begin(), table.bytes.end(), std::make_pair(small, static_cast<unsigned char>(0)));
    if (small != table.code[b] && at != table.bytes.end() && at->first == small) table.lower[b] = at->second;
  }
  return table;
}

// The tables of a single-byte set, made at its first use (one iconv opening; none for
// ISO-8859-1, whose bytes are their code points).
const ByteTable *byte_table(int charset) {
  static std::once_flag once[ID3DB_CHARSET_COUNT];
  static ByteTable tables[ID3DB_CHARSET_COUNT];
  if (!known(charset)) charset = ID3DB_CHARSET_ISO_8859_1;
  if (kCharsets[charset].multibyte) return nullptr;
  std::call_once(once[charset], [charset] { tables[charset] = make_table(charset); });
  return &tables[charset];
}

// A multibyte set read into tables at its first use: the code point of each byte from 0x80 on
// that is a character by itself, and of each pair of a lead byte from 0x80 on and a trail byte
// from 0x40 on (0: no character), so that reading a tag asks iconv nothing.
struct PairTable {
  uint32_t single[256] = {};
  std::vector<uint32_t> pair;  // [(lead - 0x80) * 256 + trail], 128 * 256 entries once made
};

PairTable make_pairs(int charset) {
  PairTable table;
  table.pair.assign(128 * 256, 0);
  Iconv to_utf32("UTF-32LE", kCharsets[charset].iconv);
  char out[16];
  for (int lead = 0x80; lead < 0x100; ++lead) {
    const char one = static_cast<char>(lead);
    if (to_utf32.convert(&one, 1, out, sizeof out) == 4) table.single[lead] = utf32_at(out);
    for (int trail = 0x40; trail < 0x100; ++trail) {
      const char two[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      // Two bytes that are two characters (a single-byte lead, then ASCII) are no pair.
      if (to_utf32.convert(two, 2, out, sizeof out) == 4) table.pair[(lead - 0x80) * 256 + trail] = utf32_at(out);
    }
  }
  return table;
}

const PairTable &pair_table(int charset) {
  static std::once_flag once[ID3DB_CHARSET_COUNT];
  static PairTable tables[ID3DB_CHARSET_COUNT];
  std::call_once(once[charset], [charset] { tables[charset] = make_pairs(charset); });
  return tables[charset];
}

// The conversions into the multibyte sets, opened once on each thread that uses them (an iconv
// descriptor keeps state and must not be shared between threads).
struct MultibyteIconvs {
  std::unique_ptr<Iconv> from_utf32[ID3DB_CHARSET_COUNT];
  Iconv &from(int charset) {
    if (!from_utf32[charset]) from_utf32[charset] = std::make_unique<Iconv>(kCharsets[charset].iconv, "UTF-32LE");
    return *from_utf32[charset];
  }
};

MultibyteIconvs &iconvs() {
  thread_local MultibyteIconvs own;
  return own;
}

// The bytes of `code` in the set at `out` (room for 4); their number, 0 when the set lacks it.
size_t encode_char(int charset, uint32_t code, char *out) {
  if (code == 0) return 0;
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (const ByteTable *table = byte_table(charset)) {
    auto at = std::lower_bound(table->bytes.begin(), table->bytes.end(), std::make_pair(code, static_cast<unsigned char>(0)));
    if (at == table->bytes.end() || at->first != code) return 0;
    out[0] = static_cast<char>(at->second);
    return 1;
  }
  char in[4];
  for (int i = 0; i < 4; ++i) in[i] = static_cast<char>(code >> (8 * i));
  const long n = iconvs().from(charset).convert(in, 4, out, 4);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Close forms of the characters U+00A0 to U+00FF, for the sets that lack them: letters by
// their base letters, a few signs by ASCII ones; "" where there is none ("?" then).
// clang-format off
constexpr const char *kLatin1Plain[96] = {
    " ", "!", "c", "", "", "", "|", "", "\"", "(C)", "a", "<<", "", "-", "(R)", "-",   // A0..AF
    "", "+-", "2", "3", "'", "u", "", ".", ",", "1", "o", ">>", "", "", "", "?",        // B0..BF
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",   // C0..CF
    "D", "N", "O", "O", "O", "O", "O", "x", "O", "U", "U", "U", "U", "Y", "TH", "ss",  // D0..DF
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",   // E0..EF
    "d", "n", "o", "o", "o", "o", "o", ":", "o", "u", "u", "u", "u", "y", "th", "y",   // F0..FF
};
// clang-format on

// A tag text being made: its bytes, where each character begins, and what was done to it.
class TagText {
 public:
  explicit TagText(int charset) : charset_(known(charset) ? charset : ID3DB_CHARSET_ISO_8859_1) {}

  // Puts the character when the set holds it; false otherwise.
  bool put(uint32_t code) {
    char bytes[4];
    const size_t n = encode_char(charset_, code, bytes);
    if (n == 0) return false;
    starts_.push_back(text_.size());
    text_.append(bytes, n);
    return true;
  }
  // Puts the character, or its close form within ISO-8859-1, or else "?"; returns whether the
  // character itself went in.
  bool put_or_plain(uint32_t code) {
    if (put(code)) return true;
    if (code >= 0xA0 && code <= 0xFF && *kLatin1Plain[code - 0xA0]) {
      for (const char *p = kLatin1Plain[code - 0xA0]; *p; ++p) put(static_cast<unsigned char>(*p));
    } else {
      put('?');
    }
    return false;
  }
  // The last character, when it is one ASCII letter that a mark may join.
  unsigned char last_letter() const {
    if (starts_.empty() || starts_.back() + 1 != text_.size()) return 0;
    const unsigned char c = static_cast<unsigned char>(text_.back());
    return c < 0x80 ? c : 0;
  }
  // Replaces the last character by `code` when the set holds it.
  bool replace_last(uint32_t code) {
    char bytes[4];
    const size_t n = encode_char(charset_, code, bytes);
    if (n == 0 || starts_.empty()) return false;
    text_.resize(starts_.back());
    text_.append(bytes, n);
    return true;
  }

  // Writes the text cut to `width` bytes at a character's start into `out`; with `trim`,
  // blanks at both ends removed before the cut and at the end after it. Returns the cut bit.
  int finish(bool trim, char *out, size_t width) const {
    size_t first = 0, last = text_.size();  // bytes [first, last); blanks are one byte each
    if (trim) {
      while (first < last && text_[first] == ' ') ++first;
      while (last > first && text_[last - 1] == ' ') --last;
    }
    int flags = 0;
    size_t end = last;
    if (last - first > width) {
      flags |= ID3DB_TEXT_CUT;
      end = first;  // then the start of the first character that no longer fits
      for (size_t start : starts_) {
        if (start <= first) continue;
        if (start - first > width) break;
        end = start;
      }
      if (trim)
        while (end > first && text_[end - 1] == ' ') --end;
    }
    std::memcpy(out, text_.data() + first, end - first);
    out[end - first] = '\0';
    return flags;
  }

 private:
  int charset_;
  std::string text_;
  std::vector<size_t> starts_;
};

// With `fill`, the fill's conversion: control characters become blanks and blanks at both ends
// go. Without, every character the set holds is kept as it is, control characters too.
int convert(int charset, const char *utf8, bool fill, char *out, size_t width) {
  if (!out) return 0;
  TagText text(charset);
  int flags = 0;
  if (utf8) {
    const auto *p = reinterpret_cast<const unsigned char *>(utf8);
    const unsigned char *end = p + std::strlen(utf8);
    bool composable = false;  // the last character is a letter a mark may join
    while (p < end) {
      char32_t c = next_char(p, end);
      if (!fill && c != kInvalid && text.put(c)) {
        composable = c < 0x80;
        continue;
      }
      if (c >= 0x80 && c <= 0x9F) {
        c = kWindows1252[c - 0x80] ? kWindows1252[c - 0x80] : kInvalid;
        flags |= ID3DB_TEXT_REPLACED;
      }
      if (c == '\r' && p < end && *p == '\n') continue;  // CR LF: one blank, from the LF
      if (c < 0x20 || c == 0x7F) {
        text.put(' ');
        flags |= ID3DB_TEXT_REPLACED;
        composable = false;
      } else if (c != kInvalid && text.put(c)) {
        composable = c < 0x80;
      } else if (is_combining_mark(c)) {
        const unsigned char base = composable ? text.last_letter() : 0;
        const unsigned char joined = base ? compose(base, c) : 0;
        if (joined && text.replace_last(joined)) composable = false;  // one mark at most joins a letter
        flags |= ID3DB_TEXT_REPLACED;
      } else if (is_invisible(c)) {
        flags |= ID3DB_TEXT_REPLACED;
      } else if (c >= 0xFF01 && c <= 0xFF5E) {
        text.put(c - 0xFEE0);  // full-width forms of ASCII ("Ａ" "A")
        composable = true;
        flags |= ID3DB_TEXT_REPLACED;
      } else if (const Fold *fold = c == kInvalid ? nullptr : find_fold(c)) {
        for (const char32_t *t = fold->to; *t; ++t) text.put_or_plain(*t);
        composable = fold->to[1] == 0 && fold->to[0] < 0x80;
        flags |= ID3DB_TEXT_REPLACED;
      } else {
        text.put_or_plain(c == kInvalid ? '?' : c);
        composable = false;
        flags |= ID3DB_TEXT_REPLACED;
      }
    }
  }
  return flags | text.finish(fill, out, width);
}

void put_utf8(uint32_t code, std::string *out) {
  unsigned char bytes[4];
  out->append(reinterpret_cast<const char *>(bytes), bytes_put_utf8(code, bytes));
}

}  // namespace

int id3db_charset_find(const char *name) {
  if (!name) return -1;
  const std::string key = name_key(name);
  if (key.empty()) return -1;
  for (int c = 0; c < ID3DB_CHARSET_COUNT; ++c) {
    if (key == name_key(kCharsets[c].name)) return c;
    const std::string aliases = kCharsets[c].aliases;
    for (size_t begin = 0, bar; (bar = aliases.find('|', begin)) != std::string::npos; begin = bar + 1)
      if (key == aliases.substr(begin, bar - begin)) return c;
  }
  return -1;
}

const char *id3db_charset_name(int charset) { return known(charset) ? kCharsets[charset].name : nullptr; }

const char *id3db_charset_names(void) {
  static const std::string names = [] {
    std::string all;
    for (const Charset &c : kCharsets) all += (all.empty() ? "" : ", ") + std::string(c.name);
    return all;
  }();
  return names.c_str();
}

int id3db_charset_multibyte(int charset) { return known(charset) && kCharsets[charset].multibyte ? -1 : 0; }

size_t id3db_tag_char(int charset, const unsigned char *s, size_t left, uint32_t *code) {
  if (s[0] < 0x80) {
    *code = s[0];
    return 1;
  }
  if (const ByteTable *table = byte_table(charset)) {
    *code = table->code[s[0]] ? table->code[s[0]] : 0xFFFD;
    return 1;
  }
  // A character of the multibyte sets is a lead byte and at most one trail byte: the pair
  // first, since most characters beyond ASCII take two bytes; then the lead byte alone.
  const PairTable &table = pair_table(charset);
  if (left >= 2 && s[1] >= 0x40) {
    if (const uint32_t pair = table.pair[(s[0] - 0x80) * 256 + s[1]]) {
      *code = pair;
      return 2;
    }
  }
  *code = table.single[s[0]] ? table.single[s[0]] : 0xFFFD;
  return 1;
}

int id3db_tag_to_utf8(int charset, const char *bytes, char *out, size_t size) {
  if (!bytes || !out || size == 0) return 0;
  const auto *s = reinterpret_cast<const unsigned char *>(bytes);
  const size_t n = strnlen(bytes, 30);
  std::string text;
  bool whole = true;
  size_t kept = 0;  // the length of `text` up to its last character that fits `out`
  for (size_t i = 0; i < n;) {
    uint32_t code = 0;
    const size_t length = id3db_tag_char(charset, s + i, n - i, &code);
    if (code == 0xFFFD) whole = false;
    put_utf8(code, &text);
    if (text.size() < size) kept = text.size();
    i += length;
  }
  std::memcpy(out, text.data(), kept);
  out[kept] = '\0';
  return whole ? -1 : 0;
}

size_t id3db_tag_put_char(int charset, uint32_t code, char *out) {
  return out ? encode_char(known(charset) ? charset : ID3DB_CHARSET_ISO_8859_1, code, out) : 0;
}

const unsigned char *id3db::charset_lower_bytes(int charset) {
  const ByteTable *table = byte_table(charset);
  return table ? table->lower : nullptr;
}

int id3db_tag_from_utf8(int charset, const char *utf8, char *out, size_t width) {
  return convert(charset, utf8, false, out, width);
}

int id3db_fill_text(int charset, const char *utf8, char *out, size_t width) {
  return convert(charset, utf8, true, out, width);
}

size_t id3db_tag_cut(int charset, const char *bytes, size_t length, size_t width) {
  if (!bytes || length <= width) return bytes ? length : 0;
  if (!id3db_charset_multibyte(charset)) return width;
  const auto *s = reinterpret_cast<const unsigned char *>(bytes);
  size_t at = 0;
  while (at < length) {
    uint32_t code = 0;
    const size_t n = s[at] ? id3db_tag_char(charset, s + at, length - at, &code) : 1;
    if (at + n > width) break;
    at += n;
  }
  return at;
}

uint32_t id3db_lower(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;  // À to Þ, not ×
  if (c >= 0x100 && c <= 0x17F) {  // Latin Extended-A: capitals and small letters in pairs
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;  // Ÿ
    const bool odd_capitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return (c % 2 == 1) == odd_capitals ? c + 1 : c;
  }
  if (c == 0x386) return 0x3AC;                           // Ά
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;          // Έ Ή Ί
  if (c == 0x38C) return 0x3CC;                           // Ό
  if (c == 0x38E || c == 0x38F) return c + 0x3F;          // Ύ Ώ
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Α to Ϋ
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;          // Ѐ to Џ
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;          // А to Я
  if (c == 0x490) return 0x491;                           // Ґ
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;        // Ａ to Ｚ
  return c;
}

uint32_t id3db_upper(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0xE0) return c;
  if (c == 0xFF) return 0x178;  // ÿ
  if (c == 0x3C2) return 0x3A3;  // ς
  // Every capital lies this far below its small letter (see id3db_lower); the one whose small
  // letter is `c` is its capital.
  for (const uint32_t below : {0x1u, 0x20u, 0x25u, 0x26u, 0x3Fu, 0x40u, 0x50u}) {
    if (c < below) break;
    const uint32_t capital = c - below;
    if (capital != c && id3db_lower(capital) == c) return capital;
  }
  return c;
}
