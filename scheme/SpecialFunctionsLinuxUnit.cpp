/*
 * Runs the click procedures a scheme variable can name. The calibrations switch a device
 * configuration bit, measure or ask the user, and store a computed float in the variable. The
 * screenshots read the display over USB into a BMP file that is opened for the user. Other
 * procedures send a single command byte or fill a MAC tail from the technical number.
 * ExecuteSpecialFunction matches the lower-cased keyword against a fixed table, checks the
 * variable's type name and passes on the procedure's bool. Whenever a step throws after a
 * configuration bit is set, RestoringOnFailure writes the word back, and progress texts are built
 * without the locale and separated by 100 ms sleeps.
 */
#include "SpecialFunctionsLinuxUnit.h"

#include "AnsiStringRecordHelperUnit.h"
#include "BitOperationsUnit.h"
#include "CMSchemeUnit.h"
#include "ExceptionUnit.h"
#include "ExchangeUSBLinuxUnit.h"
#include "IniFilesClassHelperUnit.h"
#include "QRCMConstantsUnit.h"
#include "ReportFileUnit.h"
#include "SchemeClockUnit.h"
#include "SchemeTextUnit.h"
#include "VariableBlobUnit.h"
#include "VariableUnit.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

// ---- Calibrations, screenshots, command bytes and the keyword dispatcher ------------------------

namespace {

constexpr uint16_t CBlockSize = 64;
constexpr auto CWaitStep = std::chrono::milliseconds(100);
// Highest bit index of the two-byte configuration word; IsWordBit refuses anything above it.
constexpr int CMaxWordBit = 15;

using TConfigWord = std::array<uint8_t, 2>;

// ---- Texts ----

// A progress text with its "%.0f" filled in and "%%" made "%", never through the locale.
std::string PercentText(std::string_view aFormat, double aPercent)
{
    // 32 characters easily hold the 0 to 100 values the callers pass; to_chars prints them with no
    // decimals and ignores the locale.
    char number[32];
    const auto end = std::to_chars(number, number + sizeof number, aPercent, std::chars_format::fixed, 0).ptr;
    std::string result;
    for (size_t i = 0; i < aFormat.size(); ++i) {
        // compare with a count past the end compares only the shorter tail, so a trailing "%" or
        // "%.0" is copied as plain text. Example: "%.0f %%" with 50 gives "50 %".
        if (aFormat.compare(i, 4, "%.0f") == 0) {
            result.append(number, end);
            // Skips three more characters of the placeholder; the loop's ++i skips the fourth.
            i += 3;
        } else if (aFormat.compare(i, 2, "%%") == 0) {
            result += '%';
            ++i;
        } else {
            result += aFormat[i];
        }
    }
    return result;
}

// RSDeviceExchangeErrorEx: the area letter and the address as 4 upper-case hex digits at least.
[[noreturn]] void RaiseExchangeErrorAt(char aArea, uint32_t aAddress)
{
    char address[16];
    // %.4X pads to four digits but never truncates: address 8 prints "0008", 0x12345 prints
    // "12345".
    std::snprintf(address, sizeof address, "%.4X", aAddress);
    std::string text = RSDeviceExchangeErrorEx;
    // The message's "%.4x" is replaced here first, then its "%s" takes the area letter through
    // SchemeFormat.
    text.replace(text.find("%.4x"), 4, address);
    throw Exception(SchemeFormat(text, {std::string(1, aArea)}));
}

void Report(const TOnExchangeProgress& aProgress, const std::string& aComment)
{
    if (aProgress)
        aProgress(aComment);
}

// aSteps + 1 progress texts from 0 to 100 %, each followed by a wait of 100 ms.
void Wait(const TOnExchangeProgress& aProgress, const char* aFormat, int aSteps)
{
    // Runs from 0 to aSteps inclusive. Example: aSteps 100 reports 0, 1, ... 100 % and sleeps
    // about 10 s in all.
    for (int step = 0; step <= aSteps; ++step) {
        Report(aProgress, PercentText(aFormat, static_cast<double>(step) / aSteps * 100));
        SchemeSleep(CWaitStep);
    }
}

// ---- Arithmetic ----

// A division whose divisor is zero, or whose operands or result are not finite numbers,
// gives no value to store.
double Divide(double aDividend, double aDivisor)
{
    // The quotient is computed first so that a single check also catches an overflowing result,
    // e.g. 1e308 / 1e-10 becomes inf and is refused.
    const double result = aDividend / aDivisor;
    if (aDivisor == 0 || !std::isfinite(aDividend) || !std::isfinite(aDivisor) || !std::isfinite(result))
        throw Exception(RSDivisionByZero);
    return result;
}

// A computed value as the 32-bit float it is stored as; one the float cannot hold counts as
// a failed division, like the infinities it would become.
float StorableFloat(double aValue)
{
    // A double beyond the float's range of about 3.4e38 narrows to inf, and NaN stays NaN; both
    // end as the division error.
    const auto value = static_cast<float>(aValue);
    if (!std::isfinite(value))
        throw Exception(RSDivisionByZero);
    return value;
}

// ---- Device access ----

TSchemeUserInterface& UserInterfaceOf(const TVariable& aVariable)
{
    // A variable outside a scheme has no user interface, so the prompting procedures raise here
    // instead of following a null scheme.
    if (aVariable.FCMScheme == nullptr)
        throw Exception(C_NO_USER_INTERFACE);
    return aVariable.FCMScheme->UserInterface();
}

bool ReadBytes(const TExchangeInterface& aLink, char aArea, uint32_t aAddress, std::span<uint8_t> aData)
{
    return ReadDeviceMemory(aLink, aArea, aAddress, aData, CBlockSize);
}

bool WriteBytes(const TExchangeInterface& aLink, char aArea, uint32_t aAddress, std::span<const uint8_t> aData)
{
    return WriteDeviceMemory(aLink, aArea, aAddress, aData, CBlockSize);
}

std::optional<float> ReadFloat(const TExchangeInterface& aLink, char aArea, uint32_t aAddress)
{
    std::array<uint8_t, 4> bytes {};
    if (!ReadBytes(aLink, aArea, aAddress, bytes))
        return std::nullopt;
    float value = 0;
    // The four bytes are taken as a float in host byte order, exactly as the device sent them;
    // memcpy avoids an aliasing cast.
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

float ReadFloatOrRaise(const TExchangeInterface& aLink, char aArea, uint32_t aAddress)
{
    const auto value = ReadFloat(aLink, aArea, aAddress);
    if (!value)
        throw Exception(RSDeviceExchangeError);
    return *value;
}

void WriteWordOrRaise(const TExchangeInterface& aLink, uint32_t aAddress, const TConfigWord& aWord,
                      const char* aError = RSDeviceExchangeError)
{
    // Configuration words always go to area 'I'; the caller picks the message so the user learns
    // which step failed.
    if (!WriteBytes(aLink, 'I', aAddress, aWord))
        throw Exception(aError);
}

TConfigWord WithBit(TConfigWord aWord, int32_t aBit, bool aValue)
{
    // aWord is a copy, so the caller's word stays the original that later restores are built from.
    SetBit(aWord, static_cast<uint16_t>(aBit), aValue);
    return aWord;
}

// Runs aWork; when it throws, aRestore runs first, and an exception of its own replaces the
// first one.
template <typename TWork, typename TRestore>
auto RestoringOnFailure(TWork aWork, TRestore aRestore)
{
    try {
        return aWork();
    } catch (...) {
        // The restore runs before the rethrow so the device leaves its calibration mode even when
        // the measuring step fails.
        aRestore();
        throw;
    }
}

// ---- Argument checks ----

bool IsAddress(int32_t aValue)
{
    // Negative values are refused because they would become huge addresses when cast to uint32_t.
    return aValue >= 0;
}

bool IsWordBit(int32_t aValue)
{
    return aValue >= 0 && aValue <= CMaxWordBit;
}

// A float of 4 bytes with an address in a named area: what the procedures read as one float.
bool HoldsOneFloatAt(const TVariable& aVariable)
{
    // FMemory's first character is the area letter the caller reads from, so it must not be empty.
    return aVariable.FSize == 4 && aVariable.FAddr >= 0 && !aVariable.FMemory.empty() &&
           aVariable.SingleElementCount() >= 1;
}

// ---- CalibAnalog ----

struct TAnalogCoefficients {
    float K = 0;
    float B = 0;
};

bool WritePWMCode(const TExchangeInterface& aLink, int32_t aAddress, int32_t aCode)
{
    // Two bytes, low first: code 1000 (0x03E8) goes out as E8 03, and any bits above 16 are
    // dropped.
    const std::array<uint8_t, 2> bytes = {static_cast<uint8_t>(aCode), static_cast<uint8_t>(aCode >> 8)};
    return WriteBytes(aLink, 'R', static_cast<uint32_t>(aAddress), bytes);
}

// The two codes in turn with the current the user measured for each; none after a Cancel.
std::optional<TAnalogCoefficients> MeasureAnalogCoefficients(TSchemeUserInterface& aUserInterface,
                                                             const TExchangeInterface& aLink,
                                                             const std::vector<int32_t>& aArguments)
{
    // Arguments 0 and 1 (word and bit) belong to the caller; 2 is the PWM address and 3 and 4 are
    // the codes, all checked present by CalibAnalog.
    const int32_t address = aArguments[2];
    const int32_t firstCode = aArguments[3];
    const int32_t secondCode = aArguments[4];
    if (!WritePWMCode(aLink, address, firstCode))
        throw Exception(RSCouldNotWriteFirstCode);
    // 4 and 20 are only the values the prompt opens with; the number the user confirms is used.
    float firstCurrent = 4.0f;
    if (!aUserInterface.EditSingleValue(firstCurrent, RSEnterMeasuredIValuePrompt, 0, 0, 3))
        return std::nullopt;
    if (!WritePWMCode(aLink, address, secondCode))
        throw Exception(RSCouldNotWriteSecondCode);
    float secondCurrent = 20.0f;
    if (!aUserInterface.EditSingleValue(secondCurrent, RSEnterMeasuredIValuePrompt, 0, 0, 3))
        return std::nullopt;
    // k is codes per unit of current: codes 1000 and 5000 measured at 4 and 20 give k = 4000 / 16
    // = 250 and b = 1000 − 250 × 4 = 0. Two equal currents make the divisor 0 and raise.
    const double k = Divide(double(secondCode) - firstCode, double(secondCurrent) - firstCurrent);
    return TAnalogCoefficients {StorableFloat(k), StorableFloat(firstCode - k * firstCurrent)};
}

// ---- CalibHeater ----

double HeaterPolynomial(double aX)
{
    // The same curve serves both for the measured off-phase temperature and inside the bisection,
    // so the two sides are compared on one scale.
    return 6.1225 + 0.4377191 * aX + 0.01475077 * aX * aX + 0.00025602536 * std::pow(aX, 3) +
           2.8791907E-6 * std::pow(aX, 4) + 2.719325E-8 * std::pow(aX, 5);
}

// The temperature at which the heating, measured as aHeating, gives aTarget: 16 halvings of
// -100..100; the last midpoint.
double HeaterBisection(double aTarget, double aHeating)
{
    double low = -100;
    double high = 100;
    double middle = 0;
    // Each step halves the bracket, leaving 200 / 65536 ≈ 0.003 after 16 steps. A target at or
    // above the curve at middle moves the search up; if that holds at every step the result is
    // about 99.997, and if it never holds, about −99.997.
    for (int step = 0; step < 16; ++step) {
        middle = (low + high) / 2;
        if (aTarget >= HeaterPolynomial(middle) * aHeating)
            low = middle;
        else
            high = middle;
    }
    return middle;
}

// ---- Screenshots ----

constexpr size_t CSmallDisplayBytes = 1024;
constexpr int CSmallWidth = 128;
constexpr int CSmallHeight = 64;
// 1024 display bytes are read in 16 blocks of 64.
constexpr int CSmallBlocks = 16;
constexpr int CLargeWidth = 800;
constexpr int CLargeHeight = 480;
// 800 × 480 pixels at 2 bytes each make 768000 bytes, read in 80-byte blocks: 9600 reads.
constexpr size_t CLargePixelBytes = size_t(CLargeWidth) * CLargeHeight * 2;
constexpr uint32_t CLargeBlock = 80;
constexpr int CLargeBlocks = static_cast<int>(CLargePixelBytes / CLargeBlock);
constexpr uint8_t CScreenRestartCommand = 0x79;

void RequireUSB(const TExchangeInterface& aLink)
{
    // Both screenshots call the USB routines directly with the technical number, so any other link
    // is refused before any traffic.
    if (aLink.FInterface != CExchangeInterfaceUSB)
        throw Exception(RSOnlyUSB);
}

void AppendInt32(std::vector<uint8_t>& aBytes, int32_t aValue)
{
    // Low byte first, as BMP fields are stored; −480 goes out as its two's-complement bytes 20 FE
    // FF FF.
    const auto value = static_cast<uint32_t>(aValue);
    for (int i = 0; i < 4; ++i)
        aBytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void WriteAll(int aFile, std::span<const uint8_t> aBytes)
{
    while (!aBytes.empty()) {
        const ssize_t written = ::write(aFile, aBytes.data(), aBytes.size());
        // An interrupted write is retried and a short write advances the span and loops; a write
        // of 0 bytes is raised as EIO so the loop cannot spin.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw std::system_error(written < 0 ? errno : EIO, std::generic_category());
        aBytes = aBytes.subspan(static_cast<size_t>(written));
    }
}

} // namespace

// ---- Writing a computed value -------------------------------------------------------------------

void WriteWithPrompt(TVariable& aVariable, TExchangeInterface& aExchangeInterface)
{
    // A No returns quietly, leaving the new value in the variable but not on the device.
    TSchemeUserInterface& userInterface = UserInterfaceOf(aVariable);
    if (!userInterface.AskYesNo(SchemeFormat(RSWriteValuePrompt, {aVariable.GetValueForList()})))
        return;
    const std::string reportFile = aVariable.FCMScheme->GetReportFile();
    ReportFileUnit::CheckReportFile(reportFile);  // raises, before any traffic, when it cannot be appended to
    TLogStrings lines;
    bool written = false;
    // The log is appended even when the write throws, so a partial exchange still reaches the
    // report before the exception moves on.
    try {
        written = aVariable.WriteToDevice(aExchangeInterface, &lines);
    } catch (...) {
        ReportFileUnit::AppendReportBlock(reportFile, lines);
        throw;
    }
    ReportFileUnit::AppendReportBlock(reportFile, lines);
    // A write that returned false is logged as well and then raised, so the success message
    // follows only a confirmed write.
    if (!written)
        throw Exception(RSDeviceExchangeError);
    userInterface.ShowMessage(RSWriteSuccessful);
}

bool SendCommandByte(uint8_t aCommand, TExchangeInterface& aExchangeInterface)
{
    // Sends no payload and discards the answer size; only whether the exchange succeeded is
    // returned.
    uint16_t answerSize = 0;
    return DeviceCommand(&aExchangeInterface, aCommand, {}, answerSize);
}

// ---- Calibrations -------------------------------------------------------------------------------

bool CalibAnalog(TVariable& aVariable, TExchangeInterface& aExchangeInterface)
{
    // Argument 0 is the configuration word address, 1 the mode bit, 2 the PWM address, 3 and 4 the
    // codes; the variable needs two float elements, B at 0 and K at 1.
    const auto& arguments = aVariable.FOnClickIntegerArguments;
    if (arguments.size() < 5 || !IsAddress(arguments[0]) || !IsWordBit(arguments[1]) || !IsAddress(arguments[2]) ||
        aVariable.SingleElementCount() < 2)
        return false;
    TSchemeUserInterface& userInterface = UserInterfaceOf(aVariable);
    if (!userInterface.AskYesNo(RSCalibAnalogPrompt))
        return false;
    const auto wordAddress = static_cast<uint32_t>(arguments[0]);
    TConfigWord word {};
    // The word read here is the base for both writes, so setting and clearing the bit leaves every
    // other bit as it was read.
    if (!ReadBytes(aExchangeInterface, 'I', wordAddress, word))
        throw Exception(RSErrorReadingConfigWord);
    WriteWordOrRaise(aExchangeInterface, wordAddress, WithBit(word, arguments[1], true), RSCouldNotTurnOnCalibMode);

    const auto turnOff = [&] {
        WriteWordOrRaise(aExchangeInterface, wordAddress, WithBit(word, arguments[1], false),
                         RSCouldNotTurnOffCalibMode);
    };
    // If measuring throws, turnOff runs first, and if turnOff throws as well its error replaces
    // the measuring one.
    const auto coefficients = RestoringOnFailure(
        [&] { return MeasureAnalogCoefficients(userInterface, aExchangeInterface, arguments); }, turnOff);
    // Runs after success or Cancel; if turning off fails, it raises before the coefficients are
    // stored.
    turnOff();
    // Stored only once the mode is off again, so a failure leaves the coefficients as they were.
    if (coefficients) {
        aVariable.SetSingleElement(1, coefficients->K);
        aVariable.SetSingleElement(0, coefficients->B);
    }
    // True even after a Cancel, with the elements unchanged.
    return true;
}

bool CalibHeater(TVariable& aVariable, TExchangeInterface& aExchangeInterface, const TOnExchangeProgress& aProgress)
{
    const auto& arguments = aVariable.FOnClickIntegerArguments;
    // Arguments: word address, two bit indices A and B, then the temperature and heating float
    // addresses in area 'R'.
    if (arguments.size() < 5 || !IsAddress(arguments[0]) || !IsWordBit(arguments[1]) || !IsWordBit(arguments[2]) ||
        !IsAddress(arguments[3]) || !IsAddress(arguments[4]) || aVariable.SingleElementCount() < 1)
        return false;
    if (!UserInterfaceOf(aVariable).AskYesNo(RSCalibHeaterPrompt))
        return false;
    const auto wordAddress = static_cast<uint32_t>(arguments[0]);
    const int32_t bitA = arguments[1];
    const int32_t bitB = arguments[2];
    const auto temperatureAddress = static_cast<uint32_t>(arguments[3]);
    const auto heatingAddress = static_cast<uint32_t>(arguments[4]);

    TConfigWord firstRead {};
    if (!ReadBytes(aExchangeInterface, 'I', wordAddress, firstRead))
        throw Exception(RSDeviceExchangeError);
    // Both bits are cleared for the off phase; each later word starts from heaterOff, so only B
    // and then only A is set.
    const TConfigWord heaterOff = WithBit(WithBit(firstRead, bitA, false), bitB, false);
    WriteWordOrRaise(aExchangeInterface, wordAddress, heaterOff);

    const double value = RestoringOnFailure(
        [&] {
            // 1300 steps of 100 ms: more than two minutes of waiting before each phase's readings.
            Wait(aProgress, RSTurningHeaterOff, 1300);
            const double t1 = ReadFloatOrRaise(aExchangeInterface, 'R', temperatureAddress);
            // The heating reading is divided by 100 before use, e.g. 50 becomes 0.5.
            const double h1 = ReadFloatOrRaise(aExchangeInterface, 'R', heatingAddress) / 100.0;
            // The target is the curve at the off-phase temperature times the off-phase heating;
            // the bisection then finds the temperature that gives the same product at the on-phase
            // heating.
            const double target = HeaterPolynomial(t1) * h1;
            WriteWordOrRaise(aExchangeInterface, wordAddress, WithBit(heaterOff, bitB, true));
            Wait(aProgress, RSTurningHeaterOn, 1300);
            const double h2 = ReadFloatOrRaise(aExchangeInterface, 'R', heatingAddress) / 100.0;
            const double middle = HeaterBisection(target, h2);
            WriteWordOrRaise(aExchangeInterface, wordAddress, WithBit(heaterOff, bitA, true));
            // The stored value is that temperature minus the measured one: a bisection result of
            // 25.4 with t1 at 24.0 stores 1.4.
            return middle - t1;
        },
        [&] { WriteWordOrRaise(aExchangeInterface, wordAddress, firstRead); });
    // Set only after the last write succeeded, so any throw leaves the element as it was.
    aVariable.SetSingleElement(0, static_cast<float>(value));
    return true;
}

bool CalibUrefHUGR4B(TVariable& aVariable, TExchangeInterface& aExchangeInterface,
                     const TOnExchangeProgress& aProgress)
{
    // The old coefficient is read from the variable's own area and address, so it must be one
    // float with both.
    if (!HoldsOneFloatAt(aVariable))
        return false;
    TSchemeUserInterface& userInterface = UserInterfaceOf(aVariable);
    if (!userInterface.AskYesNo(RSCalibUrefHUGR4BPrompt))
        return false;
    userInterface.ShowMessage(RSPlugInMeasuringDeviceHint);
    Wait(aProgress, RSMeasuringVoltage, 100);

    constexpr char CMeasuredArea = 'P';
    constexpr uint32_t CMeasuredAddress = 8;
    // The measured voltage sits at a fixed place, area 'P' address 8, and a failed read names both
    // in the message.
    const auto measured = ReadFloat(aExchangeInterface, CMeasuredArea, CMeasuredAddress);
    if (!measured)
        RaiseExchangeErrorAt(CMeasuredArea, CMeasuredAddress);
    // 1.235 is only the prompt's starting value.
    float entered = 1.235f;
    if (!userInterface.EditSingleValue(entered, RSEnterMeasuredUValue, 0, 0, 4))
        return false;
    const char area = aVariable.FMemory[0];
    const auto address = static_cast<uint32_t>(aVariable.FAddr);
    const auto coefficient = ReadFloat(aExchangeInterface, area, address);
    if (!coefficient)
        RaiseExchangeErrorAt(area, address);
    // New coefficient = old × entered / measured, through two checked divisions: old 2.0, measured
    // 1.2 and entered 1.235 give 2.0 / (1.2 / 1.235) ≈ 2.058.
    const float value = StorableFloat(Divide(*coefficient, Divide(*measured, entered)));
    aVariable.SetSingleElement(0, value);
    // A No at the write prompt still returns true, with the new value kept in the variable only.
    WriteWithPrompt(aVariable, aExchangeInterface);
    return true;
}

bool DividePromptByRead(TVariable& aVariable, TExchangeInterface& aExchangeInterface)
{
    const auto& integers = aVariable.FOnClickIntegerArguments;
    const auto& floats = aVariable.FOnClickFloatArguments;
    const auto& texts = aVariable.FOnClickStringArguments;
    // Expects exactly one integer (the address), one float (the prompt's start value) and two
    // texts: the first text's first character is the area letter, the second is the prompt.
    if (integers.size() != 1 || floats.size() != 1 || texts.size() != 2 || texts[0].empty() ||
        !IsAddress(integers[0]) || aVariable.FSize != 4 || aVariable.SingleElementCount() < 1)
        return false;
    const float divisor = ReadFloatOrRaise(aExchangeInterface, texts[0][0], static_cast<uint32_t>(integers[0]));
    float entered = floats[0];
    constexpr float CLimit = std::numeric_limits<float>::max();
    // Limits of ± the largest float admit every finite entry; the read happens before this prompt.
    if (!UserInterfaceOf(aVariable).EditSingleValue(entered, texts[1], -CLimit, CLimit, 3))
        return false;
    // The entered value is divided by the value read: 10 over 4 stores 2.5, and a reading of 0
    // raises the division error.
    aVariable.SetSingleElement(0, StorableFloat(Divide(entered, divisor)));
    WriteWithPrompt(aVariable, aExchangeInterface);
    return true;
}

bool CalibVShiftQMT62(TVariable& aVariable, TExchangeInterface& aExchangeInterface,
                      const TOnExchangeProgress& aProgress)
{
    // Word address, mode bit and result address are fixed for this procedure rather than taken
    // from the arguments.
    constexpr uint32_t CWordAddress = 0x1800;
    constexpr int32_t CShiftModeBit = 10;
    constexpr uint32_t CShiftAddress = 4;
    if (aVariable.SingleElementCount() < 1)
        return false;
    TSchemeUserInterface& userInterface = UserInterfaceOf(aVariable);
    if (!userInterface.AskYesNo(RSCalibVShiftQMT62Prompt))
        return false;
    TConfigWord word {};
    if (!ReadBytes(aExchangeInterface, 'I', CWordAddress, word))
        throw Exception(RSDeviceExchangeError);
    WriteWordOrRaise(aExchangeInterface, CWordAddress, WithBit(word, CShiftModeBit, true));

    // Clears the bit on the word as first read, leaving the other bits as they were.
    const auto turnOff = [&] { WriteWordOrRaise(aExchangeInterface, CWordAddress, WithBit(word, CShiftModeBit, false)); };
    const float shift = RestoringOnFailure(
        [&] {
            userInterface.ShowMessage(RSShortTheContactsHind);
            Wait(aProgress, RSCalibing, 100);
            // The shift is read while the mode is still on, after about 10 s of waiting.
            return ReadFloatOrRaise(aExchangeInterface, 'R', CShiftAddress);
        },
        turnOff);
    turnOff();
    // Stored exactly as read, once the mode is off again.
    aVariable.SetSingleElement(0, shift);
    return true;
}

// ---- Screenshots --------------------------------------------------------------------------------

std::vector<uint8_t> BuildScreenshotWEMO3(std::span<const uint8_t> aDisplay)
{
    if (aDisplay.size() != CSmallDisplayBytes)
        throw Exception("BuildScreenshotWEMO3: the display holds 1024 bytes");
    std::vector<uint8_t> file(C_BMP_TEMPLATE_128x64.begin(), C_BMP_TEMPLATE_128x64.end());
    file.reserve(C_BMP_TEMPLATE_128x64.size() + size_t(CSmallWidth) * CSmallHeight * 2);
    for (int y = 0; y < CSmallHeight; ++y) {
        for (int x = 0; x < CSmallWidth; ++x) {
            // The display bytes run by column: each x owns 8 bytes, one per band of 8 rows, and
            // bit y % 8 picks the row. Pixel (3, 10) is bit 2 of byte 8 × 3 + 1 = 25.
            const bool lit = (aDisplay[size_t(8 * x + y / 8)] >> (y % 8)) & 1;
            const uint8_t colour = lit ? 0xFF : 0x00;
            // Each pixel becomes two equal bytes, all ones when lit, appended after the template
            // row by row from y = 0.
            file.push_back(colour);
            file.push_back(colour);
        }
    }
    return file;
}

std::vector<uint8_t> BuildScreenshotSARD8K2(std::span<const uint8_t> aPixels)
{
    if (aPixels.size() != CLargePixelBytes)
        throw Exception("BuildScreenshotSARD8K2: the picture holds 768000 bytes");
    const auto& header = C_BMP_HEADER_TEMPLATE;
    // The header is split at CBmpHeaderSizeFieldsAt so the width and height can be inserted there.
    std::vector<uint8_t> file(header.begin(), header.begin() + CBmpHeaderSizeFieldsAt);
    file.reserve(header.size() + 8 + aPixels.size());
    AppendInt32(file, CLargeWidth);
    // A negative height marks a top-down BMP, so the rows go in just as the device sent them.
    AppendInt32(file, -CLargeHeight);
    file.insert(file.end(), header.begin() + CBmpHeaderSizeFieldsAt, header.end());
    file.insert(file.end(), aPixels.begin(), aPixels.end());
    return file;
}

std::string SaveScreenshot(std::span<const uint8_t> aFile)
{
    std::string path;
    const int file = TCustomIniClassHelper::CreateTempFile("screenshot", ".bmp", path);
    // A write error is held rather than thrown, so the descriptor is still closed and the file
    // removed before raising.
    int error = 0;
    try {
        WriteAll(file, aFile);
    } catch (const std::system_error& failure) {
        error = failure.code().value();
    }
    // The descriptor is gone after close whatever it returns; a failure there may be a write
    // the kernel could not finish.
    if (::close(file) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        // The message names the path and the system's text for the error number.
        throw Exception(SchemeFormat(RSScreenshotNotSaved, {path, std::generic_category().message(error)}));
    }
    // The temporary file stays on disk for the viewer; nothing here removes it on success.
    return path;
}

void TakeScreenshotWEMO3(const TExchangeInterface& aExchangeInterface, const TOnExchangeProgress& aProgress,
                         TSchemeUserInterface& aUserInterface)
{
    RequireUSB(aExchangeInterface);
    std::vector<uint8_t> display(CSmallDisplayBytes);
    const size_t blockSize = CSmallDisplayBytes / CSmallBlocks;
    for (int block = 0; block < CSmallBlocks; ++block) {
        // Progress goes from 0 % at the first block to 100 % at the sixteenth, hence the division
        // by 15.
        Report(aProgress, PercentText(RSTakingScreenshot, static_cast<double>(block) / (CSmallBlocks - 1) * 100));
        // One offset serves as both the device address and the buffer position: block 5 reads
        // address 320 into bytes 320 to 383.
        const auto address = static_cast<uint32_t>(block * blockSize);
        if (!USBReadMemory(aExchangeInterface.FTechNumber, 'y', address,
                           std::span(display).subspan(address, blockSize)))
            throw Exception(RSDeviceExchangeError);
    }
    aUserInterface.OpenWithDefaultApplication(SaveScreenshot(BuildScreenshotWEMO3(display)));
}

void TakeScreenshotSARD8K2(const TExchangeInterface& aExchangeInterface, const TOnExchangeProgress& aProgress,
                           TSchemeUserInterface& aUserInterface)
{
    RequireUSB(aExchangeInterface);
    uint16_t answerLength = 0;
    if (!USBCommand(aExchangeInterface.FTechNumber, CScreenRestartCommand, {}, {}, answerLength))
        throw Exception(RSDeviceExchangeError);
    std::vector<uint8_t> pixels(CLargePixelBytes);
    // 9600 blocks of 80 bytes each; progress divides by 9599 so the last block reports 100 %.
    for (int block = 0; block < CLargeBlocks; ++block) {
        Report(aProgress, PercentText(RSTakingScreenshot, static_cast<double>(block) / (CLargeBlocks - 1) * 100));
        // Every read hands out the next bytes of the picture, whatever the address.
        if (!USBReadMemory(aExchangeInterface.FTechNumber, 'z', 0,
                           std::span(pixels).subspan(size_t(block) * CLargeBlock, CLargeBlock)))
            throw Exception(RSDeviceExchangeError);
    }
    aUserInterface.OpenWithDefaultApplication(SaveScreenshot(BuildScreenshotSARD8K2(pixels)));
}

// ---- Dispatcher ---------------------------------------------------------------------------------

namespace {

using TProcedure = bool (*)(TVariable&, TExchangeInterface&, const TOnExchangeProgress&);

// One table row: the lower-case keyword, the type name the variable must have, and the procedure
// to run.
struct TSpecialFunction {
    const char* Keyword;
    const char* TypeName;  // null: any type
    TProcedure Run;
};

constexpr const char* CFloatType = "float";
constexpr const char* CFloatArrayType = "floatarray";
constexpr const char* CSpecialType = "special";
constexpr const char* CBlobType = "blob";

// In the order the keywords are compared.
constexpr TSpecialFunction CSpecialFunctions[] = {
    {"caliburefhugr4b", CFloatType, CalibUrefHUGR4B},
    {"calibheater", CFloatType, CalibHeater},
    {"calibanalog", CFloatArrayType,
     [](TVariable& aVariable, TExchangeInterface& aLink, const TOnExchangeProgress&) {
         // CalibAnalog takes no progress; this capture-free lambda adapts it to the table's
         // function-pointer signature.
         return CalibAnalog(aVariable, aLink);
     }},
    // Reports nothing to the grid, whether the device answered or not: no message, no editor.
    {"commandbyte", CSpecialType,
     [](TVariable& aVariable, TExchangeInterface& aLink, const TOnExchangeProgress&) {
         SendCommandByte(aVariable.GetCommandByte(), aLink);
         return false;
     }},
    {"takescreenshotwemo3", nullptr,
     [](TVariable& aVariable, TExchangeInterface& aLink, const TOnExchangeProgress& aProgress) {
         TakeScreenshotWEMO3(aLink, aProgress, UserInterfaceOf(aVariable));
         return false;
     }},
    {"takescreenshotsard8k2", nullptr,
     [](TVariable& aVariable, TExchangeInterface& aLink, const TOnExchangeProgress& aProgress) {
         TakeScreenshotSARD8K2(aLink, aProgress, UserInterfaceOf(aVariable));
         return false;
     }},
    {"dividepromptbyread", CFloatType,
     [](TVariable& aVariable, TExchangeInterface& aLink, const TOnExchangeProgress&) {
         return DividePromptByRead(aVariable, aLink);
     }},
    {"calibvshiftqmt62", CFloatType, CalibVShiftQMT62},
    {"generatemac", CBlobType,
     [](TVariable& aVariable, TExchangeInterface&, const TOnExchangeProgress&) {
         const TCMScheme* scheme = aVariable.FCMScheme;
         // Without a scheme or a technical-number variable, GenerateMAC receives an empty text.
         const std::string techNumber =
             scheme != nullptr && scheme->FTechNumber ? scheme->FTechNumber->GetValueForList() : "";
         // The downcast relies on the dispatcher having matched the type name "blob".
         return GenerateMAC(static_cast<TVariableBlob&>(aVariable), techNumber);
     }},
};

} // namespace

bool ExecuteSpecialFunction(TVariable& aVariable, TExchangeInterface& aExchangeInterface,
                            const TOnExchangeProgress& aProgress)
{
    // Keywords match case-insensitively for ASCII letters: "CalibHeater" finds "calibheater".
    const std::string keyword = TAnsiStringRecordHelper::LowerCaseASCII(aVariable.FOnClick);
    for (const auto& function : CSpecialFunctions) {
        if (keyword != function.Keyword)
            continue;
        // A matching keyword on the wrong variable type ends the search with false; later rows are
        // not tried.
        if (function.TypeName != nullptr && aVariable.TypeName() != function.TypeName)
            return false;
        return function.Run(aVariable, aExchangeInterface, aProgress);
    }
    // An unknown or empty keyword runs nothing and returns false.
    return false;
}

// ---- MAC address ---------------------------------------------------------------------------

namespace {

constexpr int64_t CMACTechNumberBase = 10000000;
constexpr size_t CMACTailBytes = 3;

} // namespace

bool GenerateMAC(TVariableBlob& aVariable, const std::string& aTechNumber)
{
    int32_t techNumber = 0;
    // A text that is not an int32 returns false with FValues unchanged.
    if (!TCustomIniFile::TryStrToInt(aTechNumber, techNumber))
        return false;
    // The subtraction is done in 64 bits, so no int32 overflow. Example: 10000258 gives 258,
    // stored as bytes 02 01 00, and a number below the base gives two's-complement bytes, e.g.
    // 9999999 gives FF FF FF.
    const auto tail = static_cast<uint64_t>(int64_t(techNumber) - CMACTechNumberBase);
    // The blob keeps its declared size: bytes after the third stay 0, and a size under 3 keeps
    // only the lowest bytes.
    std::vector<uint8_t> bytes(aVariable.FSize, 0);
    for (size_t i = 0; i < std::min(CMACTailBytes, bytes.size()); ++i)
        bytes[i] = static_cast<uint8_t>(tail >> (8 * i));
    aVariable.FValues = std::move(bytes);
    return true;
}
