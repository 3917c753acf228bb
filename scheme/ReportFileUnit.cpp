#include "ReportFileUnit.h"

#include "ExceptionUnit.h"
#include "IniFileEditLockUnit.h"
#include "PosixUtilityUnit.h"
#include "SchemeTextUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace ReportFileUnit {

namespace {

const std::string RSReportFileIsLink = "Файл отчёта \"%s\" является символической ссылкой; отчёт не записан";
const std::string RSReportFileNotRegular = "\"%s\" не является обычным файлом; отчёт не записан";
const std::string RSReportFileNotOpened = "Не удалось открыть файл отчёта \"%s\" (errno %s); отчёт не записан";
const std::string RSReportFileNotWritten = "Не удалось записать файл отчёта \"%s\" (errno %s); файл оставлен прежним";
const std::string RSReportFileBusy = "Файл отчёта \"%s\" изменяет другая программа; отчёт не записан";
const std::string RSLockFileIsLink = "Файл блокировки \"%s\" является символической ссылкой; отчёт не записан";
const std::string RSLockFileNotRegular = "Файл блокировки \"%s\" не является обычным файлом; отчёт не записан";
const std::string RSLockFileNotOpened = "Не удалось открыть файл блокировки \"%s\" (errno %s); отчёт не записан";
const std::string RSLockFileNotLocked = "Не удалось заблокировать файл \"%s\" (errno %s); отчёт не записан";

constexpr mode_t CReportFileMode = 0644;

[[noreturn]] void Refuse(const std::string& aText, const std::string& aPath, int aErrorNumber = 0)
{
    throw Exception(SchemeFormat(aText, {aPath, std::to_string(aErrorNumber)}));
}

// The report file opened for appending; a symlink at the path is refused, not followed.
TFileDescriptor OpenReport(const std::string& aPath, int aFlags)
{
    // O_NONBLOCK: a FIFO planted at the path must not hang the open; it is refused below.
    TFileDescriptor file(::open(aPath.c_str(), aFlags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                                CReportFileMode));
    if (file.Get() < 0) {
        const int error = errno;
        if (error == ELOOP)
            Refuse(RSReportFileIsLink, aPath);
        Refuse(RSReportFileNotOpened, aPath, error);
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        Refuse(RSReportFileNotRegular, aPath);
    return file;
}

TIniFileEditLock LockReport(const std::string& aPath)
{
    try {
        return TIniFileEditLock(aPath);
    } catch (const EFileEditLock& failure) {
        switch (failure.FReason) {
        case EFileEditLock::TReason::LockFileIsLink: Refuse(RSLockFileIsLink, failure.FLockFile);
        case EFileEditLock::TReason::LockFileNotRegular: Refuse(RSLockFileNotRegular, failure.FLockFile);
        case EFileEditLock::TReason::CannotOpen:
            Refuse(RSLockFileNotOpened, failure.FLockFile, failure.FErrorNumber);
        case EFileEditLock::TReason::CannotLock:
            Refuse(RSLockFileNotLocked, failure.FLockFile, failure.FErrorNumber);
        case EFileEditLock::TReason::Busy: Refuse(RSReportFileBusy, aPath);
        }
        throw;
    }
}

// Writes aText at the end; on failure cuts the file back to aOldSize, so no half block stays.
void AppendOrRestore(int aFile, std::string_view aText, off_t aOldSize, const std::string& aPath)
{
    std::string_view rest = aText;
    int error = 0;
    while (!rest.empty() && error == 0) {
        const ssize_t written = ::write(aFile, rest.data(), rest.size());
        if (written < 0 && errno != EINTR)
            error = errno;
        else if (written > 0)
            rest.remove_prefix(static_cast<size_t>(written));
    }
    if (error == 0 && ::fsync(aFile) != 0)
        error = errno;
    if (error == 0)
        return;
    if (::ftruncate(aFile, aOldSize) == 0)
        ::fsync(aFile);
    Refuse(RSReportFileNotWritten, aPath, error);
}

void Append(const std::string& aPath, const std::vector<std::string>& aLines, bool aSeparateBlock)
{
    // Refused before a lock file is made beside it.
    CheckReportFile(aPath);
    const TIniFileEditLock lock = LockReport(aPath);
    const TFileDescriptor file = OpenReport(aPath, O_RDWR | O_APPEND | O_CREAT);
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0)
        Refuse(RSReportFileNotOpened, aPath, errno);
    const off_t oldSize = status.st_size;
    std::string text;
    if (oldSize > 0) {
        char last = '\n';
        if (::pread(file.Get(), &last, 1, oldSize - 1) != 1)
            Refuse(RSReportFileNotOpened, aPath, errno);
        if (last != '\n')
            text += '\n';
        if (aSeparateBlock)
            text += '\n';
    }
    for (const std::string& line : aLines) {
        text += line;
        text += '\n';
    }
    if (!text.empty())
        AppendOrRestore(file.Get(), text, oldSize, aPath);
}

}  // namespace

void AppendReportLines(const std::string& aPath, const std::vector<std::string>& aLines)
{
    Append(aPath, aLines, false);
}

void AppendReportBlock(const std::string& aPath, const std::vector<std::string>& aLines)
{
    Append(aPath, aLines, true);
}

void CheckReportFile(const std::string& aPath)
{
    struct stat status {};
    if (::lstat(aPath.c_str(), &status) != 0)
        return;
    if (S_ISLNK(status.st_mode))
        Refuse(RSReportFileIsLink, aPath);
    (void)OpenReport(aPath, O_RDWR | O_APPEND);
}

}  // namespace ReportFileUnit
