#pragma once
// Outside programs that belong to a device model, as an unprotected scheme names them:
// calibration programs ([Calib], repeated) and one images program ([Images]). The scheme
// keeps what each needs: where the program and its own scheme file are, which calibration
// files of a device it works on, when it applies and the command line that hands it the
// device. Nothing here starts a program.
#include "DisplayColorUnit.h"

#include <string>
#include <vector>

class TCMScheme;
class TPlainMemIniFile;

inline constexpr const char* CUnknownCalibName = "Неизвестная калибровка";

class TCalib {
public:
    explicit TCalib(TCMScheme* aCMScheme) : FCMScheme(aCMScheme) {}

    std::string FName = CUnknownCalibName;
    std::string FProgramm;  // [Calib] ProgrammL
    std::string FScheme;    // [Calib] SchemeL: the calibration program's own scheme file
    std::vector<std::string> FArguments;
    std::vector<std::string> FCondition;
    bool FStrictCondition = false;
    TCMScheme* FCMScheme = nullptr;  // not owned
    std::string FCalibsFolder;
    std::vector<std::string> FCalibExtensions;  // in search order
    TDisplayColor FDisplayColor {};

    // The first [Calib] section of aIni, read; the section itself is left in place.
    void LoadScheme(TPlainMemIniFile& aIni);

    // True without conditions, else the scheme's verdict on them.
    bool CheckCondition() const;
    // FCalibsFolder, or "<home>/<program>/" when it is empty; created with its parents (a
    // failure shows when a file there is used).
    std::string GetCalibsFolder() const;
    // "<folder>/<tech number>.<extension>" of the first extension, in order, naming an
    // existing file; empty when none does. A tech number with anything but the digits 0-9
    // (the empty one included) gives empty: a device's text never names another file.
    std::string GetCalibFile(const std::string& aTechNumber) const;
    // The command line for the calibration program of the device with this tech number.
    std::string BuildCommandLine(const std::string& aTechNumber) const;
    // -scheme "<scheme>" -calib "<calib>" -tn <tech number> -exchange "<link file>", then
    // -argument "<a>" for each argument. Quotes inside the parts are not escaped.
    static std::string BuildCommandLine(const std::string& aSchemeFile, const std::string& aCalibFile,
                                        const std::string& aTechNumber, const std::string& aExchangeInterfaceFile,
                                        const std::vector<std::string>& aArgumentsArray);
};

class TImages {
public:
    std::string FProgramm;  // [Images] Programm
    std::string FScheme;    // [Images] Scheme
    std::string FFile;      // [Images] File
    TDisplayColor FDisplayColor {};

    // The first [Images] section of aIni, when there is one; the section stays.
    void LoadScheme(const TPlainMemIniFile& aIni);
    // All three paths name existing files.
    bool IsPresent() const;
};
