#pragma once
// Texts and byte templates shared by the scheme engine and the configurator: the result word
// of an exchange, the headers of 16-bit top-down BMP screenshots and one measured calibration
// point with its INI form.
#include "AlphaColorRecordHelperUnit.h"
#include "SchemeClockUnit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class TCustomIniFile;

inline constexpr const char* RSExchangeResultError = "ошибка!";
inline constexpr const char* RSExchangeResultOK = "OK";

// The result word of an exchange, indexed by its success: [false] "ошибка!", [true] "OK".
// One table under both names the write log, the descriptor writer and the grid use.
inline constexpr std::array<const char*, 2> CExchangeResults = {RSExchangeResultError, RSExchangeResultOK};
inline constexpr const std::array<const char*, 2>& C_EXCHANGE_RESULTS = CExchangeResults;

// The whole 66-byte file and information header of a 128 x 64, 16 bits per pixel, top-down
// bitmap (height -64) with RGB 5-6-5 bit-field masks; the 16384 pixel bytes follow it.
inline constexpr std::array<uint8_t, 66> C_BMP_TEMPLATE_128x64 = {
    'B',  'M',                    // signature
    0x42, 0x40, 0x00, 0x00,       // file size 16450
    0x00, 0x00, 0x00, 0x00,       // reserved
    0x42, 0x00, 0x00, 0x00,       // pixel data at 66
    0x28, 0x00, 0x00, 0x00,       // information header size 40
    0x80, 0x00, 0x00, 0x00,       // width 128
    0xC0, 0xFF, 0xFF, 0xFF,       // height -64: the first row is the top row
    0x01, 0x00,                   // planes
    0x10, 0x00,                   // bits per pixel
    0x03, 0x00, 0x00, 0x00,       // compression: bit fields
    0x00, 0x00, 0x00, 0x00,       // image size (not given)
    0x00, 0x00, 0x00, 0x00,       // horizontal resolution
    0x00, 0x00, 0x00, 0x00,       // vertical resolution
    0x00, 0x00, 0x00, 0x00,       // colours used
    0x00, 0x00, 0x00, 0x00,       // important colours
    0x00, 0xF8, 0x00, 0x00,       // red mask
    0xE0, 0x07, 0x00, 0x00,       // green mask
    0x1F, 0x00, 0x00, 0x00,       // blue mask
};

// The header of a 16-bit top-down bitmap without its width and height, for a picture of
// aPixelBytes: a writer emits the first CBmpHeaderSizeFieldsAt bytes, then width and height
// as 32-bit little-endian signed integers, then the rest.
inline constexpr size_t CBmpHeaderSizeFieldsAt = 18;
constexpr std::array<uint8_t, 58> BmpHeaderWithoutSize(uint32_t aPixelBytes)
{
    std::array<uint8_t, 58> header{};
    for (size_t i = 0; i < header.size(); ++i)
        header[i] = C_BMP_TEMPLATE_128x64[i < CBmpHeaderSizeFieldsAt ? i : i + 8];
    const uint32_t fileSize = C_BMP_TEMPLATE_128x64.size() + aPixelBytes;
    for (size_t i = 0; i < 4; ++i)
        header[2 + i] = static_cast<uint8_t>(fileSize >> (8 * i));
    return header;
}

// The 800 x 480 screenshot's header (file size 768066); its width and height are 800 and -480.
inline constexpr std::array<uint8_t, 58> C_BMP_HEADER_TEMPLATE = BmpHeaderWithoutSize(800 * 480 * 2);

// ---- Scheme loading, conditions, configuration files ----------------------------------------
// Messages of the loader and the variables; "%s" stands for the arguments in order.
inline constexpr const char* C_TECH_NUMBER_NOT_PRESENT = "Адрес технологического номера не задан";
inline constexpr const char* C_UNKNOWN_VARIABLE_TYPE = "Неизвестный тип переменной \"%s\" - \"%s\"";
inline constexpr const char* C_INCORRECT_VARIABLE_FIELDS =
    "Значения некоторых полей переменной \"%s\" некорректны или отсутствуют";
inline constexpr const char* C_INCORRECT_SIZE_PARAMETER = "Некорректный параметр Size переменной %s";
// A value the device memory cannot hold, or one that was never decoded: nothing is written.
inline constexpr const char* C_VARIABLE_VALUE_NOT_WRITABLE =
    "Значение переменной \"%s\" не может быть записано в прибор";
inline constexpr const char* C_INCORRECT_SECTION_HEADER = "Некорректный заголовок секции \"%s\"";
inline constexpr const char* C_CONDITION_INCORRECT = "Некорректное условие для объекта \"%s\"";
inline constexpr const char* C_CONDITION_VARIABLE_NOT_FOUND =
    "Некорректное условие для объекта \"%s\": переменная \"%s\" не найдена";
inline constexpr const char* C_CONDITION_OPERATOR_UNKNOWN =
    "Некорректное условие для объекта \"%s\": неизвестный оператор \"%s\"";
inline constexpr const char* C_CONDITION_VARIABLE_NAME_NOT_UNIQUE =
    "Имя переменной \"%s\", использующейся в условиях других переменных, не уникально";
inline constexpr const char* C_DESCRIPTOR_MEMBER_INCORRECT = "Некорректное поле \"%s\" в описании переменной";
inline constexpr const char* C_NO_HOME_FOLDER = "Не удалось определить домашнюю папку пользователя";
inline constexpr const char* C_NO_USER_INTERFACE = "Схеме не задан интерфейс пользователя";

// ---- Calibration points -----------------------------------------------------------------------

// One measured point of a calibration. A coordinate that is not set is NaN, a time not set 0.
// In an INI section the keys of point i are "X"+i, "Y"+i, "Z"+i (only when set), "Automatic"+i
// ("1", only when automatic), "DateTime"+i (only when set) and "Active"+i (always).
struct TCalibPoint {
    float X;
    float Y;
    float Z;
    bool Automatic;
    TDateTime DateTime;
    bool Active;

    // No coordinates, not automatic, not active, taken now (the scheme clock).
    void Initialize();
    void Initialize(float aX, float aY, float aZ, bool aActive);

    // Opaque red when not active; green-blue when taken automatically, blue otherwise.
    TAlphaColor GetColor() const;
    TAlphaColor GetAlphaColor() const;
    std::string BuildHint() const;

    // Numbers as the shortest text that reads back the same, "." as the decimal point; both
    // "." and "," read back, whatever the locale.
    void SavePoint(TCustomIniFile& aIniFile, const std::string& aSection, int32_t aIndex) const;
    void LoadPoint(const TCustomIniFile& aIniFile, const std::string& aSection, int32_t aIndex);
};
using PCalibPoint = TCalibPoint*;
