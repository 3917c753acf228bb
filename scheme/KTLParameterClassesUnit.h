/*
 * Declares the fixed vocabulary a measured parameter is named from: three tables of parameter
 * names, parameter symbols and units, plus lookups that match user text against them. Each name
 * constant has a symbol constant in the same position, and both tables are CKTLParameterCount
 * long. The unit table has its own length and its own indexing, so a unit's row says nothing about
 * which parameter uses it. Lookups ignore letter case, so "ВОДОРОД" and "водород" both find
 * RS_NAME_H2. A descriptor such as "Температура, °C" is built from RS_NAME_TEMPERATURE and
 * RS_UNIT_CELSIUS_DEGREE.
 */
#pragma once
// The parameter names, symbols and units of the maker's laboratory software (Kertlab): a
// descriptor's measured parameter must be named "<parameter>, <unit>" from these tables so the
// software can file its readings. Index order is the software's own; never reorder.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// ---- Parameter names and symbols (same index) -----------------------------------------------
inline constexpr const char* RS_NAME_UNKNOWN = "Не определен";
// Counting RS_NAME_UNKNOWN as 0, this is position 1. The names section declares 46 constants,
// matching CKTLParameterCount, and the symbols section declares the same 46 in the same order, so
// a name's position is also its symbol's position.
inline constexpr const char* RS_NAME_TEMPERATURE = "Температура";
inline constexpr const char* RS_NAME_HUMIDITY = "Влажность";
inline constexpr const char* RS_NAME_PRESSURE = "Давление";
inline constexpr const char* RS_NAME_O2 = "Кислород";
inline constexpr const char* RS_NAME_CO2 = "Диоксид углерода";
inline constexpr const char* RS_NAME_CO = "Монооксид углерода";
inline constexpr const char* RS_NAME_H2 = "Водород";
inline constexpr const char* RS_NAME_CH4 = "Метан";
inline constexpr const char* RS_NAME_NO = "Оксид азота";
inline constexpr const char* RS_NAME_SPEED = "Скорость потока";
inline constexpr const char* RS_NAME_VOLTAGE = "Напряжение";
inline constexpr const char* RS_NAME_CONTROL_TEMPERATURE = "Темп. управления";
inline constexpr const char* RS_NAME_ACCUMULATOR = "Аккумулятор";
inline constexpr const char* RS_NAME_FLOWRATE = "Расход";
inline constexpr const char* RS_NAME_CONTROL_O2 = "Управление O2";
// The three particle-size names differ only in the threshold inside the parentheses. Apart from
// letter case the text must match byte for byte, so "0,3" with a comma or "> 0.3" with a space is
// no table entry.
inline constexpr const char* RS_NAME_PARTICLE_03 = "Кол-во частиц (>0.3 мкм)";
inline constexpr const char* RS_NAME_PARTICLE_05 = "Кол-во частиц (>0.5 мкм)";
inline constexpr const char* RS_NAME_PARTICLE_5 = "Кол-во частиц (>5.0 мкм)";
inline constexpr const char* RS_NAME_LIQUID_VOLUME = "Объем жидкости";
inline constexpr const char* RS_NAME_NH3 = "Аммиак";
inline constexpr const char* RS_NAME_H2S = "Сероводород";
inline constexpr const char* RS_NAME_SIGNAL = "Сигнал";
inline constexpr const char* RS_NAME_HEAT_FLUX = "Плотность теплового потока";
inline constexpr const char* RS_NAME_TNS = "ТНС";
inline constexpr const char* RS_NAME_THERMORESISTANCE = "Термосопротивление";
inline constexpr const char* RS_NAME_DELTA = "Дельта";
inline constexpr const char* RS_NAME_NO2 = "Диоксид азота";
inline constexpr const char* RS_NAME_SO2 = "Диоксид серы";
inline constexpr const char* RS_NAME_LATITUDE = "Широта";
inline constexpr const char* RS_NAME_LONGITUDE = "Долгота";
inline constexpr const char* RS_NAME_POWER_TYPE = "Тип питания";
// RS_NAME_NULL is the 33rd name declared, position 32, which is the value of
// CKTLParameterIndexNull. Its text is an ordinary entry, so passing it to GetKTLParameterIndex
// lands on the same row as an empty name.
inline constexpr const char* RS_NAME_NULL = "<без названия>";
inline constexpr const char* RS_NAME_STATE = "Состояние";
inline constexpr const char* RS_NAME_E_POTENTIAL = "Измерительный потенциал";
inline constexpr const char* RS_NAME_PH = "Водородный показатель";
inline constexpr const char* RS_NAME_USER = "Пользовательский параметр";
inline constexpr const char* RS_NAME_CHARGE = "Заряд";
// Ё here and in RS_NAME_ILLUMINANCE lies in the Ѐ-Џ range, so an all-capital spelling folds to the
// same text. A spelling with Е in place of Ё is a different string and no match.
inline constexpr const char* RS_NAME_TEMPERATURE_BLACK = "Температура в чёрной сфере";
inline constexpr const char* RS_NAME_ILLUMINANCE = "Освещённость";
inline constexpr const char* RS_NAME_COUNT = "Количество";
inline constexpr const char* RS_NAME_COEFFICIENT = "Коэффициент";
inline constexpr const char* RS_NAME_PARTICLE = "Кол-во частиц";
inline constexpr const char* RS_NAME_CONCENTRATION = "Концентрация";
inline constexpr const char* RS_NAME_N2 = "Азот";
inline constexpr const char* RS_NAME_MASS = "Масса";
// Symbols are not unique: "P" marks both pressure and the accumulator, "O2" both oxygen and its
// control, "F" both flow rate and heat flux, and "W" both liquid volume and longitude. A symbol
// alone therefore cannot pick a row.
inline constexpr const char* RS_SYMBOL_UNKNOWN = "?";
inline constexpr const char* RS_SYMBOL_TEMPERATURE = "T";
inline constexpr const char* RS_SYMBOL_HUMIDITY = "H";
inline constexpr const char* RS_SYMBOL_PRESSURE = "P";
inline constexpr const char* RS_SYMBOL_O2 = "O2";
inline constexpr const char* RS_SYMBOL_CO2 = "CO2";
inline constexpr const char* RS_SYMBOL_CO = "CO";
inline constexpr const char* RS_SYMBOL_H2 = "H2";
inline constexpr const char* RS_SYMBOL_CH4 = "CH4";
inline constexpr const char* RS_SYMBOL_NO = "NO";
inline constexpr const char* RS_SYMBOL_SPEED = "V";
inline constexpr const char* RS_SYMBOL_VOLTAGE = "U";
inline constexpr const char* RS_SYMBOL_CONTROL_TEMPERATURE = "Т упр.";
inline constexpr const char* RS_SYMBOL_ACCUMULATOR = "P";
inline constexpr const char* RS_SYMBOL_FLOWRATE = "F";
inline constexpr const char* RS_SYMBOL_CONTROL_O2 = "O2";
inline constexpr const char* RS_SYMBOL_PARTICLE_03 = "D>0.3";
inline constexpr const char* RS_SYMBOL_PARTICLE_05 = "D>0.5";
inline constexpr const char* RS_SYMBOL_PARTICLE_5 = "D>5.0";
inline constexpr const char* RS_SYMBOL_LIQUID_VOLUME = "W";
inline constexpr const char* RS_SYMBOL_NH3 = "NH3";
inline constexpr const char* RS_SYMBOL_H2S = "H2S";
inline constexpr const char* RS_SYMBOL_SIGNAL = "S";
inline constexpr const char* RS_SYMBOL_HEAT_FLUX = "F";
inline constexpr const char* RS_SYMBOL_TNS = "ТНС";
inline constexpr const char* RS_SYMBOL_THERMORESISTANCE = "R";
inline constexpr const char* RS_SYMBOL_DELTA = "Δ";
inline constexpr const char* RS_SYMBOL_NO2 = "NO2";
inline constexpr const char* RS_SYMBOL_SO2 = "SO2";
inline constexpr const char* RS_SYMBOL_LATITUDE = "N";
inline constexpr const char* RS_SYMBOL_LONGITUDE = "W";
inline constexpr const char* RS_SYMBOL_POWER_TYPE = "Питание";
inline constexpr const char* RS_SYMBOL_NULL = "<нет>";
inline constexpr const char* RS_SYMBOL_STATE = "Состояние";
inline constexpr const char* RS_SYMBOL_E_POTENTIAL = "Eп";
inline constexpr const char* RS_SYMBOL_PH = "pH";
inline constexpr const char* RS_SYMBOL_USER = "*";
inline constexpr const char* RS_SYMBOL_CHARGE = "B";
inline constexpr const char* RS_SYMBOL_TEMPERATURE_BLACK = "T чс";
inline constexpr const char* RS_SYMBOL_ILLUMINANCE = "Ev";
inline constexpr const char* RS_SYMBOL_COUNT = "#";
inline constexpr const char* RS_SYMBOL_COEFFICIENT = "C";
inline constexpr const char* RS_SYMBOL_PARTICLE = "D";
inline constexpr const char* RS_SYMBOL_CONCENTRATION = "n";
inline constexpr const char* RS_SYMBOL_N2 = "N2";
inline constexpr const char* RS_SYMBOL_MASS = "m";

// ---- Units ---------------------------------------------------------------------------------
inline constexpr const char* RS_UNIT_UNKNOWN = "?";
// Counting RS_UNIT_UNKNOWN as 0, this is unit position 1. The units section declares 43 constants,
// matching CKTLUnitCount, which is three fewer than there are parameters.
inline constexpr const char* RS_UNIT_PERCENT = "%";
inline constexpr const char* RS_UNIT_DPS = "°Cтр";
inline constexpr const char* RS_UNIT_PPM = "ppm";
inline constexpr const char* RS_UNIT_GM3 = "г/м3";
inline constexpr const char* RS_UNIT_MGM3 = "мг/м3";
inline constexpr const char* RS_UNIT_CELSIUS_DEGREE = "°C";
inline constexpr const char* RS_UNIT_MMRT = "мм.рт.ст.";
inline constexpr const char* RS_UNIT_VOLUME_PERCENT = "об.%";
inline constexpr const char* RS_UNIT_ATMOSPHERE = "атм.";
inline constexpr const char* RS_UNIT_MS = "м/с";
inline constexpr const char* RS_UNIT_VOLT = "В";
inline constexpr const char* RS_UNIT_KGSM2 = "кгс/см2";
inline constexpr const char* RS_UNIT_OHM = "ом";
inline constexpr const char* RS_UNIT_M3H = "м3/ч";
// Three unit constants share the text "ед.", so text alone cannot tell these rows apart; only
// their positions differ.
inline constexpr const char* RS_UNIT_PARTICLE = "ед.";
inline constexpr const char* RS_UNIT_PARTICLE2 = "ед.";
inline constexpr const char* RS_UNIT_PARTICLE3 = "ед.";
inline constexpr const char* RS_UNIT_KPA = "кПа";
// RS_UNIT_COUNTER has the same text as RS_SYMBOL_USER, and RS_UNIT_UNKNOWN has the same text as
// RS_SYMBOL_UNKNOWN. The tables are separate, so text found in one says nothing about the other.
inline constexpr const char* RS_UNIT_COUNTER = "*";
inline constexpr const char* RS_UNIT_ML = "мл";
inline constexpr const char* RS_UNIT_KGH = "кг/ч";
inline constexpr const char* RS_UNIT_WM2 = "Вт/м2";
inline constexpr const char* RS_UNIT_TWT = "°Cвт";
inline constexpr const char* RS_UNIT_TDT = "°Cст";
inline constexpr const char* RS_UNIT_TGT = "°Cшт";
inline constexpr const char* RS_UNIT_M3S = "м3/с";
inline constexpr const char* RS_UNIT_CELSIUS_WT = "°C/Вт";
inline constexpr const char* RS_UNIT_GPA = "гПа";
inline constexpr const char* RS_UNIT_PA = "Па";
inline constexpr const char* RS_UNIT_DEGREES = "°";
// RS_UNIT_NULL has the text of RS_SYMBOL_NULL, not of RS_NAME_NULL, so each table's empty marker
// must be taken from its own section.
inline constexpr const char* RS_UNIT_NULL = "<нет>";
inline constexpr const char* RS_UNIT_MILLIVOLT = "мВ";
inline constexpr const char* RS_UNIT_BAR = "бар";
inline constexpr const char* RS_UNIT_MPA = "МПа";
inline constexpr const char* RS_UNIT_LUX = "лк";
inline constexpr const char* RS_UNIT_PIECE = "шт";
inline constexpr const char* RS_UNIT_DBM = "дБм";
inline constexpr const char* RS_UNIT_MCGM3 = "мкг/м3";
inline constexpr const char* RS_UNIT_MLS = "мл/с";
inline constexpr const char* RS_UNIT_GKG = "г/кг";
inline constexpr const char* RS_UNIT_KGKG = "кг/кг";
inline constexpr const char* RS_UNIT_G = "г";

// The extern arrays below take their lengths from these counts, so changing either count changes
// those arrays' types, and the definitions must agree with this header.
inline constexpr std::size_t CKTLParameterCount = 46;
inline constexpr std::size_t CKTLUnitCount = 43;
// Rows GetKTLParameterIndex answers with for no name and for an unknown one.
inline constexpr int CKTLParameterIndexNull = 32;     // "<без названия>"
// Row 0 is also the answer for the text "Не определен" itself: GetKTLParameterIndex("Не
// определен") and GetKTLParameterIndex("xyz") both return 0.
inline constexpr int CKTLParameterIndexUnknown = 0;  // "Не определен"

// Entries are std::string_view, so compare them by content, for example against
// std::string_view(RS_NAME_O2), not by pointer against the RS_ constants.
extern const std::array<std::string_view, CKTLParameterCount> CKTLParameterNames;
extern const std::array<std::string_view, CKTLParameterCount> CKTLParameterSymbols;
extern const std::array<std::string_view, CKTLUnitCount> CKTLUnits;

// aText with ASCII, Latin and Cyrillic capitals (A-Z, А-Я, Ѐ-Џ) made small; other bytes,
// invalid UTF-8 included, stay as they are.
std::string FoldKTLLetterCase(std::string_view aText);

// The row of the name equal to aName, letter case ignored, the first match counting; for an
// empty aName the "<без названия>" row, for no match the "Не определен" row.
int GetKTLParameterIndex(std::string_view aName);
// aText, without the blanks and control characters around it, equals a table entry, letter
// case ignored. These decide on the match itself: "Не определен" is a name.
bool IsKTLParameterName(std::string_view aText);
// Because of the trimming, IsKTLUnit(" мм.рт.ст. ") is true; inner spaces are kept, so "мм. рт.
// ст." is not a unit.
bool IsKTLUnit(std::string_view aText);
