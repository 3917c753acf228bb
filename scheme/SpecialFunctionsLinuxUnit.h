#pragma once
// Special device procedures that scheme variables name by keyword.
#include "ExchangeInterfaceLinuxUnit.h"
#include "SchemeUserInterfaceUnit.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class TVariable;
class TVariableBlob;

// ---- Calibrations, screenshots, command bytes and the keyword dispatcher ------------------------
// Each procedure that changes a device asks first; any answer but Yes ends it with False and
// no traffic, and so do arguments it cannot use. They reach the user only through the
// variable's scheme (TCMScheme::UserInterface), wait through SchemeSleep, and report failures
// as Exception with the texts below. True means the variable's value changed in memory.
// Every memory exchange uses the block size 64; a configuration word is 2 bytes, little endian.

inline constexpr const char* RSWriteValuePrompt = "Записать получившееся значение %s в прибор?";
inline constexpr const char* RSDeviceExchangeError = "Ошибка связи с прибором";
inline constexpr const char* RSDeviceExchangeErrorEx = "Ошибка связи с прибором (R%s @ 0x%.4x)";
inline constexpr const char* RSWriteSuccessful = "Запись успешна";
inline constexpr const char* RSDivisionByZero = "Деление на ноль";
inline constexpr const char* RSCalibAnalogPrompt =
    "Провести калибровку коэффициентов аналогового выхода? Это может занять некоторое время";
inline constexpr const char* RSErrorReadingConfigWord = "Не удалось вычитать слово конфигурации";
inline constexpr const char* RSCouldNotTurnOnCalibMode = "Не удалось включить режим калибровки аналового выхода";
inline constexpr const char* RSCouldNotWriteFirstCode = "Не удалось записать первый код в PWM";
inline constexpr const char* RSEnterMeasuredIValuePrompt = "Введите измеренное значение, мА";
inline constexpr const char* RSCouldNotWriteSecondCode = "Не удалось записать второй код в PWM";
inline constexpr const char* RSCouldNotTurnOffCalibMode = "Не удалось выключить режим калибровки аналового выхода";
inline constexpr const char* RSCalibHeaterPrompt =
    "Провести калибровку коэффициента подогрева? Это может занять некоторое время";
inline constexpr const char* RSTurningHeaterOff = "Выключение нагрева (%.0f %%)...";
inline constexpr const char* RSTurningHeaterOn = "Включение нагрева (%.0f %%)...";
inline constexpr const char* RSCalibUrefHUGR4BPrompt = "Провести калибровку опорного напряжения?";
inline constexpr const char* RSPlugInMeasuringDeviceHint =
    "Подключите к прибору устройство для измерения опорного напряжения";
inline constexpr const char* RSMeasuringVoltage = "Измерение напряжения (%.0f %%)...";
inline constexpr const char* RSEnterMeasuredUValue = "Введите измеренное значение, В";
inline constexpr const char* RSCalibVShiftQMT62Prompt = "Провести калибровку V shift?";
inline constexpr const char* RSShortTheContactsHind = "Замкните контакты термопары и нажмите OK";
inline constexpr const char* RSCalibing = "Калибровка (%.0f %%)...";
inline constexpr const char* RSOnlyUSB = "Эта функция доступна только при подключении прибора по USB";
inline constexpr const char* RSTakingScreenshot = "Получение снимка экрана (%.0f %%)...";
inline constexpr const char* RSScreenshotNotSaved = "Не удалось сохранить снимок экрана \"%s\": %s";

// Asks RSWriteValuePrompt; on Yes checks that an existing report file can be read (before any
// traffic), writes the variable and appends to the report file, success or not, an empty line
// (after an existing file's content) and the write's log lines. A failed write then raises
// RSDeviceExchangeError; a successful one shows RSWriteSuccessful.
void WriteWithPrompt(TVariable& aVariable, TExchangeInterface& aExchangeInterface);

// The command with no data and no answer; True when the device answered.
bool SendCommandByte(uint8_t aCommand, TExchangeInterface& aExchangeInterface);

// Integer arguments: configuration word address (I), calibration-mode bit, PWM register
// address (R), first and second PWM code. Element 1 := K, element 0 := B, so that
// code = K × current + B. Once the mode is on, every way out switches it off again.
bool CalibAnalog(TVariable& aVariable, TExchangeInterface& aExchangeInterface);
// Integer arguments: configuration word address (I), bits A and B, addresses (R) of the
// temperature and heating floats. Waits 2 × 130 s. Once the word was changed, every way out
// but success writes it back as first read.
bool CalibHeater(TVariable& aVariable, TExchangeInterface& aExchangeInterface, const TOnExchangeProgress& aProgress);
// Corrects a reference-voltage coefficient (a 4-byte float at the variable's own address)
// by the device's measurement (P:8) and the user's, then offers to write it.
bool CalibUrefHUGR4B(TVariable& aVariable, TExchangeInterface& aExchangeInterface,
                     const TOnExchangeProgress& aProgress);
// One integer (address), one float (initial value), two texts (area letter, prompt): the
// entered value divided by the 4-byte float read there, then offered for writing.
bool DividePromptByRead(TVariable& aVariable, TExchangeInterface& aExchangeInterface);
// Reads the voltage shift (R:4) with bit 10 of the word I:$1800 set, which is cleared again
// on every way out.
bool CalibVShiftQMT62(TVariable& aVariable, TExchangeInterface& aExchangeInterface,
                      const TOnExchangeProgress& aProgress);

// Screenshots, USB links only (RSOnlyUSB before any traffic). The picture is read whole, then
// saved as a new private temporary file "...bmp" (mode 0600) and opened for the user.
void TakeScreenshotWEMO3(const TExchangeInterface& aExchangeInterface, const TOnExchangeProgress& aProgress,
                         TSchemeUserInterface& aUserInterface);
void TakeScreenshotSARD8K2(const TExchangeInterface& aExchangeInterface, const TOnExchangeProgress& aProgress,
                           TSchemeUserInterface& aUserInterface);
// The file bytes of a 128 × 64 picture from its 1024 display bytes (128 columns of 8 bytes,
// bit y mod 8 of byte 8x + y div 8 lit = white), and of an 800 × 480 picture from its 768000
// pixel bytes (rows top first, as they stand). Exception for any other size.
std::vector<uint8_t> BuildScreenshotWEMO3(std::span<const uint8_t> aDisplay);
std::vector<uint8_t> BuildScreenshotSARD8K2(std::span<const uint8_t> aPixels);
// Writes aFile to a new temporary file and returns its path; nothing is left behind on failure.
std::string SaveScreenshot(std::span<const uint8_t> aFile);

// Runs the procedure the variable's OnClick keyword names (ASCII case ignored) when the
// variable is of the type the keyword needs: "caliburefhugr4b", "calibheater",
// "dividepromptbyread", "calibvshiftqmt62" (float), "calibanalog" (floatarray),
// "commandbyte" (special; sent once, answered or not, without a message),
// "takescreenshotwemo3", "takescreenshotsard8k2" (any type), "generatemac" (blob, from the
// scheme's tech number). The procedure's result, or False for the command byte, the
// screenshots and anything that runs nothing.
bool ExecuteSpecialFunction(TVariable& aVariable, TExchangeInterface& aExchangeInterface,
                            const TOnExchangeProgress& aProgress);

// ---- MAC address ---------------------------------------------------------------------------

// The converter's MAC address tail from its tech number: the blob's bytes become the three
// low bytes, little endian, of tech number - 10000000 (12345678 gives CE CA 23). False, the
// blob unchanged, when the text is not a whole 32-bit number.
bool GenerateMAC(TVariableBlob& aVariable, const std::string& aTechNumber);
